// The contact-test window over the reader's events: the contact map, the poor-contact text, the sounds,
// START, the end of the run and reader errors (also racing CANCEL).
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/sound.h"
#include "settings/ALControls.h"
#include "settings/oserror.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "stalling_link.h"
#include "measurement/acquisitionbuffer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

struct FakeReaderState {
    IReaderEvents *Events = nullptr;
    bool Connected = true;
    int Starts = 0;
    int Stops = 0;
};

class FakeReader final : public IContactReader {
public:
    explicit FakeReader(std::shared_ptr<FakeReaderState> s) : S(std::move(s)) {}
    bool IsConnected() const override { return S->Connected; }
    void RequestStart() override { ++S->Starts; }
    void Stop() override { ++S->Stops; }
    std::shared_ptr<FakeReaderState> S;
};

class RecordingSound final : public ISoundPlayer {
public:
    void PlayFile(const QString &path) override { Calls << "file:" + path; }
    void PlayWave(const QString &name) override
    {
        BuiltInWave(name); // an unknown name fails as the real player does
        Calls << "wave:" + name;
    }
    void Purge() override { Calls << "purge"; }
    QStringList Calls;
};

struct SoundSettings {
    CProgramSettings &s = *ProgramSettings;
    bool good = s.SoundGoodContact, end = s.SoundEndOfMeasurement;
    int percent = s.GoodContactsPercent;
    QString goodFile = s.AudioFileGoodContacts, endFile = s.AudioFileEndOfMeasurement;
    ~SoundSettings()
    {
        s.SoundGoodContact = good, s.SoundEndOfMeasurement = end, s.GoodContactsPercent = percent;
        s.AudioFileGoodContacts = goodFile, s.AudioFileEndOfMeasurement = endFile;
    }
};

std::array<uint8_t, 256> Map(int good, int poor)
{
    std::array<uint8_t, 256> m{};
    m.fill(2);
    for (int e = 0; e < good; ++e)
        m[size_t(e)] = 1;
    for (int e = good; e < good + poor; ++e)
        m[size_t(e)] = 0;
    return m;
}

struct Window {
    std::shared_ptr<FakeReaderState> Reader = std::make_shared<FakeReaderState>();
    RecordingSound Sound;
    std::unique_ptr<TfmTestContact> Form;
    Window()
    {
        auto state = Reader;
        Form = std::make_unique<TfmTestContact>(
            [state](IReaderEvents *events) {
                state->Events = events;
                return std::make_unique<FakeReader>(state);
            },
            &Sound);
    }
    // Sends from another thread, as the reader does, then lets the window's queue run.
    template <class F> void FromReaderThread(F f)
    {
        std::thread t([&] { f(*Reader->Events); });
        t.join();
    }
};

constexpr QRgb kRed = 0xFFFF0000, kLime = 0xFF00FF00;

} // namespace

TEST(ContactMap, PoorCountTextAndDots)
{
    SoundSettings keep;
    ProgramSettings->SoundGoodContact = false;
    Window w;
    EXPECT_EQ(w.Form->lStatus->text(), "Waiting ...");
    EXPECT_EQ(w.Form->ContactColor(0), kRed);
    struct Case {
        int poor;
        const char *text;
    };
    for (const Case &c : {Case{102, "Poor contacts  102 (39%)"}, Case{103, "Poor contacts  103 (40%)"},
                          Case{0, "Poor contacts  0 (0%)"}, Case{256, "Poor contacts  256 (100%)"}}) {
        w.Form->ShowContactMap(Map(256 - c.poor, c.poor));
        EXPECT_EQ(w.Form->lBadContactCount->text(), c.text);
        EXPECT_EQ(w.Form->PoorContactCount, c.poor);
    }
    // Good dots turn lime, poor ones red; state 2 leaves the dot as it was and counts as neither.
    w.Form->ShowContactMap(Map(256, 0));
    auto map = Map(256, 0);
    map[5] = 2;
    map[6] = 0;
    w.Form->ShowContactMap(map);
    EXPECT_EQ(w.Form->ContactColor(5), kLime);
    EXPECT_EQ(w.Form->ContactColor(6), kRed);
    EXPECT_EQ(w.Form->ContactColor(255), kLime);
    EXPECT_EQ(w.Form->PoorContactCount, 1);
    // The dots lie on the electrode grid: electrode 0 in row 0 column 6, electrode 255 in row 17 column 11.
    EXPECT_EQ(TContactDisc::DotPosition(0), QPoint(67 + 16 * 6, 78));
    EXPECT_EQ(TContactDisc::DotPosition(255), QPoint(67 + 16 * 11, 78 + 16 * 17));
}

