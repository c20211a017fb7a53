// MEASUREMENT on the capture station with the simulated device: the conditions, the contact test ended
// by the device's button, the variant accepted by its timer, the reconstruction, the new band with its
// result file, and the measurement file written once the operator confirmed the patient.
#include "tests/capture/capture_fixture.h"
#include "tests/common/failingdisk.h"
#include "tests/common/fulldisk.h"
#include "tests/common/refusedname.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"
#include "tests/acquisition/stalling_link.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/simdevice.h"
#include "capture/Ufmpatientdata.h"
#include "capture/computerizedresult.h"
#include "measurement/acquisitionbuffer.h"
#include "measurement/measurementfile.h"
#include "platform/codepage.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "settings/ALControls.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace capture;

namespace {
const QString kName = QString::fromUtf8("\u738B\u82B3"); // a Chinese name

// Answers every modal window of the chain once, as the operator would, by its type.
class Operator : public QObject {
public:
    std::function<void(TfmIzmerSettings &)> Conditions = [](TfmIzmerSettings &f) { f.albnStart->click(); };
    std::function<void(TfmVexoBPPar2 &)> Variant = [](TfmVexoBPPar2 &f) { f.tmrOK->setInterval(1); };
    std::function<void(TfmPatientData &)> Patient = [](TfmPatientData &f) { f.rzbnOk->click(); };
    std::function<void(TfmTestContact &)> Contact = [](TfmTestContact &) {};
    int ConditionsSeen = 0, VariantsSeen = 0, PatientsSeen = 0, ContactsSeen = 0;
    bool BusyDuringRoad = false;
    QStringList Order;

    Operator()
    {
        // Every modal window is counted as it shows, so one that closes itself between two looks (the
        // contact test on a good map, on a busy machine) is still in the order.
        qApp->installEventFilter(this);
        timer.setInterval(2);
        connect(&timer, &QTimer::timeout, this, [this] { Look(); });
        timer.start();
    }
    ~Operator() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (w->isWindow() && w->isModal())
                Count(w);
        }
        return false;
    }

private:
    void Count(QWidget *modal)
    {
        if (modal->property("counted").toBool())
            return;
        modal->setProperty("counted", true);
        if (fmMain)
            BusyDuringRoad = BusyDuringRoad || fmMain->Busy;
        if (qobject_cast<TfmIzmerSettings *>(modal))
            ++ConditionsSeen, Order << "conditions";
        else if (qobject_cast<TfmVexoBPPar2 *>(modal))
            ++VariantsSeen, Order << "variant";
        else if (qobject_cast<TfmPatientData *>(modal))
            ++PatientsSeen, Order << "patient";
        else if (qobject_cast<TfmTestContact *>(modal))
            ++ContactsSeen, Order << "contact";
        else
            Order << modal->metaObject()->className();
    }
    void Look()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("answered").toBool())
            return;
        modal->setProperty("answered", true);
        Count(modal);
        if (fmMain)
            BusyDuringRoad = BusyDuringRoad || fmMain->Busy;
        if (auto *c = qobject_cast<TfmIzmerSettings *>(modal))
            Conditions(*c);
        else if (auto *v = qobject_cast<TfmVexoBPPar2 *>(modal))
            Variant(*v);
        else if (auto *p = qobject_cast<TfmPatientData *>(modal))
            Patient(*p);
        else if (auto *t = qobject_cast<TfmTestContact *>(modal))
            Contact(*t);
    }
    QTimer timer;
};

ContactBytes GoodMap()
{
    ContactBytes map{};
    map.fill(0x03);
    return map;
}
} // namespace

