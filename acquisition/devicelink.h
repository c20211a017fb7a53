#pragma once
// The link to the measuring device: the seven operations the reader needs of a serial device driver
// (open by description, communication state, time-outs, purge, write, read, close). Two implementations:
// CFtdiLink (the USB device through libftdi1) and CSimDevice (a simulated device for tests and
// demonstrations, selected only by an explicit command-line option).
#include <atomic>
#include <cstdint>

// Serial line settings in the layout of the Windows device control block the driver expects.
struct DeviceCommState {
    uint32_t BaudRate = 0;
    bool fBinary = true;
    bool fParity = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    int fDtrControl = 0; // 0 = disabled, 1 = enabled, 2 = handshake
    bool fDsrSensitivity = false;
    bool fTXContinueOnXoff = false;
    bool fOutX = false;
    bool fInX = false;
    bool fErrorChar = false;
    bool fNull = false;
    int fRtsControl = 0; // 0 = disabled, 1 = enabled, 2 = handshake, 3 = toggle
    bool fAbortOnError = false;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 = none, 1 = odd, 2 = even, 3 = mark, 4 = space
    uint8_t StopBits = 0; // 0 = one, 1 = one and a half, 2 = two
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

inline constexpr int DTR_CONTROL_DISABLE = 0;
inline constexpr int RTS_CONTROL_DISABLE = 0;
inline constexpr uint8_t NOPARITY = 0;
inline constexpr uint8_t ONESTOPBIT = 0;

// Read and write time-outs in milliseconds, Windows semantics: a read of n bytes returns when n bytes
// arrived, when ReadTotalTimeoutMultiplier x n + ReadTotalTimeoutConstant passed, or when more than
// ReadIntervalTimeout passed between two bytes; a time-out is a successful short read.
struct DeviceCommTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr unsigned PURGE_TXCLEAR = 0x0004;
inline constexpr unsigned PURGE_RXCLEAR = 0x0008;

class CLinkClock;

class CDeviceLink {
public:
    virtual ~CDeviceLink() = default;
    // Opens the device whose product description equals `description`; false when there is none.
    virtual bool OpenByDescription(const char *description) = 0;
    virtual bool SetCommState(const DeviceCommState &state) = 0;
    virtual bool SetCommTimeouts(const DeviceCommTimeouts &timeouts) = 0;
    virtual bool Purge(unsigned flags) = 0;
    // True when the driver accepted the call; *written / *read tell how many bytes moved.
    virtual bool Write(const void *data, uint32_t count, uint32_t *written) = 0;
    virtual bool Read(void *buffer, uint32_t count, uint32_t *read) = 0;
    virtual void Close() = 0;
    // Waits the given time on the link's clock (the simulated device's clock is virtual in tests).
    virtual void Wait(int milliseconds);

    // Cuts reads short: from now on a read returns at once with the bytes already there, as if its
    // time-outs had passed, instead of waiting for a device that may have stopped answering. Writes
    // still go out (the stop packet). Safe from any thread; the reader calls it when told to stop.
    void StopReads() { ReadsStopped_.store(true); }
    // Reads wait for their time-outs again (a reader that opens the link starts with this).
    void ResumeReads() { ReadsStopped_.store(false); }
    bool ReadsStopped() const { return ReadsStopped_.load(); }

protected:
    // Sleeps `milliseconds` on `clock` in short slices, returning early once reads are stopped.
    void SleepUnlessStopped(CLinkClock &clock, int milliseconds) const;

private:
    std::atomic<bool> ReadsStopped_{false};
};

// The line settings of the measuring device: 691,188 baud, 8N1, binary, no flow control, DTR/RTS off.
DeviceCommState DeviceLineSettings();
// The read and write time-outs of the measuring device (100 ms between bytes, 50 ms + 50 ms per byte).
DeviceCommTimeouts DeviceLinkTimeouts();

// Milliseconds for the links' time-outs: a steady clock in the program, a virtual one in tests.
class CLinkClock {
public:
    virtual ~CLinkClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int milliseconds) = 0;
};

class CSteadyClock final : public CLinkClock {
public:
    int64_t NowMs() override;
    void SleepMs(int milliseconds) override;
};

// Time that passes only when someone sleeps: sleeping advances it at once.
class CVirtualClock final : public CLinkClock {
public:
    int64_t NowMs() override { return Now.load(); }
    void SleepMs(int milliseconds) override
    {
        if (milliseconds > 0)
            Now += milliseconds;
    }
    std::atomic<int64_t> Now{0};
};
