/*
 * Talks to the measuring device in a fixed sequence: open and greet, poll the contacts until the
 * start, take 256 frames of 256 samples, then ask again for flagged points. Opening runs in the
 * constructor on the caller's thread, the rest in Execute on the reader's own thread. Fail raises
 * either a device error or a silent stop, which Acquire and Execute turn into an error event or a
 * stop packet. Samples go straight into slot 0 of the buffer, whose Filled flag is raised only
 * after a complete run.
 */
#include "acquisition/Uzirareader.h"

#include "acquisition/Uprotoqv05.h"
#include "acquisition/deviceselect.h"
#include "measurement/acquisitionbuffer.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <QMetaObject>

#include <algorithm>
#include <vector>

// ---- events -----------------------------------------------------------------------------------------

void CQueuedReaderEvents::ReaderError(const QString &text)
{
    // The text is captured by value because the call runs later, when the caller's string may be
    // gone.
    QMetaObject::invokeMethod(this, [this, text] { emit readerError(text); }, Qt::QueuedConnection);
}

void CQueuedReaderEvents::ContactMap(const std::array<uint8_t, 256> &map)
{
    // Copied now, since the reader goes on changing its ContactState while the posted call waits.
    const QByteArray bytes(reinterpret_cast<const char *>(map.data()), int(map.size()));
    QMetaObject::invokeMethod(this, [this, bytes] { emit contactMap(bytes); }, Qt::QueuedConnection);
}

void CQueuedReaderEvents::MeasuringDone()
{
    QMetaObject::invokeMethod(this, [this] { emit measuringDone(); }, Qt::QueuedConnection);
}

void CQueuedReaderEvents::StatusText(const QString &text)
{
    QMetaObject::invokeMethod(this, [this, text] { emit statusText(text); }, Qt::QueuedConnection);
}

// ---- reader -----------------------------------------------------------------------------------------

namespace {
const char *const kDeviceDescriptions[] = {"ZIRA KOVA", "TAVO USB Connection", "USB Serial Converter"};

// Events nobody listens to (a reader built without a window).
class CNoEvents final : public IReaderEvents {
public:
    void ReaderError(const QString &) override {}
    void ContactMap(const std::array<uint8_t, 256> &) override {}
    void MeasuringDone() override {}
    void StatusText(const QString &) override {}
};
CNoEvents noEvents;

ReaderConfig SelectedDeviceConfig(IReaderEvents *events, GeneratorValues generator, bool remeasure)
{
    ReaderConfig config;
    config.Link = CreateSelectedDeviceLink();
    config.Events = events;
    config.Generator = generator;
    config.Remeasure = remeasure;
    return config;
}
} // namespace

TZIRAReader::TZIRAReader(IReaderEvents *events, GeneratorValues generator, bool remeasure)
    : TZIRAReader(SelectedDeviceConfig(events, generator, remeasure))
{
}

TZIRAReader::TZIRAReader(const ReaderConfig &config)
    : Config(config), Buffer(config.Buffer ? config.Buffer : &AcquisitionBuffer)
{
    if (!Config.Events)
        Config.Events = &noEvents;
    // Terminate leaves reads stopped on the link, and a shared link may have served an earlier
    // reader.
    Config.Link->ResumeReads();
    try {
        OpenDevice();
        Connected = true;
        start();
    } catch (const EOSError &e) {
        DeliverMessage(MessageKind::Message, e.Text);
    }
}

TZIRAReader::~TZIRAReader()
{
    // Terminate also releases a waiting read, so wait does not hang on it. The link is closed only
    // after the thread has ended.
    if (isRunning()) { // the window stops the thread first; never free a running one
        Terminate();
        wait();
    }
    if (DeviceOpened)
        Config.Link->Close();
    Connected = false;
}

void TZIRAReader::Fail(int textId)
{
    // A stop makes reads return early, which looks like a device failure; the flag tells the two
    // apart. During the constructor nobody can have stopped the reader yet, so there it is the
    // EOSError.
    if (Terminated())
        throw CRunStopped();
    throw EOSError(LoadText(textId));
}

