#include "acquisition/ftdilink.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace {

class CLibFtdiCalls final : public CFtdiCalls {
public:
    CLibFtdiCalls() : Context(ftdi_new()) {}
    ~CLibFtdiCalls() override
    {
        Close();
        if (Context)
            ftdi_free(Context);
    }

    int OpenByDescription(const std::string &description) override
    {
        if (!Context)
            return -1;
        ftdi_device_list *list = nullptr;
        // Vendor and product 0: every device with one of FTDI's own identifiers.
        if (ftdi_usb_find_all(Context, &list, 0, 0) < 0)
            return -1;
        int result = -3;
        for (ftdi_device_list *item = list; item; item = item->next) {
            char product[128] = {};
            if (ftdi_usb_get_strings(Context, item->dev, nullptr, 0, product, sizeof product, nullptr, 0) < 0)
                continue;
            if (description == product) {
                result = ftdi_usb_open_dev(Context, item->dev);
                if (result == 0)
                    Open = true;
                break;
            }
        }
        ftdi_list_free(&list);
        return result;
    }
    int SetBaudrate(int baudrate) override { return ftdi_set_baudrate(Context, baudrate); }
    int SetLineProperty(int bits, int stopBits, int parity) override
    {
        return ftdi_set_line_property(Context, static_cast<ftdi_bits_type>(bits), static_cast<ftdi_stopbits_type>(stopBits),
                                      static_cast<ftdi_parity_type>(parity));
    }
    int SetFlowControl(int flow) override { return ftdi_setflowctrl(Context, flow); }
    int SetDtrRts(int dtr, int rts) override { return ftdi_setdtr_rts(Context, dtr, rts); }
    int SetLatencyTimer(int milliseconds) override
    {
        return ftdi_set_latency_timer(Context, static_cast<unsigned char>(milliseconds));
    }
    void SetUsbTimeouts(int readMs, int writeMs) override
    {
        Context->usb_read_timeout = readMs;
        Context->usb_write_timeout = writeMs;
    }
    int PurgeRx() override { return ftdi_tciflush(Context); }
    int PurgeTx() override { return ftdi_tcoflush(Context); }
    int ReadData(uint8_t *buffer, int size) override { return ftdi_read_data(Context, buffer, size); }
    int WriteData(const uint8_t *data, int size) override { return ftdi_write_data(Context, data, size); }
    void Close() override
    {
        if (Open)
            ftdi_usb_close(Context);
        Open = false;
    }

private:
    ftdi_context *Context;
    bool Open = false;
};

} // namespace

std::unique_ptr<CFtdiCalls> CreateLibFtdiCalls()
{
    return std::make_unique<CLibFtdiCalls>();
}

CFtdiLink::CFtdiLink(std::unique_ptr<CFtdiCalls> calls, std::shared_ptr<CLinkClock> clock)
    : Calls(std::move(calls)), Clock(std::move(clock))
{
}

CFtdiLink::~CFtdiLink()
{
    Close();
}

bool CFtdiLink::OpenByDescription(const char *description)
{
    if (Opened)
        return false;
    Opened = Calls->OpenByDescription(description) == 0;
    return Opened;
}

bool CFtdiLink::SetCommState(const DeviceCommState &state)
{
    if (!Opened)
        return false;
    // libftdi picks the divisor nearest to the rate asked for (691,188 baud gives the chip's nearest).
    if (Calls->SetBaudrate(static_cast<int>(state.BaudRate)) < 0)
        return false;
    const int bits = state.ByteSize == 7 ? BITS_7 : BITS_8;
    const int stop = state.StopBits == 2 ? STOP_BIT_2 : state.StopBits == 1 ? STOP_BIT_15 : STOP_BIT_1;
    const int parity = state.Parity == 1 ? ODD : state.Parity == 2 ? EVEN : state.Parity == 3 ? MARK
                     : state.Parity == 4 ? SPACE : NONE;
    if (Calls->SetLineProperty(bits, stop, parity) < 0)
        return false;
    int flow = SIO_DISABLE_FLOW_CTRL;
    if (state.fOutxCtsFlow || state.fRtsControl == 2)
        flow = SIO_RTS_CTS_HS;
    else if (state.fOutxDsrFlow || state.fDtrControl == 2)
        flow = SIO_DTR_DSR_HS;
    else if (state.fOutX || state.fInX)
        flow = SIO_XON_XOFF_HS;
    if (Calls->SetFlowControl(flow) < 0)
        return false;
    if (Calls->SetDtrRts(state.fDtrControl == 1 ? 1 : 0, state.fRtsControl == 1 ? 1 : 0) < 0)
        return false;
    return Calls->SetLatencyTimer(kLatencyMs) >= 0;
}

