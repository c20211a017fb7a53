// The main window's MEASUREMENT command from the click to the saved file, on a real main window with the
// simulated device on a virtual clock and the reconstruction library behind recording stand-ins: the
// road's windows are answered as the operator answers them. What the command must leave behind when the
// contact test or the reconstruction does not end with OK, and what the operator's choice of the way of
// reconstruction reaches.
#include "tests/common/anotherprogram.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/Uprotoqv05.h"
#include "acquisition/measuringroad.h"
#include "acquisition/simdevice.h"
#include "acquisition/sound.h"
#include "measurement/Upatientdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "measurement/recorddates.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "platform/filecopy.h"
#include "tests/platform/filecallhooks.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/helpviewer.h"
#include "settings/commandbutton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The reconstruction library as the command's reconstruction window calls it: the real library, with
// the variant it was given noted, except that the layers are a quick known pattern (the real computation
// has its own tests) unless a case makes a call fail or computes until ABORT.
struct Library {
    enum class Sections { Pattern, UntilStopped, Fail };
    static inline std::atomic<int> Variant{-100};
    static inline std::atomic<int> Inits{0};
    static inline std::atomic<bool> InSections{false};
    static inline bool FailInit = false;
    static inline Sections SectionsMode = Sections::Pattern;
    static inline vexo_progress_fn Progress = nullptr;

    static void Reset()
    {
        Variant = -100;
        Inits = 0;
        InSections = false;
        FailInit = false;
        SectionsMode = Sections::Pattern;
        Progress = nullptr;
    }
    static const char *errmsg()
    {
        return FailInit || SectionsMode == Sections::Fail ? "model refused" : ::errmsg();
    }
    static int set_bp_par3(int variant)
    {
        Variant = variant;
        return ::vexo_set_bp_par3(variant);
    }
    static int init(int32_t *handle, const char *model, const int16_t *raw, vexo_progress_fn progress, int r)
    {
        ++Inits;
        Progress = progress;
        return FailInit ? 3 : ::vexo_init(handle, model, raw, progress, r);
    }
    static float LayerValue(int i) { return 0.25f + 0.001f * float(i % 500); }
    static int get_sections(int32_t handle, float *out, int count, int r)
    {
        InSections = true;
        switch (SectionsMode) {
        case Sections::Pattern:
            for (int i = 0; i < count; ++i)
                out[i] = LayerValue(i);
            return 0;
        case Sections::UntilStopped:
            // Computes until the window asks it to stop (ABORT).
            for (int p = 0; Progress(p % 1000) == 0; ++p)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return -1;
        case Sections::Fail:
            return 5;
        }
        return 5;
    }
    static TVexoApi Api()
    {
        TVexoApi api;
        api.errmsg = &errmsg;
        api.set_bp_par3 = &set_bp_par3;
        api.init = &init;
        api.get_sections = &get_sections;
        return api;
    }
};

class SilentSound final : public ISoundPlayer {
public:
    void PlayFile(const QString &) override {}
    void PlayWave(const QString &) override {}
    void Purge() override {}
};

enum class Road { Conditions, Earlier, Contact, Variant, Reconstruction, PatientData };

const char *NameOf(Road r)
{
    switch (r) {
    case Road::Conditions: return "conditions";
    case Road::Earlier: return "earlier measurements";
    case Road::Contact: return "contact test";
    case Road::Variant: return "variant";
    case Road::Reconstruction: return "reconstruction";
    case Road::PatientData: return "patient data";
    }
    return "?";
}

// Answers each window of the measuring road as it is shown, and notes the order they were shown in. An
// action runs once the window's own event loop runs; an action left empty leaves its window to itself
// (the contact test ends when the device has measured, the reconstruction when the library has computed).
class RoadScript : public QObject {
public:
    std::function<void()> Conditions = [] {
        fmIzmerSettings->alrbnPositionStand->click();
        fmIzmerSettings->alrbnSideRight->click();
        fmIzmerSettings->albnStart->click();
    };
    std::function<void()> Contact;
    std::function<void()> Variant = [] { fmVexoBPPar2->albnOk->click(); };
    std::function<void()> Reconstruction;
    std::function<void()> PatientData = [] {
        fmPatientData->ntedFIO->setText(QStringLiteral("Wang"));
        fmPatientData->aledBirthDate->setText(QStringLiteral("9"));
        fmPatientData->aledBirthMonth->setText(QStringLiteral("10"));
        fmPatientData->aledBirthYear->setText(QStringLiteral("1970"));
        fmPatientData->albnOk->click();
    };
    std::vector<Road> Shown;