class CaptureMeasuring : public CaptureWindowTest {
protected:
    void Start(const SimScript &script = DefaultScript())
    {
        QFile f(work.filePath(QStringLiteral("A17.crd")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Personal data]\r\nsurname=" + cp936::FromUnicode(kName) +
                "\r\nbirth date=12\r\nbirth month=3\r\nbirth year=1975\r\n");
        f.close();
        Open();
        ASSERT_TRUE(window);
        ASSERT_EQ(window->lSelectedPaientCode->text(), "A17");
        sim = std::make_shared<CSimDevice>(script, std::make_shared<CVirtualClock>());
        window->DeviceLink = sim;
    }
    static SimScript DefaultScript()
    {
        SimScript script;
        script.ContactMaps = {GoodMap()};
        script.ButtonAfterMaps = 1;
        script.RemeasurePoints = {{5, 7}};     // stays as read: the station measures nothing again
        script.PoorSamples = {{9, 3}, {10, 7}}; // electrode 3 once poor; 7 read 0x8001 too
        return script;
    }
    QStringList Files(const char *pattern) const { return QDir(work.path()).entryList({QLatin1String(pattern)}); }
    std::shared_ptr<CSimDevice> sim;
};

TEST_F(CaptureMeasuring, WholeExaminationWritesTheMeasurementFileAfterTheConfirmation)
{
    Start();
    Operator op;
    op.Variant = [](TfmVexoBPPar2 &f) {
        EXPECT_EQ(f.size(), QSize(391, 108));
        EXPECT_TRUE(f.findChildren<TALCheckBox *>().isEmpty());
        EXPECT_FALSE(f.lSelect->font().bold());
        f.tmrOK->setInterval(1); // the ten seconds, shortened: the timer clicks OK
    };
    uint32_t stamp = 0;
    op.Patient = [&](TfmPatientData &f) {
        EXPECT_EQ(f.size(), QSize(291, 378));
        EXPECT_TRUE(f.rzmemComment->isVisible());
        EXPECT_TRUE(f.rzbnOk->isEnabled());
        EXPECT_EQ(f.rzedCode->text(), "A17");
        EXPECT_EQ(f.rzedFIO->text(), kName);
        EXPECT_EQ(f.rzedBirthYear->text(), "1975");
        // The new band is there with its result file, but no measurement file yet.
        ASSERT_EQ(Panels().PanelList.size(), 1);
        stamp = Panel(0)->Data.Header.MeasurementStamp;
        EXPECT_TRUE(QFile::exists(Xml(stamp)));
        EXPECT_TRUE(Files("*.tdb").isEmpty());
        EXPECT_TRUE(Panel(0)->Unconfirmed);
        f.rzbnOk->click();
    };
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_EQ(op.Order, QStringList({"conditions", "contact", "variant", "TfmReconstruct", "patient"}));
    EXPECT_TRUE(op.BusyDuringRoad);
    EXPECT_FALSE(window->Busy);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(window->ReconstructionVariant, 1);
    EXPECT_EQ(window->PoorContactCount, 2); // electrodes 3 and 7, each poor in one frame

    // The reader: no re-measure packet, the 0x8001 sample as read, electrode 7 once poor stays 0, and
    // only the first slot filled.
    EXPECT_TRUE(sim->CalibrationCommands().empty());
    EXPECT_TRUE(AcquisitionBuffer.Filled[0]);
    EXPECT_FALSE(AcquisitionBuffer.Filled[1]);

    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_FALSE(Panel(0)->Unconfirmed);
    const QString tdb = work.filePath(QString::number(stamp) + QStringLiteral(".tdb"));
    const QByteArray file = ReadAll(tdb);
    ASSERT_EQ(file.size(), 456909);
    EXPECT_EQ(QByteArray(file.constData() + 117), "A17");
    EXPECT_EQ(QByteArray(file.constData() + 12), cp936::FromUnicode(kName));
    EXPECT_EQ(uint8_t(file[111]) | uint8_t(file[112]) << 8, 12);
    EXPECT_EQ(uint8_t(file[110]), 3);
    int32_t year = 0;
    std::memcpy(&year, file.constData() + 113, 4);
    EXPECT_EQ(year, 1975);
    EXPECT_EQ(QByteArray(file.constData() + 129), "left, lying, 1 phase 0 days");
    uint32_t stored = 0;
    std::memcpy(&stored, file.constData() + 385, 4);
    EXPECT_EQ(stored, stamp);
    // The simulator's samples at 28,928, the 0x8001 of frame 5 among them; the library's version at 160,000.
    for (int f : {0, 5, 128, 255})
        for (int e : {0, 7, 128, 255}) {
            int16_t v = 0;
            std::memcpy(&v, file.constData() + 28928 + (f * 256 + e) * 2, 2);
            EXPECT_EQ(v, AcquisitionBuffer.Slots[0][f][e]) << f << "," << e;
        }
    int16_t remeasured = 0;
    std::memcpy(&remeasured, file.constData() + 28928 + (5 * 256 + 7) * 2, 2);
    EXPECT_EQ(uint16_t(remeasured), 0x8001);
    EXPECT_EQ(QByteArray(file.constData() + 160000, 16), QByteArray(LibraryVersionText, 16));
    EXPECT_NE(LibraryVersionText[0], 0);
    // The result file is what the grading makes of the saved measurement.
    IZMER_DATA saved;
    ReadMeasurementFile(tdb, saved, nullptr);
    EXPECT_EQ(ReadAll(Xml(stamp)), ComputerizedResultBytes(saved, ProgramSettings->ConductivityCorrection));
    // The patients list knows the file.
    EXPECT_GE(Panels().PatientsList.IndexOf("A17"), 0);
}

