#pragma once
// A simulated measuring device: it speaks the firmware's side of the packet protocol over the device
// link (greeting, version, contact check, 256 frames, re-measure answers, stop in any state). Time is
// the link clock's: virtual in tests, so nothing ever sleeps there. Faults can be injected, and every
// packet in both directions is kept decoded in a transcript.
#include "acquisition/devicelink.h"
#include "platform/phantom.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The 256 x 256 raw matrix the device sends (frame = injecting electrode, sample = measuring electrode).
using RawMatrix = std::array<std::array<int16_t, 256>, 256>;
using RawMatrixSource = std::function<void(RawMatrix &out)>;

// A plain built-in matrix: values fall with the distance between the two electrodes on the grid.
void BuiltinRawMatrix(RawMatrix &out);
// The matrix of a phantom (inclusions, electrode errors, poor contacts) through the forward model.
RawMatrixSource PhantomRawMatrixSource(phantom::PhantomSpec spec);
// The source a simulated device uses unless its script names another one: the example phantom, with
// the given electrodes without contact (their samples read 0x7FFF in every frame).
RawMatrixSource DefaultRawMatrixSource(const std::vector<int> &poorElectrodes = {});

using ContactBytes = std::array<uint8_t, 256>;

// What the simulated device does in one examination.
struct SimScript {
    RawMatrixSource Source;                  // empty: DefaultRawMatrixSource()
    std::string Description = "ZIRA KOVA";   // product description the device answers to ("" = none)
    char Version[4] = {'2', '.', '1', '5'};  // the device program's version
    std::vector<ContactBytes> ContactMaps;   // sent in turn during the contact check, the last one repeated;
                                             // none: the poor contacts of the matrix (0x7FFF samples)
    int ButtonAfterMaps = -1;                // the device's button is pressed after this many maps (-1 never)
    std::vector<std::pair<int, int>> PoorSamples;      // (frame, electrode) sent as 0x7FFF
    std::vector<std::pair<int, int>> RemeasurePoints;  // (frame, electrode) sent as 0x8001
    std::map<std::pair<int, int>, int> RemeasureAgain; // how often a re-measure still answers 0x8001
    int ContactMapIntervalMs = 100;          // time the device takes per contact map
    int MessageIntervalMs = 4;               // time the device takes per sample message
    bool KeepTranscript = true;              // off for long runs in the program itself
};

enum class SimFaultKind {
    None,
    GreetingType1,     // answers the greeting with the prefix of device type 1
    GreetingUnknown,   // answers the greeting with a prefix of no known type
    GreetingShort,     // answers the greeting with 3 bytes only
    GreetingLate,      // ignores the first `At` greetings
    BadVersionReply,   // version reply with first byte 0
    NoMeasureAck,      // the measure command is answered with 0
    ContactError,      // CMD_ERROR instead of contact map number `At`
    BadContactMap,     // contact map number `At` with a wrong sum
    BadButton,         // the button message with a wrong sum
    MissingSalt,       // sample message (Frame, Half) without its salt
    ShortBlock,        // sample message (Frame, Half) cut after 200 data bytes
    MissingSum,        // sample message (Frame, Half) without its sum byte
    FlippedByte,       // one data byte of sample message (Frame, Half) changed
    Silence,           // from sample message (Frame, Half) on, or contact map `At` when Frame < 0, nothing is sent
    ReadFailure,       // the driver fails the read that starts sample message (Frame, Half)
    BadCalibration,    // re-measure replies with first byte 0
};

struct SimFault {
    SimFaultKind Kind = SimFaultKind::None;
    int Frame = 0;
    int Half = 0;
    int At = 0;
};

// One packet as the device saw or sent it.
struct SimPacket {
    bool FromHost = false;
    std::string Kind; // host: hello, command, packet; device: greeting, reply, contacts, button, error, samples
    std::vector<uint8_t> Payload;
    bool SumOk = true;
    int Frame = -1; // samples: frame and half
    int Half = -1;
};

class CSimDevice final : public CDeviceLink {
public:
    CSimDevice(SimScript script, std::shared_ptr<CLinkClock> clock, SimFault fault = {});

    bool OpenByDescription(const char *description) override;
    bool SetCommState(const DeviceCommState &state) override;
    bool SetCommTimeouts(const DeviceCommTimeouts &timeouts) override;
    bool Purge(unsigned flags) override;
    bool Write(const void *data, uint32_t count, uint32_t *written) override;
    bool Read(void *buffer, uint32_t count, uint32_t *read) override;
    void Close() override;
    void Wait(int milliseconds) override;

    // Called on the link's thread after each contact map (its number) and after each answered sample
    // message (frame, half): tests use them to press START or stop the reader at a chosen point.
    std::function<void(int map)> OnContactMapSent;
    std::function<void(int frame, int half)> OnSampleAnswered;
    // Called at the start of every read the host makes (the count it asks for).
    std::function<void(uint32_t count)> OnRead;

    // Inspection (take a copy; safe from another thread).
    std::vector<SimPacket> Transcript() const;
    std::vector<std::string> OpenAttempts() const;
    bool IsOpen() const;
    bool WasClosed() const;
    DeviceCommState CommState() const;
    DeviceCommTimeouts CommTimeouts() const;
    // The samples the device sends for (frame, electrode) during the acquisition.
    int16_t SentSample(int frame, int electrode) const;
    // The value a completed examination should hold: poor contacts 0x7FFF, re-measured points the matrix.
    int16_t ExpectedSample(int frame, int electrode) const;
    // Generator values received with each re-measure command.
    std::vector<std::array<uint8_t, 6>> CalibrationCommands() const;

private:
    enum class State { Greeting, Idle, Contacts, Acquiring, Silent };

    void HandleBytes();
    bool TakeHostPacket();
    void HandleHostPacket(bool header, const std::vector<uint8_t> &payload, bool sumOk);
    void HandleHello();
    void SendPacketToHost(const std::string &kind, const std::vector<uint8_t> &payload, bool goodSum = true);
    void SendContactMap();
    void SendSampleMessage();
    uint8_t NextSalt();
    void Log(SimPacket packet);

    SimScript Script;
    std::shared_ptr<CLinkClock> Clock;
    SimFault Fault;
    RawMatrix Matrix{};
    std::map<std::pair<int, int>, int> AgainLeft;

    mutable std::mutex Mutex; // guards the inspection data
    std::vector<SimPacket> Log_;
    std::vector<std::string> Attempts;
    std::vector<std::array<uint8_t, 6>> Calibrations;
    DeviceCommState State_{};
    DeviceCommTimeouts Timeouts_{};
    bool Open = false;
    bool Closed = false;

    State Mode = State::Greeting;
    std::vector<uint8_t> In;
    std::deque<uint8_t> Out;
    int Hellos = 0;
    int MapsSent = 0;
    int Frame = 0;
    int Half = 0;
    uint8_t CurrentSum = 0;
    bool FailNextRead = false;
    uint8_t SaltCounter = 17;
};

// A simulated device for the program itself (started with the simulated-device option): the default
// matrix source with the given poor electrodes, a contact check that goes on until START, and the
// steady clock.
std::shared_ptr<CDeviceLink> CreateSimulatedDeviceLink(const std::vector<int> &poorElectrodes = {});