void TZIRAReader::Status(const QString &text)
{
    Config.Events->StatusText(text);
}

void TZIRAReader::SendStop()
{
    const uint8_t stop = 0;
    SendPacket(Config.Link.get(), &stop, 1, 0);
}

void TZIRAReader::OpenDevice()
{
    CDeviceLink *link = Config.Link.get();
    for (const char *description : kDeviceDescriptions)
        if (link->OpenByDescription(description)) {
            // Set before the line is configured, so the destructor closes the link even when a
            // later step fails.
            DeviceOpened = true;
            break;
        }
    if (!DeviceOpened)
        Fail(2400);
    if (!link->SetCommState(DeviceLineSettings()))
        throw EOSError(QStringLiteral("Error FT_W32_SetCommState"));
    if (!link->SetCommTimeouts(DeviceLinkTimeouts()))
        throw EOSError(QStringLiteral("Error FT_W32_SetCommTimeouts"));
    if (!link->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR))
        throw EOSError(QStringLiteral("Error FT_W32_PurgeComm"));

    // Greeting: at most four attempts until the answer names a device type.
    uint32_t got = 0;
    for (int attempt = 0; attempt < 4 && DeviceType == 0; ++attempt) {
        link->Wait(100);
        uint32_t written = 0;
        link->Write(DeviceHello, 4, &written);
        // Zeroed for each attempt. Three bytes name the type; the fourth only has to arrive.
        uint8_t answer[4] = {};
        got = 0;
        if (!link->Read(answer, 4, &got))
            got = 0;
        if (std::equal(answer, answer + 3, DeviceTypePrefixes[0]))
            DeviceType = 1;
        else if (std::equal(answer, answer + 3, DeviceTypePrefixes[1]))
            DeviceType = 2;
        // Discards surplus bytes, which would otherwise be read as the start of the next answer or
        // the version reply.
        link->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    // Type 1 ends the attempts too, but is refused with the same error as no answer.
    if (DeviceType != 2 || got != 4)
        Fail(2401);

    const uint8_t command = CMD_GET_VERSION;
    SendPacket(link, &command, 1, 1);
    uint8_t reply[5] = {};
    if (!ReceivePacket(link, reply, 5) || reply[0] != 1)
        Fail(2404);
    Status(FormatNumberedText(LoadText(2405), {4, QString::fromLatin1(reinterpret_cast<const char *>(reply + 1), 4)}));
}

void TZIRAReader::run()
{
    Execute();
    // Pairs with the acquire load in WaitFor, so it has to stay the last step of the thread's
    // body.
    RunEnded.store(true, std::memory_order_release);
}

// No exception leaves the thread: a device error ends the run with one error event, nothing else. A run
// stopped by the window reports no error, also when the stop cut a read short.
void TZIRAReader::Execute()
{
    if (DeviceType != 2)
        return;
    try {
        try {
            ContactCheck();
        } catch (const CRunStopped &) {
            SendStop();
            return;
        }
        if (!StartRequested)
            return; // stopped during the contact check: the stop packet went out, nothing is reported
        Acquire();
    } catch (const CRunStopped &) {
        // CRunStopped has no base class; without this handler the last catch would report it as an
        // error with empty text.
        SendStop();
    } catch (const EOSError &e) {
        Config.Events->ReaderError(e.Text);
    } catch (const std::exception &e) {
        Config.Events->ReaderError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Config.Events->ReaderError(QString());
    }
}