TEST(ContactMap, GoodContactSoundOnceAtTheThresholdAndPurgedBelowIt)
{
    SoundSettings keep;
    ProgramSettings->SoundGoodContact = true;
    ProgramSettings->GoodContactsPercent = 50; // 128 electrodes
    ProgramSettings->AudioFileGoodContacts.clear();
    Window w;
    const QStringList start = {"wave:IDC_START_WAV"};
    w.Form->ShowContactMap(Map(127, 0));
    EXPECT_TRUE(w.Sound.Calls.isEmpty());
    w.Form->ShowContactMap(Map(128, 0));
    EXPECT_EQ(w.Sound.Calls, start);
    w.Form->ShowContactMap(Map(200, 0));
    EXPECT_EQ(w.Sound.Calls, start); // once
    w.Form->ShowContactMap(Map(100, 50));
    EXPECT_EQ(w.Sound.Calls, QStringList({"wave:IDC_START_WAV", "purge"}));
    w.Form->ShowContactMap(Map(100, 50));
    EXPECT_EQ(w.Sound.Calls.size(), 2); // purged once
    ProgramSettings->AudioFileGoodContacts = "/sounds/ready.mp3";
    w.Form->ShowContactMap(Map(130, 0));
    EXPECT_EQ(w.Sound.Calls.last(), "file:/sounds/ready.mp3");

    // Sounds off: nothing plays, but the flag still follows the threshold.
    ProgramSettings->SoundGoodContact = false;
    ProgramSettings->GoodContactsPercent = 100;
    w.Sound.Calls.clear();
    w.Form->ShowContactMap(Map(255, 1));
    EXPECT_FALSE(w.Form->StartSoundPlaying);
    EXPECT_EQ(w.Sound.Calls, QStringList({"purge"}));
    w.Form->ShowContactMap(Map(256, 0));
    EXPECT_TRUE(w.Form->StartSoundPlaying);
    EXPECT_EQ(w.Sound.Calls, QStringList({"purge"}));
}

TEST(ContactTest, ReaderEventsArriveOnTheWindowThreadAndTheRunEndsWithOk)
{
    SoundSettings keep;
    ProgramSettings->SoundGoodContact = false;
    ProgramSettings->SoundEndOfMeasurement = true;
    ProgramSettings->AudioFileEndOfMeasurement.clear();
    Window w;
    ASSERT_TRUE(w.Form->ReaderConnected());
    QTimer::singleShot(0, [&] {
        w.FromReaderThread([](IReaderEvents &e) {
            e.StatusText("QV4 version 2.15");
            e.ContactMap(Map(150, 106));
        });
        QCoreApplication::processEvents();
        EXPECT_EQ(w.Form->lStatus->text(), "QV4 version 2.15");
        EXPECT_EQ(w.Form->PoorContactCount, 106);
        w.Form->albnStart->click();
        EXPECT_EQ(w.Reader->Starts, 1);
        EXPECT_FALSE(w.Form->albnStart->isEnabled());
        w.FromReaderThread([](IReaderEvents &e) { e.MeasuringDone(); });
    });
    EXPECT_EQ(w.Form->ShowModal(), mrOk);
    EXPECT_EQ(w.Sound.Calls, QStringList({"wave:IDC_VERIFICATION_WAV"}));
    w.Form.reset();
    EXPECT_EQ(w.Reader->Stops, 1); // the destruction stops the reader
}