TEST_F(CaptureMeasuring, CancelLeavesTheResultFileAndNoMeasurementFileAndShowsTheCodeAgain)
{
    Start();
    Operator op;
    op.Patient = [](TfmPatientData &f) { f.rzbnCancel->click(); };
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_EQ(op.PatientsSeen, 1);
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30261)})) << "asked first; Yes lets the measurement go";
    EXPECT_TRUE(Panels().PanelList.isEmpty());
    EXPECT_EQ(Files("*.xml").size(), 1);
    EXPECT_TRUE(Files("*.tdb").isEmpty());
    EXPECT_TRUE(window->lSelectedPaientCode->isVisible());
    EXPECT_EQ(window->lSelectedPaientCode->text(), "A17");
    EXPECT_TRUE(window->Button(Command::Measuring)->isEnabled());
}

// A file of the band's name appears while the operator confirms the patient (another station measured in
// the same second): nothing asks, that file stays as it was, and the measurement takes the next second,
// its result file too.
TEST_F(CaptureMeasuring, AFileOfTheSameSecondStaysAndTheMeasurementTakesTheNext)
{
    Start();
    Operator op;
    QString path;
    uint32_t stamp = 0;
    op.Patient = [&](TfmPatientData &f) {
        path = Panel(0)->FilePath;
        stamp = Panel(0)->Data.Header.MeasurementStamp;
        ASSERT_TRUE(WriteAll(path, "older file"));
        f.rzbnOk->click();
    };
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(ReadAll(path), "older file");
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_FALSE(Panel(0)->Unconfirmed);
    EXPECT_EQ(Panel(0)->FilePath, work.filePath(MeasurementFileName(stamp + 1)));
    EXPECT_EQ(Panel(0)->Data.Header.MeasurementStamp, stamp + 1);
    IZMER_DATA saved;
    ReadMeasurementFile(Panel(0)->FilePath, saved, nullptr);
    EXPECT_EQ(saved.Header.MeasurementStamp, stamp + 1);
    EXPECT_EQ(ReadAll(Xml(stamp + 1)), ComputerizedResultBytes(saved, ProgramSettings->ConductivityCorrection));
    EXPECT_GE(Panels().PatientsList.IndexOf("A17"), 0);
}