// Contact check, repeated until the measurement is started: each turn polls the device, which answers
// with a contact map, its button, or an error.
void TZIRAReader::ContactCheck()
{
    CDeviceLink *link = Config.Link.get();
    for (;;) {
        if (Terminated()) {
            SendStop();
            return;
        }
        Status(LoadText(600));
        const uint8_t command = CMD_CHECK_CONTACTS;
        SendPacket(link, &command, 1, 1);
        uint8_t ack = 0;
        if (!ReceivePacket(link, &ack, 1) || ack != 1)
            Fail(2408);

        // Counts polls in a row that brought neither salt nor code. With a limit of 25, one byte
        // after 24 silent polls starts the count again.
        int silentPolls = 0;
        while (!Terminated()) {
            // Once the start is requested the poll turns to 0, but the loop still waits for
            // CMD_BUTTON, so the window's START and the device's button leave by the same path.
            const uint8_t poll = StartRequested ? 0 : 1;
            SendPacket(link, &poll, 1, 0);
            uint8_t salt = 0, code = 0;
            uint32_t gotSalt = 0, gotCode = 0;
            if (!link->Read(&salt, 1, &gotSalt))
                gotSalt = 0;
            if (!link->Read(&code, 1, &gotCode))
                gotCode = 0;
            if (gotSalt == 0 && gotCode == 0) {
                // A device that has stopped answering would keep the check going for ever.
                if (++silentPolls >= Config.SilentPollLimit)
                    Fail(2408);
                continue;
            }
            silentPolls = 0;
            code = UnscrambleByte(code, salt, 0);
            // Positions run on through the message: the code is at 0, the body starts at 1. The
            // sum includes the salt and wraps at 256.
            uint8_t sum = static_cast<uint8_t>(salt + code);
            auto readAt = [&](int position) {
                uint8_t byte = 0;
                uint32_t got = 0;
                if (!link->Read(&byte, 1, &got) || got != 1)
                    byte = 0;
                return UnscrambleByte(byte, salt, position);
            };
            if (code == CMD_BUTTON) {
                if (readAt(1) != sum)
                    Fail(2422);
                StartRequested = true;
                break;
            }
            if (code == CMD_CONTACTS_STATE) {
                for (int i = 0; i < 256; ++i) {
                    const uint8_t b = readAt(i + 1);
                    sum = static_cast<uint8_t>(sum + b);
                    // 0x06 has the bit set and gives 0, 0x03 gives 1. The map is reported only
                    // after the sum has matched.
                    ContactState[size_t(i)] = (b & kPoorContactBit) ? 0 : 1;
                }
                if (readAt(257) != sum)
                    Fail(2423);
                Config.Events->ContactMap(ContactState);
            } else if (code == CMD_ERROR) {
                Fail(readAt(1) == sum ? 2411 : 2424);
            }
            // any other code: nothing more of that message is read
        }
        // A stop that arrives together with the start is left to Acquire. Without a start, the
        // check at the top of the loop sends the stop packet.
        if (StartRequested)
            return;
    }
}

// A frame comes as two messages of 128 samples, so j = 5 of half 1 is sample 133. The caller's
// poor counts across both halves.
void TZIRAReader::ReadSampleMessage(int frame, int half, int &poor)
{
    CDeviceLink *link = Config.Link.get();
    const bool second = half == 1;
    uint8_t salt = 0;
    uint32_t got = 0;
    if (!link->Read(&salt, 1, &got))
        Fail(second ? 2426 : 2425);
    int16_t *samples = &Buffer->Slots[0][frame][half * 128];
    auto *data = reinterpret_cast<uint8_t *>(samples);
    got = 0;
    if (!link->Read(data, kSampleMessageDataBytes, &got) || got < uint32_t(kSampleMessageDataBytes))
        Fail(second ? 2416 : 2413);
    uint8_t sumWire = 0;
    if (!link->Read(&sumWire, 1, &got))
        Fail(second ? 2417 : 2414);

    // Decodes in place in the buffer, before the sum is checked. After a bad sum Filled[0] is
    // still false, so the samples do not count as a finished run.
    const uint8_t sum = DecodeSampleBytes(salt, data);
    for (int j = 0; j < 128; ++j) {
        const uint16_t value = static_cast<uint16_t>(data[2 * j] | (data[2 * j + 1] << 8));
        samples[j] = static_cast<int16_t>(value); // the same bytes, independent of the host's byte order
        uint8_t &state = ContactState[size_t(half * 128 + j)];
        if (value == kPoorContactValue) {
            // Poor is final for the run: a good or re-measure value in a later frame does not lift
            // a 0 again.
            state = 0;
            ++poor;
        } else if (value == kRemeasureValue && state != 0) {
            state = 2;
        }
    }
    if (DecodeSampleSum(salt, sumWire) != sum)
        Fail(second ? 2418 : 2415);
    // Repeating the sum accepts the message. After a stop its complement goes out, for example
    // 0xC5 for 0x3A, which can never equal the sum.
    const uint8_t answer = Terminated() ? static_cast<uint8_t>(~sum) : sum;
    SendPacket(link, &answer, 1, 0);
}

