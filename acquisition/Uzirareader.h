#pragma once
// The device reader: a thread object that owns the link to the measuring device for one examination.
// Its constructor opens, configures and greets the device and reads its program version; its thread
// then runs the contact check until the measurement is started, acquires the 256 frames into the
// first slot of the acquisition buffer and measures again the points the device asked for.
// It reports to the contact-test window only through IReaderEvents, whose calls never wait for the
// window (CQueuedReaderEvents posts them to the window's thread).
#include "acquisition/devicelink.h"
#include "settings/texthelpers.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>

struct CAcquisitionBuffer;

// What the reader tells the contact-test window. Called on the reader's thread; an implementation
// must return at once (post, queue), never wait for the window's thread.
class IReaderEvents {
public:
    virtual ~IReaderEvents() = default;
    virtual void ReaderError(const QString &text) = 0;               // the run ended with this error
    virtual void ContactMap(const std::array<uint8_t, 256> &map) = 0; // 1 good, 0 poor, 2 re-measured
    virtual void MeasuringDone() = 0;                                // the run ended without error
    virtual void StatusText(const QString &text) = 0;                // text for the window's status line
};

// Turns the reader's events into Qt signals emitted on this object's thread (the window's thread).
// Connect the window to the signals; the reader's calls only post.
class CQueuedReaderEvents : public QObject, public IReaderEvents {
    Q_OBJECT
public:
    explicit CQueuedReaderEvents(QObject *parent = nullptr) : QObject(parent) {}
    void ReaderError(const QString &text) override;
    void ContactMap(const std::array<uint8_t, 256> &map) override;
    void MeasuringDone() override;
    void StatusText(const QString &text) override;
signals:
    void readerError(const QString &text);
    void contactMap(const QByteArray &map);
    void measuringDone();
    void statusText(const QString &text);
};

// The generator values of measurement 1, sent with every re-measure command.
struct GeneratorValues {
    uint8_t Periods = 0;
    uint8_t Frequency = 0;
    uint8_t Current = 0;
};

struct ReaderConfig {
    std::shared_ptr<CDeviceLink> Link;   // the device (USB or simulated); required
    IReaderEvents *Events = nullptr;     // must outlive the reader (nullptr: nobody listens)
    GeneratorValues Generator;
    bool Remeasure = true;               // the re-measure passes after the acquisition (the capture
                                         // program's reader runs without them)
    CAcquisitionBuffer *Buffer = nullptr; // nullptr: the program's AcquisitionBuffer
    // Contact-check polls in a row to which the device sent nothing at all before the reader gives up.
    int SilentPollLimit = 25;
};

class TZIRAReader : public QThread {
    Q_OBJECT
public:
    // Opens and greets the device; on success `Connected` is set and the thread runs. Never fails
    // outward: an error is delivered as a message and leaves `Connected` false.
    explicit TZIRAReader(const ReaderConfig &config);
    // The device the program was started with (USB, or the simulated device when asked for); remeasure
    // as ReaderConfig::Remeasure.
    TZIRAReader(IReaderEvents *events, GeneratorValues generator, bool remeasure = true);
    ~TZIRAReader() override;

    // Asks the thread to stop; it ends at its next check (see the run for what it still sends). A read
    // waiting for the device returns at once, so the thread ends soon also when the device has stopped
    // answering; what such a cut-short read brings is no device error.
    void Terminate()
    {
        TerminatedFlag = true;
        if (Config.Link)
            Config.Link->StopReads();
    }
    bool Terminated() const { return TerminatedFlag.load(); }
    // Waits for the thread's end; afterwards everything the thread wrote is visible to the caller.
    void WaitFor()
    {
        wait();
        (void)RunEnded.load(std::memory_order_acquire);
    }

    // Written by the contact-test window's START; also set by the device's button message.
    std::atomic<bool> StartRequested{false};
    std::atomic<bool> Connected{false};
    int DeviceType = 0;
    // Contact states of the run; read them through ContactMap events or after the thread ended.
    std::array<uint8_t, 256> ContactState{};

    // The body of the thread (public for the tests that drive it without a thread).
    void Execute();

protected:
    void run() override;

private:
    void OpenDevice();
    void ContactCheck();
    void Acquire();
    void AcquireFrames(bool &complete);
    void ReadSampleMessage(int frame, int half, int &poor);
    void Remeasure();
    void SendStop();
    void Status(const QString &text);
    // Ends the run with the error `textId`, or, once the thread was told to stop, as a stopped run.
    [[noreturn]] void Fail(int textId);
    struct CRunStopped {}; // thrown by Fail after the stop: the failure is the stop's, not the device's

    ReaderConfig Config;
    CAcquisitionBuffer *Buffer;
    bool DeviceOpened = false;
    std::atomic<bool> TerminatedFlag{false};
    std::atomic<bool> RunEnded{false};
};