TEST(ContactTest, ReaderErrorShowsItsTextAndCancelsAlsoWhenCancelIsPressedAtTheSameMoment)
{
    for (bool cancelAtOnce : {false, true}) {
        SCOPED_TRACE(cancelAtOnce);
        ScriptedMessages messages;
        Window w;
        QTimer::singleShot(0, [&] {
            w.FromReaderThread([](IReaderEvents &e) { e.ReaderError("Device does not answer."); });
            if (cancelAtOnce)
                w.Form->albnCancel->click(); // before the window got the error
        });
        EXPECT_EQ(w.Form->ShowModal(), mrCancel);
        w.Form.reset(); // the caller frees the window at once
        EXPECT_EQ(messages.Texts(), QStringList({"Device does not answer."}));
        EXPECT_EQ(w.Reader->Stops, 1);
    }
}

// The program's reader over the USB link with its real time-outs, and a device that stops answering
// inside a contact map or between two sample messages: CANCEL closes the window and ends the reader at
// once, and no error is shown for the run the user cancelled.
TEST(ContactTest, CancelOnAStalledDeviceClosesAtOnceWithoutAnError)
{
    SoundSettings keep;
    ProgramSettings->SoundGoodContact = false;
    ProgramSettings->SoundEndOfMeasurement = false;
    for (const bool insideMap : {true, false}) {
        SCOPED_TRACE(insideMap ? "inside a contact map" : "between sample messages");
        ScriptedMessages messages;
        SimScript script;
        script.Source = BuiltinRawMatrix;
        SimFault fault;
        if (!insideMap) {
            script.ButtonAfterMaps = 1; // the device's button starts the measurement
            fault = {SimFaultKind::Silence, 3, 1, 0};
        }
        StallingDevice device(script, fault);
        if (insideMap)
            device.StallInsideContactMap(1, 40);
        auto buffer = std::make_unique<CAcquisitionBuffer>();
        RecordingSound sound;
        auto form = std::make_unique<TfmTestContact>(
            [&](IReaderEvents *events) {
                ReaderConfig config;
                config.Link = device.Link;
                config.Events = events;
                config.Buffer = buffer.get();
                return std::make_unique<CZIRAReaderAdapter>(std::make_unique<TZIRAReader>(config));
            },
            &sound);
        ASSERT_TRUE(form->ReaderConnected());
        QTimer::singleShot(0, [&] {
            // The window's queue stays idle while the reader waits: the test waits on this thread.
            EXPECT_TRUE(WaitForStall(device));
            QCoreApplication::processEvents(); // the contact maps and texts that came before the stall
            form->albnCancel->click();
        });
        EXPECT_EQ(form->ShowModal(), mrCancel);
        form.reset(); // as the caller does: the destruction stops the reader
        EXPECT_GE(device.Clock->MsAfterStop(), 0) << "the stop reached the link";
        EXPECT_LT(device.Clock->MsAfterStop(), kPromptStopMs);
        EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
        EXPECT_FALSE(buffer->Filled[0]);
    }
}

TEST(ContactTest, NotConnectedReaderIsNotStopped)
{
    auto state = std::make_shared<FakeReaderState>();
    state->Connected = false;
    RecordingSound sound;
    {
        TfmTestContact form([state](IReaderEvents *) { return std::make_unique<FakeReader>(state); }, &sound);
        EXPECT_FALSE(form.ReaderConnected());
    }
    EXPECT_EQ(state->Stops, 0);
}

TEST(Sounds, BuiltInWavesAreWaveFilesAndUnknownNamesFail)
{
    for (const char *name : {kStartWave, kVerificationWave}) {
        const QByteArray w = BuiltInWave(name);
        ASSERT_GT(w.size(), 44);
        EXPECT_TRUE(w.startsWith("RIFF"));
        EXPECT_EQ(w.mid(8, 8), "WAVEfmt ");
        const uint32_t riffSize = uint8_t(w[4]) | uint8_t(w[5]) << 8 | uint8_t(w[6]) << 16 | uint32_t(uint8_t(w[7])) << 24;
        EXPECT_EQ(riffSize, uint32_t(w.size() - 8));
    }
    EXPECT_NE(BuiltInWave(kStartWave), BuiltInWave(kVerificationWave));
    EXPECT_THROW(BuiltInWave("IDC_MISSING_WAV"), EOSError);
}
