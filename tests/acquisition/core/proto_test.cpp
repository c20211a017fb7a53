// Packet scrambling and framing against known answers, round trips and corruption.
#include "acquisition/Uprotoqv05.h"
#include "acquisition/devicelink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "tests/acquisition/proto_vectors.inc"

namespace {

// A link that keeps what is written and reads from a prepared byte queue.
class CByteLink : public CDeviceLink {
public:
    bool OpenByDescription(const char *) override { return true; }
    bool SetCommState(const DeviceCommState &) override { return true; }
    bool SetCommTimeouts(const DeviceCommTimeouts &) override { return true; }
    bool Purge(unsigned) override { return true; }
    // The count is reported in full even when WriteResult is false, so the return value is the one
    // sign of failure.
    bool Write(const void *data, uint32_t count, uint32_t *written) override
    {
        ++WriteCalls;
        const auto *b = static_cast<const uint8_t *>(data);
        Written.insert(Written.end(), b, b + count);
        *written = count;
        return WriteResult;
    }
    // An empty queue gives a short count and still returns true, like a time-out on the real link.
    // The packet code therefore has to notice missing bytes by itself.
    bool Read(void *buffer, uint32_t count, uint32_t *read) override
    {
        ++ReadCalls;
        uint32_t n = 0;
        auto *out = static_cast<uint8_t *>(buffer);
        while (n < count && !Input.empty()) {
            out[n++] = Input.front();
            Input.pop_front();
        }
        *read = n;
        return true;
    }
    void Close() override {}

    std::vector<uint8_t> Written;
    std::deque<uint8_t> Input;
    int WriteCalls = 0;
    int ReadCalls = 0;
    bool WriteResult = true;
};

// Fixes the salt clock for one test.
class FixedSecond {
public:
    // SetSaltClock hands back the clock it replaces, and the destructor restores it so that later
    // tests are unaffected. The object needs a name: a temporary would restore the clock before
    // the test used it.
    explicit FixedSecond(int64_t second) : Previous(SetSaltClock([second] { return second; })) {}
    ~FixedSecond() { SetSaltClock(Previous); }

private:
    SaltClock Previous;
};

} // namespace

TEST(ProtoTables, ArePermutationsThatKeepStopAndPollApartFromTheHeader)
{
    for (const uint8_t *table : {PacketHeaderTable, PacketPayloadTable}) {
        // 256 different byte values in 256 places make the table a permutation, without which
        // scrambling could not be undone.
        std::set<uint8_t> values(table, table + 256);
        EXPECT_EQ(values.size(), 256u);
    }
    EXPECT_NE(0, std::memcmp(DeviceTypePrefixes[0], DeviceTypePrefixes[1], 3));
    // A packet without header has its first payload byte where a header would start. For every
    // salt, a 0 or 1 there must not unscramble to the header letter 'D', or a poll or stop could
    // pass for the start of a packet with header.
    for (int salt = 0; salt < 256; ++salt)
        for (uint8_t plain : {0, 1})
            EXPECT_NE(UnscrambleHeaderByte(ScrambleByte(PacketPayloadTable, plain, uint8_t(salt), 0), uint8_t(salt), 0), 'D')
                << "salt " << salt << " payload " << int(plain);
}

TEST(ProtoBytes, RotationsAndScrambling)
{
    // 0x81 is 1000 0001: rotated right, the low bit wraps to the top and gives 1100 0000; rotated
    // left, the top bit wraps to the bottom and gives 0000 0011. A rotation by 8 must leave the
    // value alone, just like one by 0.
    EXPECT_EQ(rotr8(0x81, 1), 0xC0);
    EXPECT_EQ(rotl8(0x81, 1), 0x03);
    EXPECT_EQ(rotr8(0x5A, 0), 0x5A);
    EXPECT_EQ(rotr8(0x5A, 8), 0x5A);
    for (int v = 0; v < 256; ++v)
        for (int r = 0; r < 8; ++r)
            ASSERT_EQ(rotl8(rotr8(uint8_t(v), r), r), v);
}

