/*
 * Holds the shared parts of the device links: a real-time wait, a pause that a stop request cuts
 * short, the device's fixed settings and the steady clock. The pause sleeps through the clock it
 * is given, so it also works in virtual time.
 */
#include "acquisition/devicelink.h"

#include <QThread>

#include <chrono>

void CDeviceLink::Wait(int milliseconds)
{
    // A negative value cast to unsigned long would become an enormous sleep.
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void CDeviceLink::SleepUnlessStopped(CLinkClock &clock, int milliseconds) const
{
    constexpr int kSliceMs = 5;
    // The stop flag is read before each slice, so 12 ms runs as 5, 5 and 2 and a stop waits for
    // one slice at most.
    while (milliseconds > 0 && !ReadsStopped()) {
        const int slice = milliseconds < kSliceMs ? milliseconds : kSliceMs;
        clock.SleepMs(slice);
        milliseconds -= slice;
    }
}

DeviceCommState DeviceLineSettings()
{
    DeviceCommState s;
    s.BaudRate = 691188;
    s.fBinary = true;
    s.fParity = false;
    s.fOutxCtsFlow = false;
    s.fOutxDsrFlow = false;
    s.fDtrControl = DTR_CONTROL_DISABLE;
    s.fDsrSensitivity = true;
    s.fTXContinueOnXoff = false;
    s.fOutX = false;
    s.fInX = false;
    s.fErrorChar = false;
    s.fNull = false;
    s.fRtsControl = RTS_CONTROL_DISABLE;
    s.fAbortOnError = false;
    s.XonLim = 0xFFFF;
    s.XoffLim = 0xFFFF;
    s.ByteSize = 8;
    s.Parity = NOPARITY;
    s.StopBits = ONESTOPBIT;
    s.XonChar = 0x11;
    s.XoffChar = 0;
    s.ErrorChar = 0;
    s.EofChar = 0;
    s.EvtChar = 0;
    return s;
}

DeviceCommTimeouts DeviceLinkTimeouts()
{
    DeviceCommTimeouts t;
    t.ReadIntervalTimeout = 100;
    // A read of 10 bytes thus gets 50 x 10 + 50 = 550 ms in all.
    t.ReadTotalTimeoutMultiplier = 50;
    t.ReadTotalTimeoutConstant = 50;
    t.WriteTotalTimeoutMultiplier = 50;
    t.WriteTotalTimeoutConstant = 50;
    return t;
}

int64_t CSteadyClock::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CSteadyClock::SleepMs(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}