void TZIRAReader::Acquire()
{
    CDeviceLink *link = Config.Link.get();
    const uint8_t command = CMD_MEASURE;
    SendPacket(link, &command, 1, 1);
    uint8_t ack = 0;
    if (!ReceivePacket(link, &ack, 1) || ack != 1)
        Fail(2412);
    ContactState.fill(1);
    Buffer->Filled[0] = false;

    bool complete = true;
    // Caught here and not left to Execute, so that a stopped acquisition still ends with
    // MeasuringDone.
    try {
        AcquireFrames(complete);
    } catch (const CRunStopped &) {
        complete = false; // the stop cut a read short: the run ends as a stopped one
    }

    Status(LoadText(2421));
    // The stop is tested before complete, because Remeasure returns early on a stop without
    // clearing it. MeasuringDone follows either way, so Filled[0] tells a whole run from a stopped
    // one.
    if (Terminated())
        SendStop();
    else if (complete)
        Buffer->Filled[0] = true;
    Config.Events->MeasuringDone();
}

void TZIRAReader::AcquireFrames(bool &complete)
{
    for (int frame = 0; frame < 256; ++frame) {
        if (Terminated()) {
            complete = false;
            break;
        }
        int poor = 0;
        ReadSampleMessage(frame, 0, poor);
        if (Terminated()) {
            complete = false;
            break;
        }
        ReadSampleMessage(frame, 1, poor);
        if (Terminated()) {
            complete = false;
            break;
        }
        // The limit is half of the frame's 256 samples: 128 poor ones pass, 129 end the run.
        // Execute sends nothing after a device error, hence the stop packet here.
        if (poor > 128) {
            SendStop();
            Fail(2419);
        }
        // Percent and one decimal in integer arithmetic: frame 200 gives 78 and 781 % 10 = 1, the
        // last frame gives 99 and 6.
        Status(FormatNumberedText(LoadText(2406), {frame * 100 / 256, (frame * 1000 / 256) % 10}));
        Config.Events->ContactMap(ContactState);
    }

    if (complete && Config.Remeasure)
        Remeasure();
}

// Two passes over the slot: each point the device flagged for measuring again is asked for anew with
// the generator values of measurement 1; the second pass meets only points flagged again.
void TZIRAReader::Remeasure()
{
    CDeviceLink *link = Config.Link.get();
    int counter = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int frame = 0; frame < 256; ++frame)
            for (int sample = 0; sample < 256; ++sample) {
                if (Terminated())
                    return;
                int16_t &value = Buffer->Slots[0][frame][sample];
                // Slots are signed and hold 0x8001 as -32767; without the cast the comparison
                // would be with 32769 and never match.
                if (value != static_cast<int16_t>(kRemeasureValue))
                    continue;
                ++counter;
                Status(FormatNumberedText(LoadText(2430), {counter}));
                const uint8_t command[6] = {CMD_CALIBRATE_POINT, uint8_t(frame), uint8_t(sample),
                                            Config.Generator.Periods, Config.Generator.Frequency,
                                            Config.Generator.Current};
                SendPacket(link, command, 6, 1);
                uint8_t reply[3] = {};
                if (!ReceivePacket(link, reply, 3) || reply[0] != 1)
                    Fail(2431);
                // Low byte first: 0x34, 0x12 becomes 0x1234. A point still flagged after the
                // second pass keeps the flag value.
                value = static_cast<int16_t>(reply[1] | (reply[2] << 8));
            }
}