    RoadScript() { qApp->installEventFilter(this); }
    ~RoadScript() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        struct Entry {
            QWidget *Window;
            Road Kind;
            std::function<void()> *Action;
        };
        const Entry entries[] = {{fmIzmerSettings, Road::Conditions, &Conditions},
                                 {fmOldIzmer, Road::Earlier, nullptr},
                                 {fmTestContact, Road::Contact, &Contact},
                                 {fmVexoBPPar2, Road::Variant, &Variant},
                                 {fmReconstruct, Road::Reconstruction, &Reconstruction},
                                 {fmPatientData, Road::PatientData, &PatientData}};
        for (const Entry &e : entries) {
            if (!e.Window || e.Window != watched)
                continue;
            Shown.push_back(e.Kind);
            if (e.Action && *e.Action)
                QTimer::singleShot(0, this, [window = QPointer<QWidget>(e.Window), action = *e.Action] {
                    if (window && window->isVisible())
                        action();
                });
            break;
        }
        return false;
    }
};

std::string Names(const std::vector<Road> &road)
{
    std::string s;
    for (Road r : road)
        s += std::string(s.empty() ? "" : ", ") + NameOf(r);
    return s;
}

// A device whose electrodes 0 to poor - 1 have no contact: so its contact maps say, and so its samples
// read in every frame of the measurement.
SimScript DeviceWithPoorContacts(int poor)
{
    SimScript script;
    ContactBytes map{};
    map.fill(0x03);
    for (int e = 0; e < poor; ++e)
        map[size_t(e)] |= kPoorContactBit;
    script.ContactMaps = {map};
    script.Source = [poor](RawMatrix &m) {
        BuiltinRawMatrix(m);
        for (int f = 0; f < 256; ++f)
            for (int e = 0; e < poor; ++e)
                m[size_t(f)][size_t(e)] = int16_t(0x7FFF);
    };
    return script;
}

class MeasuringCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = InstallTestSettings(program, base.path(), norm.path(), [](CProgramSettings &s) {
            s.AdditionalMeasurement2 = s.AdditionalMeasurement3 = false;
        });
        previousSound = ReplaceProgramSoundPlayer(std::make_unique<SilentSound>());
        Library::Reset();
    }
    void TearDown() override
    {
        CloseTestMainWindow();
        ReplaceProgramSoundPlayer(std::move(previousSound));
        RestoreTestSettings(previous);
    }

    // A main window after NEW for patient "7": the code in the top bar, MEASUREMENT enabled; the simulated
    // device of the script and the recording library in place.
    TfmMain *MainAfterNew(SimScript script, SimFault fault = {})
    {
        TfmMain *w = NewTestMainWindow();
        WhenModalShown([](QWidget *) {
            fmPatientData->aledCode->setText(QStringLiteral("7"));
            fmPatientData->ntedFIO->setText(QStringLiteral("Wang"));
            fmPatientData->aledBirthDate->setText(QStringLiteral("9"));
            fmPatientData->aledBirthMonth->setText(QStringLiteral("10"));
            fmPatientData->aledBirthYear->setText(QStringLiteral("1970"));
            fmPatientData->albnOk->click();
        });
        w->Button(Command::PatientNew)->click();
        EXPECT_EQ(fmPatientData, nullptr) << "NEW took the patient";
        if (!script.Source)
            script.Source = BuiltinRawMatrix;
        auto sim = std::make_shared<CSimDevice>(std::move(script), std::make_shared<CVirtualClock>(), fault);
        // The device paces its maps on virtual time, so that the window's thread is not flooded while
        // nobody presses START.
        sim->OnContactMapSent = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        w->MeasuringDevice = [sim] { return sim; };
        w->ReconstructionLibrary = Library::Api();
        return w;
    }
    static std::vector<bool> Enabled(const TfmMain *w)
    {
        std::vector<bool> on;
        for (const TCommandButton *b : w->Commands)
            on.push_back(b->isEnabled());
        return on;
    }
    QStringList SavedFiles() const { return QDir(base.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    // What a road that ended before the new measurement leaves: the window as it was before the click.
    void ExpectIdleAsBefore(const TfmMain *w, const std::vector<bool> &enabledBefore) const
    {
        EXPECT_FALSE(w->Busy);
        for (void *road : {static_cast<void *>(fmIzmerSettings), static_cast<void *>(fmTestContact),
                           static_cast<void *>(fmOldIzmer), static_cast<void *>(fmVexoBPPar2),
                           static_cast<void *>(fmReconstruct), static_cast<void *>(fmPatientData)})
            EXPECT_EQ(road, nullptr) << "every window of the road is freed";
        EXPECT_TRUE(w->Panels->PanelList.isEmpty()) << "nothing opened";
        EXPECT_TRUE(SavedFiles().isEmpty()) << "nothing saved: " << SavedFiles().join(' ').toStdString();
        EXPECT_EQ(w->lSelectedPaientCode->text(), QStringLiteral("7"));
        EXPECT_TRUE(w->lSelectedPaientCode->isVisibleTo(w));
        EXPECT_TRUE(w->Button(Command::Measuring)->isEnabled()) << "MEASUREMENT again";
        EXPECT_EQ(Enabled(w), enabledBefore) << "every command as before the measurement";
    }

    ScriptedMessages boxes;
    QTemporaryDir program, base, norm;
    CProgramSettings *previous = nullptr;
    std::unique_ptr<ISoundPlayer> previousSound;
};

} // namespace

