#pragma once
// The program's USB link on the steady clock (its real read time-outs) over a simulated device that can
// stop answering at a chosen byte: the libftdi calls are answered by a CSimDevice, and once the host
// has read StallAfter bytes nothing more arrives.
#include "acquisition/ftdilink.h"
#include "acquisition/simdevice.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

class CStallingFtdiCalls final : public CFtdiCalls {
public:
    explicit CStallingFtdiCalls(std::shared_ptr<CSimDevice> sim) : Sim(std::move(sim)) {}

    int OpenByDescription(const std::string &description) override
    {
        return Sim->OpenByDescription(description.c_str()) ? 0 : -3;
    }
    int SetBaudrate(int) override { return 0; }
    int SetLineProperty(int, int, int) override { return 0; }
    int SetFlowControl(int) override { return 0; }
    int SetDtrRts(int, int) override { return 0; }
    int SetLatencyTimer(int) override { return 0; }
    void SetUsbTimeouts(int, int) override {}
    int PurgeRx() override { return Sim->Purge(PURGE_RXCLEAR) ? 0 : -1; }
    int PurgeTx() override { return Sim->Purge(PURGE_TXCLEAR) ? 0 : -1; }
    int ReadData(uint8_t *buffer, int size) override
    {
        const int64_t left = StallAfter.load() - Delivered.load();
        if (left <= 0) {
            Stalled = true;
            return 0;
        }
        uint32_t got = 0;
        // The device's own time-outs stay zero: it hands over what it has and never waits.
        if (!Sim->Read(buffer, uint32_t(std::min<int64_t>(size, left)), &got))
            return -1;
        if (got == 0 && size > 0)
            Stalled = true; // the device answers at once when it answers at all
        Delivered += got;
        return int(got);
    }
    int WriteData(const uint8_t *data, int size) override
    {
        uint32_t written = 0;
        return Sim->Write(data, uint32_t(size), &written) ? int(written) : -1;
    }
    void Close() override { Sim->Close(); }

    std::shared_ptr<CSimDevice> Sim;
    // The bytes the host may still get in all; once they are read the device is silent.
    std::atomic<int64_t> StallAfter{std::numeric_limits<int64_t>::max()};
    std::atomic<int64_t> Delivered{0};
    // Set when a read found the device silent (cut off here or by the device's own silence).
    std::atomic<bool> Stalled{false};
};

// The link's clock in the stop tests. The steady clock until the test holds it (once the device went silent);
// then still, so that the stalled read waits without its time-outs running out however late a loaded machine
// lets the test press the stop; from the stop on (the link's reads stopped) it is time that passes only when
// the link sleeps, at once. What the link waited after the stop (MsAfterStop) is thus counted on its own clock,
// which no load stretches: a stop that ends the read at once costs nothing, one that lets the read run out its
// time-outs costs them all. A stop that never reaches the link lets the clock go on again after a minute.
class CStopClock final : public CLinkClock {
public:
    int64_t NowMs() override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Advance();
        return Now;
    }
    void SleepMs(int milliseconds) override
    {
        Mode mode;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Advance();
            mode = State;
            if (mode == Mode::AfterStop && milliseconds > 0)
                Now += milliseconds;
        }
        if (mode == Mode::Steady)
            Steady.SleepMs(milliseconds);
        else if (mode == Mode::Held)
            QThread::msleep(1);
    }
    // Stops the clock until the link's reads are stopped.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Advance();
        State = Mode::Held;
        HeldAt = Now;
        HeldSince = Steady.NowMs();
    }
    // The link's milliseconds since its reads were stopped; -1 when they were not stopped while it was held.
    int64_t MsAfterStop()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Advance();
        return State == Mode::AfterStop ? Now - HeldAt : -1;
    }
    const CDeviceLink *Link = nullptr;

private:
    enum class Mode { Steady, Held, AfterStop };
    void Advance()
    {
        if (State == Mode::Steady)
            Now = Steady.NowMs();
        else if (State == Mode::Held && Link && Link->ReadsStopped())
            State = Mode::AfterStop;
        else if (State == Mode::Held && Steady.NowMs() - HeldSince > 60000)
            State = Mode::Steady;
    }
    std::mutex Mutex;
    CSteadyClock Steady;
    Mode State = Mode::Steady;
    int64_t Now = Steady.NowMs(), HeldAt = 0, HeldSince = 0;
};

// A simulated device (on a virtual clock of its own: it answers at once) behind the USB link on the
// steady clock, or on the stop tests' clock once held (CStopClock). Stall inside a contact map: StallInsideContactMap(n, k) cuts map n after k of its bytes.
// Cut early in the map (k = 40: over 20 s of time-outs left), so that a loaded machine that wakes the test
// late still presses CANCEL long before the reader's own time-outs could end the read.
struct StallingDevice {
    explicit StallingDevice(SimScript script, SimFault fault = {})
    {
        if (!script.Source)
            script.Source = BuiltinRawMatrix;
        script.KeepTranscript = false;
        Sim = std::make_shared<CSimDevice>(std::move(script), std::make_shared<CVirtualClock>(), fault);
        auto calls = std::make_unique<CStallingFtdiCalls>(Sim);
        Calls = calls.get();
        Clock = std::make_shared<CStopClock>();
        Link = std::make_shared<CFtdiLink>(std::move(calls), Clock);
        Clock->Link = Link.get();
    }
    void StallInsideContactMap(int map, int bytes)
    {
        CStallingFtdiCalls *calls = Calls;
        Sim->OnContactMapSent = [calls, map, bytes](int sent) {
            if (sent == map) // the map's bytes wait for the host; everything before them was read
                calls->StallAfter = calls->Delivered.load() + bytes;
        };
    }
    std::shared_ptr<CSimDevice> Sim;
    CStallingFtdiCalls *Calls = nullptr;
    std::shared_ptr<CStopClock> Clock;
    std::shared_ptr<CFtdiLink> Link;
};

// Waits (up to 20 s) until the host's reads find the device silent, then holds the link's clock and waits a
// little longer, so that the reader sits in a read that waits for its time-outs. False when the device never
// went silent.
inline bool WaitForStall(StallingDevice &device)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!device.Calls->Stalled.load()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QThread::msleep(5);
    }
    device.Clock->Hold();
    QThread::msleep(150);
    return true;
}

// A stop that ends the reader "at once", on the link's clock after the stop (CStopClock::MsAfterStop): well
// under the seconds a stalled read would keep it (a map or a sample message cut short waits about 100 ms for
// every byte that does not come).
inline constexpr int64_t kPromptStopMs = 2000;