// The clock held at one second on every station of one work folder. While the band waits at the
// confirmation, the workstation saves its measurement of that second (and, in the second case, another
// capture station's band of the next second writes its result file): the workstation's file stays byte for
// byte, the measurement and its result take the next stamp free of both, the band's result under its first
// stamp goes (a result lies only beside the measurement it grades), and the other station's result stays.
class CaptureStampTaken : public CaptureMeasuring {
protected:
    void Run(bool otherBand)
    {
        Start();
        Operator op;
        uint32_t stamp = 0;
        QByteArray workstations;
        const QByteArray otherResult("another station's grading");
        op.Patient = [&](TfmPatientData &f) {
            stamp = Panel(0)->Data.Header.MeasurementStamp;
            ASSERT_TRUE(QFile::exists(Xml(stamp)));
            auto theirs = std::make_unique<IZMER_DATA>(Panel(0)->Data);
            SetFieldText(theirs->Header.PatientCode, QByteArray("W9"));
            // Saved under that very name (a workstation of a program that judged a stamp by its measurement
            // file alone; a new measurement now leaves a stamp with a result file alone).
            WriteMeasurementFile(work.filePath(MeasurementFileName(stamp)), *theirs, nullptr, nullptr);
            workstations = ReadAll(work.filePath(MeasurementFileName(stamp)));
            if (otherBand) {
                ASSERT_TRUE(WriteAll(Xml(stamp + 1), otherResult));
            }
            f.rzbnOk->click();
        };
        window->rzbnMeasuringClick();
        SettleEvents();
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
        const uint32_t moved = stamp + (otherBand ? 2 : 1);
        ASSERT_EQ(Panels().PanelList.size(), 1);
        EXPECT_EQ(Panel(0)->FilePath, work.filePath(MeasurementFileName(moved)));
        EXPECT_EQ(ReadAll(work.filePath(MeasurementFileName(stamp))), workstations);
        EXPECT_FALSE(QFileInfo::exists(Xml(stamp))) << "a result beside the workstation's measurement";
        IZMER_DATA saved;
        ReadMeasurementFile(work.filePath(MeasurementFileName(moved)), saved, nullptr);
        EXPECT_EQ(saved.Header.MeasurementStamp, moved);
        EXPECT_EQ(ReadAll(Xml(moved)), ComputerizedResultBytes(saved, ProgramSettings->ConductivityCorrection));
        if (otherBand) {
            EXPECT_EQ(ReadAll(Xml(stamp + 1)), otherResult);
            EXPECT_FALSE(QFileInfo::exists(work.filePath(MeasurementFileName(stamp + 1))));
        }
    }
};

TEST_F(CaptureStampTaken, ByTheWorkstationMovesTheMeasurementWithItsResultFile) { Run(false); }
TEST_F(CaptureStampTaken, AndTheNextByAnotherCaptureStationsBandMovesItPastBoth) { Run(true); }

// Another capture station's band of this second wrote its result file before this one's band opens: the
// new band takes the next second at once, its result there; the other's result is never written over, and
// Cancel keeps the band's own result file.
TEST_F(CaptureMeasuring, ANewBandTakesAStampWhoseResultFileIsFreeToo)
{
    Start();
    Operator op;
    op.Patient = [](TfmPatientData &f) { f.rzbnCancel->click(); };
    const uint32_t stamp = StampOf(2026, 3, 2);
    const QByteArray otherResult("another station's grading");
    ASSERT_TRUE(WriteAll(Xml(stamp), otherResult));
    TestPatient p{QStringLiteral("A17"), kName, 12, 3, 1975, stamp, QStringLiteral("left")};
    auto record = TestRecord(p);
    FillTestLayers(*record);
    QByteArray own;
    op.Patient = [&](TfmPatientData &f) {
        EXPECT_EQ(Panel(0)->Data.Header.MeasurementStamp, stamp + 1);
        own = ReadAll(Xml(stamp + 1));
        f.rzbnCancel->click();
    };
    Panels().AddNewMeasurement(*record);
    SettleEvents();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30261)})) << "only the question of CANCEL";
    EXPECT_EQ(ReadAll(Xml(stamp)), otherResult);
    EXPECT_FALSE(own.isEmpty());
    EXPECT_EQ(ReadAll(Xml(stamp + 1)), own) << "Cancel keeps the band's result file";
    EXPECT_TRUE(Files("*.tdb").isEmpty());
}