TEST(ProtoPackets, KnownAnswers)
{
    for (const PacketVector &v : kPacketVectors) {
        SCOPED_TRACE(int(v.Salt));
        EXPECT_EQ(EncodeHostPacket(v.Salt, v.Payload.data(), int(v.Payload.size()), v.Header), v.Wire);
        // DecodeDevicePacket expects salt, payload and sum with no header between them, so vectors
        // with a header are checked in the encoding direction only.
        if (!v.Header) {
            std::vector<uint8_t> payload(v.Payload.size());
            EXPECT_TRUE(DecodeDevicePacket(v.Wire.data(), int(payload.size()), payload.data()));
            EXPECT_EQ(payload, v.Payload);
        }
    }
    // With header and one payload byte a packet is 6 bytes on the wire, without header 3.
    const uint8_t one = 7;
    EXPECT_EQ(EncodeHostPacket(9, &one, 1, true).size(), 6u);
    EXPECT_EQ(EncodeHostPacket(9, &one, 1, false).size(), 3u);
}

TEST(ProtoSamples, KnownAnswersAndTheSumLeavesTheSaltOut)
{
    for (const SampleVector &v : kSampleVectors) {
        SCOPED_TRACE(int(v.Salt));
        ASSERT_EQ(v.Samples.size(), 128u);
        const std::vector<uint8_t> wire = EncodeSampleMessage(v.Salt, v.Samples.data());
        EXPECT_EQ(wire, v.Wire);

        // Drops the salt in front and the sum behind, leaving the 256 bytes of 128 samples.
        // DecodeSampleBytes then unscrambles them in place and returns their sum.
        std::vector<uint8_t> data(wire.begin() + 1, wire.end() - 1);
        const uint8_t sum = DecodeSampleBytes(wire[0], data.data());
        EXPECT_EQ(DecodeSampleSum(wire[0], wire.back()), sum);
        uint8_t expected = 0;
        for (int j = 0; j < 128; ++j) {
            // Going through uint16_t makes the high byte of a negative sample come out as 0 to
            // 255. On the wire the low byte comes first, and the sum runs over both bytes modulo
            // 256.
            const auto s = uint16_t(v.Samples[size_t(j)]);
            EXPECT_EQ(data[size_t(2 * j)], s & 0xFF);
            EXPECT_EQ(data[size_t(2 * j + 1)], s >> 8);
            expected = uint8_t(expected + (s & 0xFF) + (s >> 8));
        }
        EXPECT_EQ(sum, expected);
        // Position 256 uses the table index of position 0 and the rotation of position 0 as well.
        EXPECT_EQ(wire.back(), ScrambleByte(PacketPayloadTable, sum, v.Salt, 0));
    }
}

