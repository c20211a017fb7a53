#pragma once
// Wire formats of the measuring device: framed packets whose bytes are scrambled position by position
// with two 256-byte tables, the acquisition sample messages, the command and message codes and the
// unframed greeting. The tables and the greeting are shared with the device's firmware (CSimDevice
// speaks the device's side with the same constants).
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

class CDeviceLink;

// ---- constants shared with the firmware -------------------------------------------------------------
extern const uint8_t PacketHeaderTable[256];  // the three header bytes of a host packet
extern const uint8_t PacketPayloadTable[256]; // payload and sum bytes, both directions
extern const uint8_t DeviceHello[4];          // the greeting the host writes unframed
extern const uint8_t DeviceTypePrefixes[2][3]; // answer prefixes: device type 1, device type 2
inline constexpr uint8_t PacketHeader[3] = {'D', 'U', '3'};

// Host commands (sent with header; the reply's first byte is 1).
inline constexpr uint8_t CMD_CHECK_CONTACTS = 1;
inline constexpr uint8_t CMD_MEASURE = 2;
inline constexpr uint8_t CMD_GET_VERSION = 3;
inline constexpr uint8_t CMD_CALIBRATE_POINT = 253;

// Device messages of the contact check (payload byte 0).
inline constexpr uint8_t CMD_ERROR = 0;
inline constexpr uint8_t CMD_BUTTON = 1;
inline constexpr uint8_t CMD_CONTACTS_STATE = 2;
inline constexpr uint8_t kPoorContactBit = 0x04; // in a contact byte of CMD_CONTACTS_STATE

// Sample values with a meaning of their own.
inline constexpr uint16_t kPoorContactValue = 0x7FFF;
inline constexpr uint16_t kRemeasureValue = 0x8001;

inline constexpr int kSampleMessageSamples = 128;
inline constexpr int kSampleMessageDataBytes = 256;
inline constexpr int kSampleMessageBytes = 258; // salt, 256 data bytes, sum

// ---- byte primitives --------------------------------------------------------------------------------
constexpr uint8_t rotr8(uint8_t v, int r)
{
    r &= 7;
    return r == 0 ? v : static_cast<uint8_t>((v >> r) | (v << (8 - r)));
}
constexpr uint8_t rotl8(uint8_t v, int r)
{
    r &= 7;
    return r == 0 ? v : static_cast<uint8_t>((v << r) | (v >> (8 - r)));
}

// The byte sent for `plain` at `position` of a section scrambled with `table` under `salt`.
constexpr uint8_t ScrambleByte(const uint8_t *table, uint8_t plain, uint8_t salt, int position)
{
    return static_cast<uint8_t>(rotr8(plain, (salt + position + 1) & 7) ^ table[(salt + position) & 0xFF]);
}
// The plain value of payload byte `wire` at `position` under `salt` (payload table).
inline uint8_t UnscrambleByte(uint8_t wire, uint8_t salt, int position)
{
    return rotl8(static_cast<uint8_t>(wire ^ PacketPayloadTable[(salt + position) & 0xFF]), (salt + position + 1) & 7);
}
inline uint8_t UnscrambleHeaderByte(uint8_t wire, uint8_t salt, int position)
{
    return rotl8(static_cast<uint8_t>(wire ^ PacketHeaderTable[(salt + position) & 0xFF]), (salt + position + 1) & 7);
}

// ---- salt -------------------------------------------------------------------------------------------
// The salt of a packet: a private generator seeded with the current second gives a value 0..254, so
// packets sent within one second carry the same salt. The C library's global generator is left alone.
uint8_t SaltForSecond(int64_t second);
uint8_t NextPacketSalt();
// Replaces the clock (seconds) the salt is taken from; returns the previous one. An empty clock is time().
using SaltClock = std::function<int64_t()>;
SaltClock SetSaltClock(SaltClock clock);

// ---- DevicePacket -----------------------------------------------------------------------------------
// Wire bytes of a host-to-device packet: salt, optional header "DU3", payload, sum of salt and payload.
std::vector<uint8_t> EncodeHostPacket(uint8_t salt, const uint8_t *payload, int length, bool header);
// Wire bytes of a device-to-host packet (no header): salt, payload, sum of salt and payload.
std::vector<uint8_t> EncodeDevicePacket(uint8_t salt, const uint8_t *payload, int length);
// Decodes a device-to-host packet of `length` payload bytes from `wire` (length + 2 bytes) into
// `payload`; true when the sum is good.
bool DecodeDevicePacket(const uint8_t *wire, int length, uint8_t *payload);

// Builds and writes one host packet, each byte by its own one-byte write; returns the result of the
// last write (the sum byte): nonzero when the driver reported success.
int SendPacket(CDeviceLink *device, const uint8_t *payload, uint16_t length, int header);
// Reads one device packet of `length` payload bytes byte by byte and stores the decoded payload;
// returns 1 when the decoded sum equals (salt + payload) AND 0xFF, else 0. A byte whose read brought
// nothing counts as 0 on the wire (a short read normally ends in a sum mismatch).
int ReceivePacket(CDeviceLink *device, uint8_t *buffer, uint16_t length);

// ---- SampleMessage ----------------------------------------------------------------------------------
// Wire bytes of one sample message: salt, 128 samples little-endian scrambled at positions 0..255,
// the 8-bit sum of the 256 plain bytes (salt excluded) scrambled at position 256.
std::vector<uint8_t> EncodeSampleMessage(uint8_t salt, const int16_t *samples);
// Unscrambles the 256 data bytes in place and returns their 8-bit sum.
uint8_t DecodeSampleBytes(uint8_t salt, uint8_t *data);
// The plain sum byte of a sample message (position 256).
inline uint8_t DecodeSampleSum(uint8_t salt, uint8_t wire) { return UnscrambleByte(wire, salt, 256); }