// The operator confirms the measurement under another code: the band and the code in the top bar follow.
TEST_F(CaptureMeasuring, AConfirmationUnderAnotherCodeIsShownInTheTopBar)
{
    Start();
    Operator op;
    op.Patient = [](TfmPatientData &f) {
        f.rzedCode->setText(QStringLiteral("A18"));
        f.rzbnOk->click();
    };
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_FALSE(Panel(0)->Unconfirmed);
    EXPECT_EQ(Panel(0)->PatientCode(), "A18");
    EXPECT_EQ(window->lSelectedPaientCode->text(), "A18");
}

// A band whose save failed awaits its file under the name its stamp gives, where an older file of that
// name has appeared meanwhile: deleting the band deletes the measurement it holds, not that file nor its
// pictures.
TEST_F(CaptureMeasuring, DeletingABandAwaitingItsFileLeavesAnOlderFileOfItsName)
{
    Start();
    Operator op;
    QString path;
    std::optional<TRefusedName> refused;
    op.Patient = [&](TfmPatientData &f) {
        path = Panel(0)->FilePath;
        ASSERT_TRUE(WriteAll(path, "older file"));
        // The next second, where the measurement goes, cannot be written either.
        refused.emplace(work.filePath(MeasurementFileName(Panel(0)->Data.Header.MeasurementStamp + 1)));
        f.rzbnOk->click();
    };
    window->rzbnMeasuringClick();
    SettleEvents();
    refused.reset();
    ASSERT_EQ(boxes.Texts().size(), 1) << "the recording error";
    EXPECT_EQ(ReadAll(path), "older file");
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_TRUE(Panel(0)->Unconfirmed);
    EXPECT_EQ(Files("*.tdb"), QStringList{QFileInfo(path).fileName()}) << "no temporary file is left";
    const QString picture = QFileInfo(path).path() + u'/' + QFileInfo(path).completeBaseName() + "_L1.jpg";
    ASSERT_TRUE(WriteAll(picture, "older picture"));
    boxes.Clear();
    boxes.Answer({1}); // "Delete measurement?" - yes
    Panel(0)->albnClose->click();
    SettleEvents();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(10211)}));
    EXPECT_TRUE(Panels().PanelList.isEmpty());
    EXPECT_EQ(ReadAll(path), "older file");
    EXPECT_EQ(ReadAll(picture), "older picture");
}

