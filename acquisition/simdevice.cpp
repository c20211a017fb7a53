#include "acquisition/simdevice.h"

#include "acquisition/Uprotoqv05.h"
#include "platform/electrodemask.h"

#include <algorithm>
#include <cmath>
#include <memory>

void BuiltinRawMatrix(RawMatrix &out)
{
    for (int f = 0; f < 256; ++f)
        for (int e = 0; e < 256; ++e) {
            const double dr = double(ElectrodeRows[f]) - double(ElectrodeRows[e]);
            const double dc = double(ElectrodeColumns[f]) - double(ElectrodeColumns[e]);
            const double d = std::sqrt(dr * dr + dc * dc);
            out[f][e] = static_cast<int16_t>(std::lround(12000.0 / (1.0 + d)) + ((f * 31 + e * 17) % 23));
        }
}

RawMatrixSource PhantomRawMatrixSource(phantom::PhantomSpec spec)
{
    return [spec = std::move(spec)](RawMatrix &out) {
        static_assert(sizeof(RawMatrix) == sizeof(int16_t[256][256]));
        auto matrix = std::make_unique<int16_t[][256]>(256);
        phantom::SimulateRawMatrix(spec, matrix.get());
        for (int f = 0; f < 256; ++f)
            std::copy(matrix[f], matrix[f] + 256, out[size_t(f)].begin());
    };
}

RawMatrixSource DefaultRawMatrixSource(const std::vector<int> &poorElectrodes)
{
    phantom::PhantomSpec spec = phantom::ExamplePhantom(1);
    spec.PoorContacts = poorElectrodes;
    return PhantomRawMatrixSource(std::move(spec));
}

CSimDevice::CSimDevice(SimScript script, std::shared_ptr<CLinkClock> clock, SimFault fault)
    : Script(std::move(script)), Clock(std::move(clock)), Fault(fault)
{
    if (!Script.Source)
        Script.Source = DefaultRawMatrixSource();
    Script.Source(Matrix);
    AgainLeft = Script.RemeasureAgain;
}

bool CSimDevice::OpenByDescription(const char *description)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Attempts.emplace_back(description);
    if (Open || Script.Description.empty() || Script.Description != description)
        return false;
    Open = true;
    return true;
}

bool CSimDevice::SetCommState(const DeviceCommState &state)
{
    std::lock_guard<std::mutex> lock(Mutex);
    State_ = state;
    return Open;
}

bool CSimDevice::SetCommTimeouts(const DeviceCommTimeouts &timeouts)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Timeouts_ = timeouts;
    return Open;
}

bool CSimDevice::Purge(unsigned flags)
{
    if (flags & PURGE_RXCLEAR)
        Out.clear();
    if (flags & PURGE_TXCLEAR)
        In.clear();
    return Open;
}

bool CSimDevice::Write(const void *data, uint32_t count, uint32_t *written)
{
    *written = 0;
    if (!Open)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    In.insert(In.end(), bytes, bytes + count);
    *written = count;
    HandleBytes();
    return true;
}

// Bytes that are there come at once; a read that finds too few ends by its time-out, which passes on
// the clock (the total time-out when nothing came, the interval time-out after the last byte), unless
// reads are stopped.
bool CSimDevice::Read(void *buffer, uint32_t count, uint32_t *read)
{
    *read = 0;
    if (!Open)
        return false;
    if (OnRead)
        OnRead(count);
    if (FailNextRead) {
        FailNextRead = false;
        return false;
    }
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(Out.size()));
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = Out.front();
        Out.pop_front();
    }
    *read = n;
    if (n < count) {
        const DeviceCommTimeouts t = CommTimeouts();
        SleepUnlessStopped(*Clock, n == 0 ? int(t.ReadTotalTimeoutMultiplier * count + t.ReadTotalTimeoutConstant)
                                          : int(t.ReadIntervalTimeout + 1));
    }
    return true;
}

void CSimDevice::Close()
{
    std::lock_guard<std::mutex> lock(Mutex);
    Open = false;
    Closed = true;
}

void CSimDevice::Wait(int milliseconds)
{
    Clock->SleepMs(milliseconds);
}