TEST_F(MeasuringCommand, AContactTestThatDoesNotEndWithOkLeavesTheWindowAsItWas)
{
    struct Case {
        const char *name;
        SimFault fault;
        bool cancel; // the operator presses CANCEL once the contact test is up
        int boxes;   // the device's error is shown
    };
    const Case cases[] = {
        {"CANCEL", {}, true, 0},
        {"device error", {SimFaultKind::ContactError, 0, 0, 2}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Library::Reset();
        boxes.Clear();
        SimScript script = DeviceWithPoorContacts(120); // never good enough, and nobody presses START
        TfmMain *w = MainAfterNew(script, c.fault);
        const std::vector<bool> before = Enabled(w);
        ASSERT_TRUE(before[int(Command::Measuring)]);
        w->ReconstructionVariant = 0;
        {
            RoadScript road;
            if (c.cancel)
                road.Contact = [] { fmTestContact->albnCancel->click(); };
            w->Button(Command::Measuring)->click();
            EXPECT_EQ(Names(road.Shown), Names({Road::Conditions, Road::Earlier, Road::Contact}));
        }
        ExpectIdleAsBefore(w, before);
        EXPECT_EQ(Library::Inits, 0) << "nothing reconstructed";
        EXPECT_EQ(w->ReconstructionVariant, 0) << "no variant was chosen";
        EXPECT_EQ(w->Measurements[0].Header.DataPresent, 0);
        EXPECT_EQ(int(boxes.Boxes().size()), c.boxes) << boxes.Texts().join('|').toStdString();
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MeasuringCommand, AReconstructionThatDoesNotEndWithOkOpensAndSavesNothing)
{
    struct Case {
        const char *name;
        bool failInit;              // the library refuses the measurement: the window is never shown
        Library::Sections sections; // how the computation ends
        bool abort;                 // the operator presses ABORT while it computes
        const char *message;
    };
    const Case cases[] = {
        {"library refuses the measurement", true, Library::Sections::Pattern, false, "VEXO:model refused"},
        {"computation fails", false, Library::Sections::Fail, false, "VEXO:model refused"},
        {"ABORT", false, Library::Sections::UntilStopped, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Library::Reset();
        Library::FailInit = c.failInit;
        Library::SectionsMode = c.sections;
        boxes.Clear();
        SimScript script = DeviceWithPoorContacts(0);
        script.ButtonAfterMaps = 2; // the device's button starts the measurement
        TfmMain *w = MainAfterNew(script);
        const std::vector<bool> before = Enabled(w);
        {
            RoadScript road;
            if (c.abort)
                road.Reconstruction = [] {
                    while (!Library::InSections)
                        std::this_thread::yield();
                    fmReconstruct->albnCancel->click();
                };
            w->Button(Command::Measuring)->click();
            std::vector<Road> expected = {Road::Conditions, Road::Earlier, Road::Contact, Road::Variant};
            if (!c.failInit)
                expected.push_back(Road::Reconstruction);
            EXPECT_EQ(Names(road.Shown), Names(expected));
        }
        EXPECT_EQ(Library::Inits, 1);
        ExpectIdleAsBefore(w, before);
        EXPECT_EQ(w->Measurements[0].Header.DataPresent, 0) << "no layers stored";
        if (c.message) {
            EXPECT_EQ(boxes.Texts(), QStringList{QString::fromLatin1(c.message)});
        } else {
            EXPECT_TRUE(boxes.Texts().isEmpty()) << "an aborted run is silent";
        }
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MeasuringCommand, TheOperatorsWayOfReconstructionAndViewsReachTheNewMeasurement)
{
    struct Case {
        int poorContacts;   // the contact test's last map: preselects the other way
        bool chooseFew;     // the operator's choice: "less 40 %" (tag 1) or "more 40 %" (tag 2)
        bool colorScaleView; // the hidden view option ticked: an extra view opens beside the measurement
    };
    const Case cases[] = {{0, false, false}, {120, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.poorContacts);
        Library::Reset();
        boxes.Clear();
        SimScript script = DeviceWithPoorContacts(c.poorContacts);
        script.ButtonAfterMaps = 2;
        TfmMain *w = MainAfterNew(script);
        int preselected = 0;
        {
            RoadScript road;
            road.Variant = [&] {
                preselected = fmVexoBPPar2->alrbn1->isChecked() ? 1 : 2;
                (c.chooseFew ? fmVexoBPPar2->alrbn1 : fmVexoBPPar2->alrbn2)->click();
                if (c.colorScaleView)
                    fmVexoBPPar2->alchbxColorScale->setChecked(true);
                fmVexoBPPar2->albnOk->click();
            };
            w->Button(Command::Measuring)->click();
            EXPECT_EQ(Names(road.Shown), Names({Road::Conditions, Road::Earlier, Road::Contact, Road::Variant,
                                                Road::Reconstruction, Road::PatientData}));
        }
        const int chosen = c.chooseFew ? 1 : 2;
        EXPECT_NE(preselected, chosen) << "the operator changed the preselected way";
        EXPECT_EQ(w->PoorContactCount, c.poorContacts);
        EXPECT_EQ(w->ReconstructionVariant, chosen);
        EXPECT_EQ(Library::Variant, chosen) << "the library reconstructs the way the operator chose";
        EXPECT_EQ(Library::Inits, 1);
        EXPECT_FALSE(w->Busy);
        // The new measurement: its panel (and the chosen view), confirmed and saved with its layers.
        ASSERT_EQ(w->Panels->PanelList.size(), c.colorScaleView ? 2 : 1);
        const TIzmerPanel *panel = w->Panels->PanelList[0];
        EXPECT_FALSE(panel->Unconfirmed);
        EXPECT_EQ(panel->PatientCode(), QStringLiteral("7"));
        EXPECT_EQ(panel->Data.Header.Side, 2);
        EXPECT_EQ(panel->Data.Header.DataPresent, 1);
        EXPECT_EQ(panel->Data.LayerImages[0][0][7], Library::LayerValue(7));
        EXPECT_EQ(panel->Data.LayerImages[6][35][35], Library::LayerValue(kSectionValues - 1));
        const QString file = base.filePath(MeasurementFileName(panel->Data.Header.MeasurementStamp));
        EXPECT_EQ(SavedFiles(), QStringList{QFileInfo(file).fileName()});
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        ASSERT_EQ(bytes.size(), kMeasurementFileSize);
        EXPECT_EQ(bytes.mid(117, 2), QByteArray("7\0", 2));
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
        for (const QString &f : SavedFiles())
            QFile::remove(base.filePath(f));
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {
// A help viewer that notes the context of each start.
class ContextRecorder : public THelpLauncher {
public:
    explicit ContextRecorder(std::vector<int> &contexts) : Contexts(contexts) {}
    bool Found() const override { return true; }
    void Start(const QStringList &arguments) override
    {
        Contexts.push_back(arguments.value(0).section(u'=', 1).toInt());
    }
    void CloseAll() override {}
    std::vector<int> &Contexts;
};

// F1 in the focused control of a window (or the window itself).
void PressF1In(QWidget *window)
{
    if (!window)
        return;
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == window ? focus : window, Qt::Key_F1);
}
} // namespace

// F1 in each window of the road opens its page: the conditions, the way of reconstruction, the reconstruction
// and the patient data of the new measurement MEASUREMENT's page; the contact test and the strip of earlier
// measurements beside it the contact test's.
TEST_F(MeasuringCommand, F1InEachWindowOfTheRoadOpensItsPage)
{
    std::vector<int> contexts;
    const THelpLauncherFactory previousFactory =
        SetHelpLauncherFactory([&contexts] { return std::make_unique<ContextRecorder>(contexts); });
    auto restore = qScopeGuard([&] { SetHelpLauncherFactory(previousFactory); });
    QFile(QDir(program.path()).filePath(QStringLiteral("ZIRA.chm"))).open(QIODevice::WriteOnly);
    SimScript script = DeviceWithPoorContacts(0);
    script.ButtonAfterMaps = 2;
    TfmMain *w = MainAfterNew(script);
    {
        RoadScript road;
        auto withF1 = [](std::function<void()> &action, std::function<QWidget *()> window) {
            action = [then = action, window] {
                PressF1In(window());
                if (then)
                    then();
            };
        };
        withF1(road.Conditions, [] { return fmIzmerSettings; });
        road.Contact = [] {
            PressF1In(fmTestContact);
            PressF1In(fmOldIzmer);
        };
        withF1(road.Variant, [] { return fmVexoBPPar2; });
        withF1(road.Reconstruction, [] { return fmReconstruct; });
        withF1(road.PatientData, [] { return fmPatientData; });
        w->Button(Command::Measuring)->click();
        EXPECT_EQ(Names(road.Shown), Names({Road::Conditions, Road::Earlier, Road::Contact, Road::Variant,
                                            Road::Reconstruction, Road::PatientData}));
    }
    std::vector<std::string> pages;
    for (int c : contexts)
        pages.push_back(FindHelpTopic(c) ? FindHelpTopic(c)->Page : "(none)");
    // The reconstruction may end before its window has handled the key; every other window answers.
    std::vector<std::string> expected{"measuring.html", "contacttest.html", "contacttest.html", "measuring.html"};
    if (pages.size() == 6u)
        expected.push_back("measuring.html");
    expected.push_back("measuring.html");
    EXPECT_EQ(pages, expected);
    EXPECT_EQ(SavedFiles().size(), 1) << "the road went on to the saved measurement";
}

namespace {
QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Holds the clock of new measurements at one second for a scope.
class HeldClock {
public:
    explicit HeldClock(uint32_t stamp) : Old(SetStampClock([stamp] { return stamp; })) {}
    ~HeldClock() { SetStampClock(Old); }

private:
    std::function<uint32_t()> Old;
};
} // namespace

// The clock held at one second: another workstation saved a measurement of another patient in that second
// while this one confirmed its patient, or the file was there before (the clock went back an hour). The
// new measurement takes the next second, with no question; the other file stays byte for byte, and the
// measurement's band, its extra view, caption and record show the second its file got.
TEST_F(MeasuringCommand, AStampWhoseFileExistsGivesTheNextSecondAndAsksNothing)
{
    const uint32_t second = StampFromWallClock(QDate(2026, 10, 25), QTime(2, 30));
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "there before the measurement" : "saved during the confirmation");
        boxes.Clear();
        HeldClock clock(second);
        const QString other = base.filePath(MeasurementFileName(second));
        const auto otherSaves = [&] {
            InAnotherProgram([&] {
                auto record = TestRecord({"9002", "Dora", 2, 3, 1981, second});
                WriteNewMeasurementFile(base.path(), *record, nullptr, nullptr);
            });
        };
        if (before)
            otherSaves();
        SimScript script = DeviceWithPoorContacts(0);
        script.ButtonAfterMaps = 2;
        TfmMain *w = MainAfterNew(script);
        QByteArray otherBytes;
        {
            RoadScript road;
            road.Variant = [] {
                fmVexoBPPar2->alchbxColorScale->setChecked(true);
                fmVexoBPPar2->albnOk->click();
            };
            const auto confirm = road.PatientData;
            road.PatientData = [&] {
                if (!before)
                    otherSaves();
                otherBytes = Bytes(other);
                confirm();
            };
            w->Button(Command::Measuring)->click();
        }
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
        const QString mine = base.filePath(MeasurementFileName(second + 1));
        EXPECT_EQ(SavedFiles(), (QStringList{QFileInfo(other).fileName(), QFileInfo(mine).fileName()}));
        EXPECT_EQ(otherBytes.size(), kMeasurementFileSize);
        EXPECT_EQ(Bytes(other), otherBytes) << "the other program's file stays as it was";
        ASSERT_EQ(w->Panels->PanelList.size(), 2);
        for (const TIzmerPanel *p : w->Panels->PanelList) {
            EXPECT_FALSE(p->Unconfirmed);
            EXPECT_EQ(p->FilePath, mine);
            EXPECT_EQ(p->Data.Header.MeasurementStamp.Get(), second + 1);
            EXPECT_EQ(p->DateText, MeasurementDateText(second + 1));
            EXPECT_TRUE(p->Caption().contains(MeasurementDateText(second + 1))) << p->Caption().toStdString();
        }
        const IZMER_HEADER saved = ReadMeasurementHeader(mine);
        EXPECT_EQ(saved.MeasurementStamp.Get(), second + 1);
        EXPECT_EQ(QByteArray(saved.PatientCode), "7");
        EXPECT_EQ(QByteArray(ReadMeasurementHeader(other).PatientCode), "9002");
        for (const QString &f : SavedFiles())
            QFile::remove(base.filePath(f));
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A capture station's band of patient 9001 was cancelled at its confirmation at T+1 and kept its result file
// "<T+1>.xml" (before this measurement, or while this one is confirmed); this workstation's clock is held
// at T+1: its measurement is not saved at T+1 but at T+2, with no question, and the result file stays as it
// was, beside no measurement of another patient.
TEST_F(MeasuringCommand, AStampWhoseResultFileExistsGivesTheNextSecond)
{
    const uint32_t second = StampFromWallClock(QDate(2026, 10, 25), QTime(9, 15)) + 1;
    const QByteArray grading("<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"no\"?>\r\n"
                             "<Computerized_Result_file>\r\n  <Breast>L</Breast>\r\n</Computerized_Result_file>\r\n");
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "there before the measurement" : "left during the confirmation");
        boxes.Clear();
        HeldClock clock(second);
        const QString result = base.filePath(QString::number(second) + QStringLiteral(".xml"));
        const auto captureCancels = [&] {
            QFile f(result);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            f.write(grading);
        };
        if (before)
            captureCancels();
        SimScript script = DeviceWithPoorContacts(0);
        script.ButtonAfterMaps = 2;
        TfmMain *w = MainAfterNew(script);
        {
            RoadScript road;
            const auto confirm = road.PatientData;
            road.PatientData = [&] {
                if (!before)
                    captureCancels();
                confirm();
            };
            w->Button(Command::Measuring)->click();
        }
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
        const QString mine = base.filePath(MeasurementFileName(second + 1));
        QStringList expected{QFileInfo(mine).fileName(), QFileInfo(result).fileName()};
        expected.sort();
        EXPECT_EQ(SavedFiles(), expected);
        EXPECT_FALSE(QFileInfo::exists(base.filePath(MeasurementFileName(second)))) << "beside 9001's result";
        EXPECT_EQ(Bytes(result), grading);
        ASSERT_FALSE(w->Panels->PanelList.isEmpty());
        for (const TIzmerPanel *p : w->Panels->PanelList) {
            EXPECT_FALSE(p->Unconfirmed);
            EXPECT_EQ(p->FilePath, mine);
            EXPECT_EQ(p->Data.Header.MeasurementStamp.Get(), second + 1);
        }
        EXPECT_EQ(ReadMeasurementHeader(mine).MeasurementStamp.Get(), second + 1);
        for (const QString &f : SavedFiles())
            QFile::remove(base.filePath(f));
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {
// The folder whose flush fails with EIO (a failing disk); every other folder is flushed.
std::string g_failingFolder;
int FailFlushOf(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0 && std::string(path, size_t(n)) == g_failingFolder) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
} // namespace

// The new measurement's file gets its name, but the flush of the patients base fails: the doctor is told the
// measurement was written to that file but may not be on the disk, with the system's reason. The band shows
// that file, no measurement awaits its file (closing asks nothing), and the measurement saved again (SAVE)
// writes that same file: there is never a second one.
TEST_F(MeasuringCommand, AFailedFolderFlushAfterTheNameIsGivenIsToldAndNoSecondFileResults)
{
    SimScript script = DeviceWithPoorContacts(0);
    script.ButtonAfterMaps = 2;
    TfmMain *w = MainAfterNew(script);
    g_failingFolder = QFileInfo(base.path()).canonicalFilePath().toStdString();
    {
        TFileCallHooks failing;
        failing.FsyncFolder = FailFlushOf;
        const TInstalledFileCallHooks hooks(failing);
        RoadScript road;
        w->Button(Command::Measuring)->click();
    }
    const QStringList measurements = QDir(base.path()).entryList({QStringLiteral("*.tdb")}, QDir::Files);
    ASSERT_EQ(measurements.size(), 1) << SavedFiles().join(' ').toStdString();
    const QString mine = base.filePath(measurements[0]);
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30630), {mine}) + '\n' + SystemErrorReason(EIO)});
    ASSERT_FALSE(w->Panels->PanelList.isEmpty());
    for (const TIzmerPanel *p : w->Panels->PanelList) {
        EXPECT_FALSE(p->Unconfirmed);
        EXPECT_EQ(p->FilePath, mine);
    }
    EXPECT_EQ(ReadMeasurementHeader(mine).MeasurementStamp.Get(), w->Panels->PanelList[0]->Data.Header.MeasurementStamp.Get());
    boxes.Clear();
    EXPECT_TRUE(w->Panels->PanelList[0]->SaveToFile(true));
    EXPECT_TRUE(MayCloseAllUnconfirmed(*w->Panels, base.path()));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(QDir(base.path()).entryList({QStringLiteral("*.tdb")}, QDir::Files), QStringList{measurements[0]});
    EXPECT_EQ(QFileInfo(mine).size(), kMeasurementFileSize);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// NEW took the free code 7; before the measurement is confirmed another workstation saves another
// patient's measurement under 7. The confirmation says text 508 and keeps the entries; nothing is written
// under 7, and the measurement is saved under the new code the operator gives.
TEST_F(MeasuringCommand, ACodeAnotherProgramGaveAwaySinceNewIsRefusedAtTheConfirmation)
{
    SimScript script = DeviceWithPoorContacts(0);
    script.ButtonAfterMaps = 2;
    TfmMain *w = MainAfterNew(script);
    const QString dora = WriteTestPatient(base.path(), {"1", "Dora", 2, 3, 1981, 1000});
    // Written as "1" first and then moved to 7 by the other program, so the file count stays the same.
    InAnotherProgram([&] {
        PatientChangeRequest change;
        change.Files = {dora};
        change.Entries = {"7", "Dora", 2, 3, 1981};
        change.OldCode = "1";
        change.NewCode = "7";
        ::_exit(ChangePatientFiles(change).Done ? 0 : 1);
    });
    const QByteArray doraBytes = Bytes(dora);
    QStringList seenAfterRefusal;
    {
        RoadScript road;
        const auto confirm = road.PatientData;
        road.PatientData = [&] {
            confirm(); // code 7 kept: refused
            if (!fmPatientData)
                return;
            seenAfterRefusal << fmPatientData->aledCode->text() << fmPatientData->ntedFIO->text()
                             << fmPatientData->aledBirthYear->text();
            fmPatientData->aledCode->setText(QStringLiteral("8"));
            fmPatientData->albnOk->click();
        };
        w->Button(Command::Measuring)->click();
    }
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(508)});
    EXPECT_EQ(seenAfterRefusal, (QStringList{"7", "Wang", "1970"})) << "the entries stay for a new code";
    EXPECT_EQ(Bytes(dora), doraBytes);
    ASSERT_EQ(SavedFiles().size(), 2) << SavedFiles().join(' ').toStdString();
    for (const QString &f : SavedFiles()) {
        const IZMER_HEADER h = ReadMeasurementHeader(base.filePath(f));
        EXPECT_EQ(QByteArray(h.PatientCode), base.filePath(f) == dora ? "7" : "8") << f.toStdString();
    }
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_FALSE(w->Panels->PanelList[0]->Unconfirmed);
    EXPECT_EQ(w->Panels->PanelList[0]->PatientCode(), "8");
    EXPECT_EQ(w->lSelectedPaientCode->text(), "8") << "the top bar names the patient of the band";
}