TEST(ProtoPackets, SendWritesEachByteByItselfAndReportsTheLastWrite)
{
    FixedSecond second(1'700'000'000);
    CByteLink link;
    const uint8_t payload[6] = {253, 4, 5, 6, 7, 8};
    EXPECT_EQ(SendPacket(&link, payload, 6, 1), 1);
    // One salt, three header bytes, six payload bytes and one sum make 11 writes of a single byte.
    EXPECT_EQ(link.WriteCalls, 11);
    // Gives the salt SendPacket used only because the clock is fixed; with a running clock the
    // second could change in between.
    const uint8_t salt = SaltForSecond(1'700'000'000);
    EXPECT_EQ(link.Written, EncodeHostPacket(salt, payload, 6, true));
    EXPECT_LE(salt, 254);

    // Packets sent within one second are the same on the wire.
    CByteLink again;
    SendPacket(&again, payload, 6, 1);
    EXPECT_EQ(again.Written, link.Written);

    CByteLink failing;
    failing.WriteResult = false;
    EXPECT_EQ(SendPacket(&failing, payload, 1, 0), 0);
}

TEST(ProtoPackets, SaltsVaryWithTheSecondAndStayBelow255)
{
    std::set<int> salts;
    for (int64_t s = 0; s < 2000; ++s) {
        const uint8_t salt = SaltForSecond(1'800'000'000 + s);
        ASSERT_LE(salt, 254);
        salts.insert(salt);
    }
    // There are 255 possible salts, so 2000 successive seconds must reach well over three quarters
    // of them.
    EXPECT_GT(salts.size(), 200u);
}

TEST(ProtoPackets, RoundTripForEverySalt)
{
    const uint8_t payload[5] = {1, 0x00, 0xFF, 0x80, 0x7F};
    for (int salt = 0; salt <= 254; ++salt) {
        const std::vector<uint8_t> wire = EncodeDevicePacket(uint8_t(salt), payload, 5);
        CByteLink link;
        link.Input.assign(wire.begin(), wire.end());
        uint8_t out[5] = {};
        ASSERT_EQ(ReceivePacket(&link, out, 5), 1) << salt;
        EXPECT_EQ(0, std::memcmp(out, payload, 5)) << salt;
        EXPECT_EQ(link.ReadCalls, 7); // salt, five payload bytes, sum: one read each

        int16_t samples[128];
        // The products reach 127 x 517 = 65659, beyond 16 bits, so the cast wraps and the samples
        // cover both signs.
        for (int j = 0; j < 128; ++j)
            samples[j] = int16_t(j * 517 - salt * 3);
        const std::vector<uint8_t> message = EncodeSampleMessage(uint8_t(salt), samples);
        std::vector<uint8_t> data(message.begin() + 1, message.end() - 1);
        const uint8_t sum = DecodeSampleBytes(uint8_t(salt), data.data());
        ASSERT_EQ(DecodeSampleSum(uint8_t(salt), message.back()), sum);
        for (int j = 0; j < 128; ++j)
            ASSERT_EQ(int16_t(data[size_t(2 * j)] | (data[size_t(2 * j + 1)] << 8)), samples[j]);
    }
}

TEST(ProtoPackets, ReceiveDetectsEverySingleByteCorruption)
{
    // Every wrong value of a payload or sum byte changes the decoded sum; a wrong salt re-keys the whole
    // packet and is caught by the 8-bit sum unless the garbage happens to add up.
    const uint8_t payload[3] = {1, 0x34, 0x12};
    int saltMisses = 0;
    int saltCases = 0;
    for (int salt = 0; salt <= 254; ++salt) {
        const std::vector<uint8_t> wire = EncodeDevicePacket(uint8_t(salt), payload, 3);
        for (size_t at = 0; at < wire.size(); ++at)
            for (int delta = 1; delta < 256; ++delta) {
                std::vector<uint8_t> bad = wire;
                // XOR with 1 to 255 yields each of the other 255 values once and never the
                // original byte.
                bad[at] = uint8_t(bad[at] ^ delta);
                CByteLink link;
                link.Input.assign(bad.begin(), bad.end());
                uint8_t out[3];
                const int result = ReceivePacket(&link, out, 3);
                if (at == 0) {
                    ++saltCases;
                    // ReceivePacket returns 1 for a packet it accepts, so adding the result counts
                    // the corruptions that slipped through.
                    saltMisses += result;
                } else {
                    ASSERT_EQ(result, 0) << "salt " << salt << " byte " << at << " xor " << delta;
                }
            }
    }
    // Accepts fewer than 2 % misses: 255 salts x 255 wrong values are 65025 cases, of which 1 in
    // 256 would be about 254, against a limit of 1300.
    EXPECT_LT(saltMisses * 100, saltCases * 2); // about 1 in 256
    // A short packet ends in a sum mismatch.
    const std::vector<uint8_t> wire = EncodeDevicePacket(5, payload, 3);
    CByteLink link;
    link.Input.assign(wire.begin(), wire.end() - 1);
    uint8_t out[3];
    EXPECT_EQ(ReceivePacket(&link, out, 3), 0);
}