std::vector<SimPacket> CSimDevice::Transcript() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Log_;
}

std::vector<std::string> CSimDevice::OpenAttempts() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Attempts;
}

bool CSimDevice::IsOpen() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Open;
}

bool CSimDevice::WasClosed() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Closed;
}

DeviceCommState CSimDevice::CommState() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return State_;
}

DeviceCommTimeouts CSimDevice::CommTimeouts() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Timeouts_;
}

std::vector<std::array<uint8_t, 6>> CSimDevice::CalibrationCommands() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Calibrations;
}

int16_t CSimDevice::SentSample(int frame, int electrode) const
{
    const std::pair<int, int> point{frame, electrode};
    if (std::find(Script.PoorSamples.begin(), Script.PoorSamples.end(), point) != Script.PoorSamples.end())
        return static_cast<int16_t>(kPoorContactValue);
    if (std::find(Script.RemeasurePoints.begin(), Script.RemeasurePoints.end(), point) != Script.RemeasurePoints.end())
        return static_cast<int16_t>(kRemeasureValue);
    return Matrix[frame][electrode];
}

int16_t CSimDevice::ExpectedSample(int frame, int electrode) const
{
    const int16_t sent = SentSample(frame, electrode);
    return sent == static_cast<int16_t>(kRemeasureValue) ? Matrix[frame][electrode] : sent;
}

void CSimDevice::Log(SimPacket packet)
{
    if (!Script.KeepTranscript)
        return;
    std::lock_guard<std::mutex> lock(Mutex);
    Log_.push_back(std::move(packet));
}

uint8_t CSimDevice::NextSalt()
{
    SaltCounter = static_cast<uint8_t>((SaltCounter + 37) % 255);
    return SaltCounter;
}

void CSimDevice::HandleBytes()
{
    for (;;) {
        if (Mode == State::Silent) {
            In.clear();
            return;
        }
        if (Mode == State::Greeting) {
            if (In.size() < 4)
                return;
            HandleHello();
            continue;
        }
        if (!TakeHostPacket())
            return;
    }
}

void CSimDevice::HandleHello()
{
    if (!std::equal(In.begin(), In.begin() + 4, DeviceHello)) {
        In.erase(In.begin()); // not a greeting: look for one further on
        return;
    }
    In.erase(In.begin(), In.begin() + 4);
    ++Hellos;
    Log({true, "hello", std::vector<uint8_t>(DeviceHello, DeviceHello + 4), true});
    if (Fault.Kind == SimFaultKind::GreetingLate && Hellos <= Fault.At)
        return;
    std::vector<uint8_t> answer(DeviceTypePrefixes[1], DeviceTypePrefixes[1] + 3);
    if (Fault.Kind == SimFaultKind::GreetingType1)
        answer.assign(DeviceTypePrefixes[0], DeviceTypePrefixes[0] + 3);
    else if (Fault.Kind == SimFaultKind::GreetingUnknown)
        answer = {'X', 'Y', 'Z'};
    if (Fault.Kind != SimFaultKind::GreetingShort)
        answer.push_back(0x01);
    Log({false, "greeting", answer, true});
    Out.insert(Out.end(), answer.begin(), answer.end());
    const bool refused = Fault.Kind == SimFaultKind::GreetingType1 || Fault.Kind == SimFaultKind::GreetingUnknown ||
                         Fault.Kind == SimFaultKind::GreetingShort;
    if (!refused)
        Mode = State::Idle;
}