TEST_F(CaptureMeasuring, AFailedSaveAwaitsItsFileUntilAConfirmationWritesItAndExitAsks)
{
    Start();
    Operator op; // OK in every patient dialog
    const auto measure = [&](uint32_t stamp) {
        TestPatient p{QStringLiteral("A17"), kName, 12, 3, 1975, stamp, QStringLiteral("left")};
        auto record = TestRecord(p);
        FillTestLayers(*record);
        Panels().AddNewMeasurement(*record);
        SettleEvents();
    };
    const auto panelOf = [&](uint32_t stamp) -> TIzmerPanel * {
        for (TIzmerPanel *p : Panels().PanelList)
            if (p->Data.Header.MeasurementStamp == stamp)
                return p;
        return nullptr;
    };
    // 1. The work folder is moved away: "opening error", the band awaits its file.
    const QString away = work.path() + QStringLiteral("_away");
    ASSERT_TRUE(QDir().rename(work.path(), away));
    measure(StampOf(2026, 3, 2));
    ASSERT_TRUE(QDir().rename(away, work.path()));
    QPointer<TIzmerPanel> first = panelOf(StampOf(2026, 3, 2));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Unconfirmed);
    EXPECT_FALSE(boxes.Texts().isEmpty());
    // 2. The next one is saved while the first's file still cannot be given its name: the first stays
    // unconfirmed, with its own message.
    {
        TRefusedName refused(first->FilePath);
        boxes.Clear();
        measure(StampOf(2026, 3, 3));
    }
    ASSERT_NE(panelOf(StampOf(2026, 3, 3)), nullptr);
    EXPECT_FALSE(panelOf(StampOf(2026, 3, 3))->Unconfirmed);
    EXPECT_TRUE(QFileInfo(panelOf(StampOf(2026, 3, 3))->FilePath).isFile());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Unconfirmed);
    EXPECT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('|').toStdString();
    // 3. EXIT asks: kept, the window stays with the band.
    boxes.Clear();
    boxes.Answer({2, 2});
    EXPECT_FALSE(window->close());
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260), LoadText(30261)}));
    ASSERT_TRUE(first);
    // 4. The next confirmation writes it.
    boxes.Clear();
    measure(StampOf(2026, 3, 4));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->Unconfirmed);
    EXPECT_EQ(Files("*.tdb").size(), 3);
    IZMER_DATA saved;
    ReadMeasurementFile(first->FilePath, saved, nullptr);
    EXPECT_EQ(saved.Header.MeasurementStamp, StampOf(2026, 3, 2));
    // Nothing awaits its file: EXIT asks nothing.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(CaptureMeasuring, AFullDiskSaysWhichFileFailedAndWhy)
{
    TFullDisk disk(work.path());
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    Start();
    Operator op; // OK in every patient dialog
    ASSERT_TRUE(disk.Fill());
    const uint32_t stamp = StampOf(2026, 3, 2);
    TestPatient p{QStringLiteral("A17"), kName, 12, 3, 1975, stamp, QStringLiteral("left")};
    auto record = TestRecord(p);
    FillTestLayers(*record);
    Panels().AddNewMeasurement(*record);
    SettleEvents();
    // "Error imaging." names the result file on its second line; the recording error names its file itself.
    const QString tdb = work.filePath(MeasurementFileName(stamp));
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(2636) + "\n" + Xml(stamp) + ": No space left on device",
                                          LoadText(157).replace("%s", tdb) + "\nNo space left on device"}));
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_TRUE(Panel(0)->Unconfirmed);
    // Room again: EXIT's question saves it.
    ASSERT_TRUE(disk.Free());
    boxes.Clear();
    boxes.Answer({1});
    EXPECT_TRUE(window->close());
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260)}));
    EXPECT_EQ(ReadAll(tdb).size(), 456909);
}

// Only the folder's flush failing: the result file and the measurement are on disk under their names, each
// box says that its file was written but the disk did not confirm it (with the system's reason), nothing of
// the saves is left beside them, and the band holds nothing unsaved: EXIT asks nothing.
TEST_F(CaptureMeasuring, AFailingFolderFlushSaysWhatIsOnDisk)
{
    Start();
    Operator op;
    const uint32_t stamp = StampOf(2026, 3, 2);
    TestPatient p{QStringLiteral("A17"), kName, 12, 3, 1975, stamp, QStringLiteral("left")};
    auto record = TestRecord(p);
    FillTestLayers(*record);
    {
        TFileCallHooks hooks;
        hooks.FsyncFolder = FlushFailsWithEio;
        const TInstalledFileCallHooks failing(hooks);
        Panels().AddNewMeasurement(*record);
        SettleEvents();
    }
    const QString tdb = work.filePath(MeasurementFileName(stamp));
    const QString reason = '\n' + SystemErrorReason(EIO);
    EXPECT_EQ(boxes.Texts(), (QStringList{FormatNumberedText(LoadText(30632), {Xml(stamp)}) + reason,
                                          FormatNumberedText(LoadText(30630), {tdb}) + reason}));
    EXPECT_EQ(ReadAll(Xml(stamp)).size(), 9373);
    EXPECT_EQ(ReadAll(tdb).size(), 456909);
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QFileInfo(tdb).fileName(), QFileInfo(Xml(stamp)).fileName(), QStringLiteral("A17.crd")}))
        << "the card the patient dialog wrote, and nothing of the saves beside the files";
    ASSERT_EQ(Panels().PanelList.size(), 1);
    EXPECT_FALSE(Panel(0)->Unconfirmed);
    boxes.Clear();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(CaptureMeasuring, NumberTwoTickedIsToldOnceAndMeasurementOneIsMade)
{
    Start();
    Operator op;
    op.Conditions = [](TfmIzmerSettings &f) {
        f.alchbxIzmer2->click();
        f.albnStart->click();
    };
    const bool a2 = ProgramSettings->AdditionalMeasurement2;
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(2490)}));
    EXPECT_EQ(op.PatientsSeen, 1);
    EXPECT_EQ(Panels().PanelList.size(), 1);
    EXPECT_EQ(Files("*.tdb").size(), 1);
    EXPECT_TRUE(ProgramSettings->AdditionalMeasurement2); // the tick stays
    ProgramSettings->AdditionalMeasurement2 = a2;
}

