#pragma once
// The measuring device over USB through libftdi1. The calls into libftdi go through CFtdiCalls so that
// tests can record them (CI has no device); the Windows read time-outs the reader relies on are
// emulated here over the byte source of those calls and a clock.
#include "acquisition/devicelink.h"

#include <memory>
#include <string>

// The libftdi calls the link makes, one method per call (results as libftdi returns them: < 0 failure).
class CFtdiCalls {
public:
    virtual ~CFtdiCalls() = default;
    // Finds the first FTDI device whose product description equals `description` and opens it.
    virtual int OpenByDescription(const std::string &description) = 0;
    virtual int SetBaudrate(int baudrate) = 0;
    virtual int SetLineProperty(int bits, int stopBits, int parity) = 0; // ftdi_bits_type, ...
    virtual int SetFlowControl(int flow) = 0;                            // SIO_DISABLE_FLOW_CTRL, ...
    virtual int SetDtrRts(int dtr, int rts) = 0;
    virtual int SetLatencyTimer(int milliseconds) = 0;
    virtual void SetUsbTimeouts(int readMs, int writeMs) = 0;
    virtual int PurgeRx() = 0; // discard what the chip received and the host has not read
    virtual int PurgeTx() = 0; // discard what the host wrote and the chip has not sent
    // Returns the bytes available now (0 when none arrived), or < 0 on a driver failure.
    virtual int ReadData(uint8_t *buffer, int size) = 0;
    virtual int WriteData(const uint8_t *data, int size) = 0;
    virtual void Close() = 0;
};

// The real libftdi1 calls.
std::unique_ptr<CFtdiCalls> CreateLibFtdiCalls();

class CFtdiLink final : public CDeviceLink {
public:
    CFtdiLink(std::unique_ptr<CFtdiCalls> calls, std::shared_ptr<CLinkClock> clock);
    ~CFtdiLink() override;

    bool OpenByDescription(const char *description) override;
    bool SetCommState(const DeviceCommState &state) override;
    bool SetCommTimeouts(const DeviceCommTimeouts &timeouts) override;
    bool Purge(unsigned flags) override;
    bool Write(const void *data, uint32_t count, uint32_t *written) override;
    bool Read(void *buffer, uint32_t count, uint32_t *read) override;
    void Close() override;
    void Wait(int milliseconds) override;

    // The USB latency timer the link asks of the chip: short, so that single bytes are not held back.
    static constexpr int kLatencyMs = 2;

private:
    std::unique_ptr<CFtdiCalls> Calls;
    std::shared_ptr<CLinkClock> Clock;
    DeviceCommTimeouts Timeouts{};
    bool Opened = false;
};

// The USB link of the program: libftdi1 on the steady clock.
std::shared_ptr<CDeviceLink> CreateUsbDeviceLink();