bool CFtdiLink::SetCommTimeouts(const DeviceCommTimeouts &timeouts)
{
    if (!Opened)
        return false;
    Timeouts = timeouts;
    // One USB transfer never waits longer than the pause allowed between two bytes; the total time-out
    // of a read is kept by Read itself. A write is given the time of a full USB packet.
    const int readMs = timeouts.ReadIntervalTimeout ? static_cast<int>(timeouts.ReadIntervalTimeout) : 100;
    const int writeMs = static_cast<int>(timeouts.WriteTotalTimeoutMultiplier * 64 + timeouts.WriteTotalTimeoutConstant);
    Calls->SetUsbTimeouts(readMs, writeMs > 0 ? writeMs : 5000);
    return true;
}

bool CFtdiLink::Purge(unsigned flags)
{
    if (!Opened)
        return false;
    bool ok = true;
    if (flags & PURGE_TXCLEAR)
        ok = Calls->PurgeTx() >= 0 && ok;
    if (flags & PURGE_RXCLEAR)
        ok = Calls->PurgeRx() >= 0 && ok;
    return ok;
}

bool CFtdiLink::Write(const void *data, uint32_t count, uint32_t *written)
{
    *written = 0;
    if (!Opened)
        return false;
    const int result = Calls->WriteData(static_cast<const uint8_t *>(data), static_cast<int>(count));
    if (result < 0)
        return false;
    *written = static_cast<uint32_t>(result);
    return true;
}

// A read returns when `count` bytes arrived, when the total time-out (multiplier x count + constant)
// passed since the call, or when more than the interval time-out passed after the last byte that came.
// A time-out is a successful short read; only a driver failure fails the call. Once reads are stopped,
// a read returns what has arrived without waiting.
bool CFtdiLink::Read(void *buffer, uint32_t count, uint32_t *read)
{
    *read = 0;
    if (!Opened)
        return false;
    auto *out = static_cast<uint8_t *>(buffer);
    const int64_t start = Clock->NowMs();
    const int64_t total = static_cast<int64_t>(Timeouts.ReadTotalTimeoutMultiplier) * count + Timeouts.ReadTotalTimeoutConstant;
    const int64_t interval = Timeouts.ReadIntervalTimeout;
    int64_t lastByte = start;
    uint32_t got = 0;
    while (got < count) {
        const int n = Calls->ReadData(out + got, static_cast<int>(count - got));
        if (n < 0) {
            *read = got;
            return false;
        }
        const int64_t now = Clock->NowMs();
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            lastByte = now;
            continue;
        }
        if (ReadsStopped())
            break; // the reader is stopping: no waiting for a device that may not answer
        if (total > 0 && now - start >= total)
            break;
        if (interval > 0 && got > 0 && now - lastByte > interval)
            break;
        if (total == 0 && interval == 0)
            break; // no time-outs set: return what is there
        Clock->SleepMs(1);
    }
    *read = got;
    return true;
}

void CFtdiLink::Close()
{
    if (Opened)
        Calls->Close();
    Opened = false;
}

void CFtdiLink::Wait(int milliseconds)
{
    Clock->SleepMs(milliseconds);
}

std::shared_ptr<CDeviceLink> CreateUsbDeviceLink()
{
    return std::make_shared<CFtdiLink>(CreateLibFtdiCalls(), std::make_shared<CSteadyClock>());
}