// A device that stops answering inside a contact map or between two sample messages, behind the USB link
// with its real time-outs: CANCEL ends the contact test and its reader at once, no error is shown and
// no band opens.
TEST_F(CaptureMeasuring, CancelOnAStalledDeviceEndsTheRunAtOnceWithoutAnError)
{
    for (const bool insideMap : {true, false}) {
        SCOPED_TRACE(insideMap ? "inside a contact map" : "between sample messages");
        SimScript script = DefaultScript();
        SimFault fault;
        if (insideMap)
            script.ButtonAfterMaps = -1;
        else
            fault = {SimFaultKind::Silence, 2, 0, 0};
        StallingDevice device(script, fault);
        if (insideMap)
            device.StallInsideContactMap(1, 40);
        if (!window)
            Start();
        window->DeviceLink = device.Link;
        Operator op;
        bool pressed = false;
        op.Contact = [&](TfmTestContact &f) {
            EXPECT_TRUE(WaitForStall(device));
            pressed = true;
            f.albnCancel->click();
        };
        window->rzbnMeasuringClick();
        EXPECT_EQ(op.ContactsSeen, 1);
        ASSERT_TRUE(pressed);
        EXPECT_GE(device.Clock->MsAfterStop(), 0) << "the stop reached the link";
        EXPECT_LT(device.Clock->MsAfterStop(), kPromptStopMs);
        SettleEvents();
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();
        EXPECT_EQ(op.VariantsSeen, 0);
        EXPECT_TRUE(Panels().PanelList.isEmpty());
        EXPECT_FALSE(window->Busy);
    }
}

TEST_F(CaptureMeasuring, WithoutTheDeviceTheReaderSaysSoAndNoBandOpens)
{
    Start();
    window->DeviceLink.reset(); // no option, no device on the bus
    Operator op;
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_EQ(op.ConditionsSeen, 1);
    EXPECT_EQ(op.ContactsSeen, 0);
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(2400)}));
    EXPECT_TRUE(Panels().PanelList.isEmpty());
    EXPECT_FALSE(window->Busy);
}

TEST_F(CaptureMeasuring, BusyIgnoresTheCommandAndConditionsCancelChangesNoRecord)
{
    Start();
    window->Busy = true;
    Operator op;
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_EQ(op.ConditionsSeen, 0);
    window->Busy = false;
    const QByteArray before(reinterpret_cast<const char *>(&window->Measurements[0].Header), 129);
    op.Conditions = [](TfmIzmerSettings &f) { f.albnCancel->click(); };
    window->rzbnMeasuringClick();
    SettleEvents();
    EXPECT_EQ(op.ConditionsSeen, 1);
    EXPECT_EQ(op.ContactsSeen, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&window->Measurements[0].Header), 129), before);
}