// Takes one complete host packet from the input, if there is one. Commands carry the header and come
// only while the device is idle or checking contacts; everything else is one headerless byte.
bool CSimDevice::TakeHostPacket()
{
    if (In.size() < 2)
        return false;
    const uint8_t salt = In[0];
    bool header = false;
    size_t length = 1;
    if ((Mode == State::Idle || Mode == State::Contacts) && UnscrambleHeaderByte(In[1], salt, 0) == PacketHeader[0]) {
        if (In.size() < 5)
            return false;
        header = true;
        const uint8_t command = UnscrambleByte(In[4], salt, 0);
        length = command == CMD_CALIBRATE_POINT ? 6 : 1;
    }
    const size_t first = header ? 4 : 1;
    const size_t total = first + length + 1;
    if (In.size() < total)
        return false;
    bool headerOk = true;
    if (header)
        for (int k = 0; k < 3; ++k)
            headerOk = headerOk && UnscrambleHeaderByte(In[1 + k], salt, k) == PacketHeader[k];
    std::vector<uint8_t> payload(length);
    uint8_t sum = salt;
    for (size_t i = 0; i < length; ++i) {
        payload[i] = UnscrambleByte(In[first + i], salt, int(i));
        sum = static_cast<uint8_t>(sum + payload[i]);
    }
    const bool sumOk = headerOk && UnscrambleByte(In[first + length], salt, int(length)) == sum;
    In.erase(In.begin(), In.begin() + long(total));
    Log({true, header ? "command" : "packet", payload, sumOk});
    HandleHostPacket(header, payload, sumOk);
    return true;
}

void CSimDevice::HandleHostPacket(bool header, const std::vector<uint8_t> &payload, bool sumOk)
{
    if (!sumOk)
        return; // the firmware ignores a damaged packet
    const uint8_t code = payload[0];
    if (header) {
        switch (code) {
        case CMD_GET_VERSION: {
            std::vector<uint8_t> reply = {1, uint8_t(Script.Version[0]), uint8_t(Script.Version[1]),
                                          uint8_t(Script.Version[2]), uint8_t(Script.Version[3])};
            if (Fault.Kind == SimFaultKind::BadVersionReply)
                reply[0] = 0;
            SendPacketToHost("reply", reply);
            Mode = State::Idle;
            return;
        }
        case CMD_CHECK_CONTACTS:
            SendPacketToHost("reply", {1});
            Mode = State::Contacts;
            return;
        case CMD_MEASURE:
            if (Fault.Kind == SimFaultKind::NoMeasureAck) {
                SendPacketToHost("reply", {0});
                Mode = State::Idle;
                return;
            }
            SendPacketToHost("reply", {1});
            Mode = State::Acquiring;
            Frame = 0;
            Half = 0;
            SendSampleMessage();
            return;
        case CMD_CALIBRATE_POINT: {
            {
                std::lock_guard<std::mutex> lock(Mutex);
                Calibrations.push_back({payload[0], payload[1], payload[2], payload[3], payload[4], payload[5]});
            }
            const std::pair<int, int> point{payload[1], payload[2]};
            uint16_t value = static_cast<uint16_t>(Matrix[point.first][point.second]);
            auto again = AgainLeft.find(point);
            if (again != AgainLeft.end() && again->second > 0) {
                --again->second;
                value = kRemeasureValue;
            }
            std::vector<uint8_t> reply = {1, uint8_t(value & 0xFF), uint8_t(value >> 8)};
            if (Fault.Kind == SimFaultKind::BadCalibration)
                reply[0] = 0;
            SendPacketToHost("reply", reply);
            return;
        }
        default:
            return;
        }
    }
    switch (Mode) {
    case State::Contacts:
        if (code == 0) { // the host stops the check or starts the measurement: acknowledged by the button
            SendPacketToHost("button", {CMD_BUTTON});
            Mode = State::Idle;
        } else if (Script.ButtonAfterMaps >= 0 && MapsSent >= Script.ButtonAfterMaps) {
            SendPacketToHost("button", {CMD_BUTTON}, Fault.Kind != SimFaultKind::BadButton);
            Mode = State::Idle;
        } else {
            SendContactMap();
        }
        return;
    case State::Acquiring:
        if (code != CurrentSum) { // the complement of the sum, or a stop: the run ends
            Mode = State::Idle;
            return;
        }
        if (OnSampleAnswered)
            OnSampleAnswered(Frame, Half);
        if (Half == 0) {
            Half = 1;
        } else {
            Half = 0;
            if (++Frame == 256) {
                Mode = State::Idle; // ready for re-measure commands
                return;
            }
        }
        SendSampleMessage();
        return;
    default:
        return; // a stop while idle: nothing to do
    }
}

void CSimDevice::SendPacketToHost(const std::string &kind, const std::vector<uint8_t> &payload, bool goodSum)
{
    const uint8_t salt = NextSalt();
    std::vector<uint8_t> wire = EncodeDevicePacket(salt, payload.data(), int(payload.size()));
    if (!goodSum)
        wire.back() ^= 0x5A;
    Out.insert(Out.end(), wire.begin(), wire.end());
    Log({false, kind, payload, goodSum});
}

void CSimDevice::SendContactMap()
{
    Clock->SleepMs(Script.ContactMapIntervalMs);
    const int index = MapsSent++;
    if (Fault.Frame < 0 && Fault.Kind == SimFaultKind::Silence && index >= Fault.At) {
        Mode = State::Silent;
        return;
    }
    if (Fault.Kind == SimFaultKind::ContactError && index == Fault.At) {
        SendPacketToHost("error", {CMD_ERROR});
        return;
    }
    ContactBytes map{};
    if (!Script.ContactMaps.empty()) {
        map = Script.ContactMaps[std::min<size_t>(size_t(index), Script.ContactMaps.size() - 1)];
    } else {
        for (int e = 0; e < 256; ++e) { // an electrode without contact reads 0x7FFF in (nearly) every frame
            int poor = 0;
            for (int f = 0; f < 256; ++f)
                poor += uint16_t(Matrix[size_t(f)][size_t(e)]) == kPoorContactValue;
            if (poor > 128)
                map[size_t(e)] = kPoorContactBit;
        }
    }
    std::vector<uint8_t> payload;
    payload.reserve(257);
    payload.push_back(CMD_CONTACTS_STATE);
    payload.insert(payload.end(), map.begin(), map.end());
    SendPacketToHost("contacts", payload, !(Fault.Kind == SimFaultKind::BadContactMap && index == Fault.At));
    if (OnContactMapSent)
        OnContactMapSent(index);
}

void CSimDevice::SendSampleMessage()
{
    Clock->SleepMs(Script.MessageIntervalMs);
    const bool here = Fault.Frame == Frame && Fault.Half == Half;
    if (Fault.Kind == SimFaultKind::Silence && Fault.Frame >= 0 && (Frame > Fault.Frame || (Frame == Fault.Frame && Half >= Fault.Half))) {
        Mode = State::Silent;
        return;
    }
    int16_t samples[128];
    for (int j = 0; j < 128; ++j)
        samples[j] = SentSample(Frame, Half * 128 + j);
    const uint8_t salt = NextSalt();
    std::vector<uint8_t> wire = EncodeSampleMessage(salt, samples);
    CurrentSum = 0;
    std::vector<uint8_t> plain(256);
    for (int j = 0; j < 128; ++j) {
        plain[2 * j] = uint8_t(uint16_t(samples[j]) & 0xFF);
        plain[2 * j + 1] = uint8_t(uint16_t(samples[j]) >> 8);
        CurrentSum = uint8_t(CurrentSum + plain[2 * j] + plain[2 * j + 1]);
    }
    if (here) {
        switch (Fault.Kind) {
        case SimFaultKind::MissingSalt: wire.erase(wire.begin()); break;
        case SimFaultKind::ShortBlock: wire.resize(1 + 200); break;
        case SimFaultKind::MissingSum: wire.pop_back(); break;
        case SimFaultKind::FlippedByte: wire[1 + 77] ^= 0x10; break;
        case SimFaultKind::ReadFailure: FailNextRead = true; break;
        default: break;
        }
    }
    Out.insert(Out.end(), wire.begin(), wire.end());
    SimPacket packet{false, "samples", plain, !(here && Fault.Kind != SimFaultKind::None)};
    packet.Frame = Frame;
    packet.Half = Half;
    Log(std::move(packet));
}

std::shared_ptr<CDeviceLink> CreateSimulatedDeviceLink(const std::vector<int> &poorElectrodes)
{
    SimScript script;
    script.Source = DefaultRawMatrixSource(poorElectrodes);
    script.KeepTranscript = false;
    return std::make_shared<CSimDevice>(std::move(script), std::make_shared<CSteadyClock>());
}
