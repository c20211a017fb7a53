// CONTRAST on the capture station: the shared contrast dialog in the station's form, its colours, and
// what OK does to the settings file and the bands' result files.
#include "tests/capture/capture_fixture.h"
#include "tests/platform/testfiles.h"

#include "measurement/Ufmparameters.h"
#include "measurement/displaydialogs.h"
#include "measurement/layertables.h"
#include "settings/ALControls.h"

#include <QKeyEvent>
#include <QSet>

using namespace capture;

namespace {
// Counts the error sounds while it lives.
struct Beeps {
    int Count = 0;
    std::function<void()> Previous = CriticalStopSound();
    Beeps() { CriticalStopSound() = [this] { ++Count; }; }
    ~Beeps() { CriticalStopSound() = Previous; }
};

void Release(QWidget *w)
{
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
    QCoreApplication::sendEvent(w, &release);
}

} // namespace

TEST(CaptureContrastColours, FourCasesOfTheSidePanelsAndSplitters)
{
    // Palette16 runs from dark blue 0x00008F to dark red 0xBF0000; the station shows them red-blue exchanged.
    ASSERT_EQ(Palette16[0], 0x00008Fu);
    ASSERT_EQ(Palette16[15], 0xBF0000u);
    struct Case {
        bool colour, invert;
        uint32_t left, right, splitter;
    };
    const Case cases[] = {
        {true, false, 0x0000BF, 0x8F0000, 0xFFFFFF},
        {true, true, 0x8F0000, 0x0000BF, 0xFFFFFF},
        {false, false, 0x000000, 0xF0F0F0, 0x8F0000},
        {false, true, 0xF0F0F0, 0x000000, 0x8F0000},
    };
    for (const Case &c : cases) {
        const ContrastBarColours got = CaptureContrastBarColoursOf(c.colour, 0, c.invert);
        EXPECT_EQ(got.Min, c.left) << c.colour << c.invert;
        EXPECT_EQ(got.Max, c.right) << c.colour << c.invert;
        EXPECT_EQ(got.Splitter, c.splitter) << c.colour << c.invert;
    }
    // 64 colours: the last entry of the long palette on the left.
    EXPECT_EQ(CaptureContrastBarColoursOf(true, 2, false).Min, 0x00008Fu);
}

TEST(CaptureContrastDialog, OpensOnGainAndKeepsOkForARealChange)
{
    Beeps beeps;
    ScriptedMessages boxes;
    TfmParameters f;
    f.UseCaptureLayout();
    f.SetupContrast(true, false, 0.30, 1.00, 0, nullptr, nullptr);
    EXPECT_EQ(f.size(), QSize(378, 182));
    EXPECT_TRUE(f.alrbnKista->isChecked());
    EXPECT_TRUE(f.alrbnRak->isHidden() && f.alrbnInfiltracia->isHidden());
    EXPECT_TRUE(f.aledContrastLeft->isReadOnly() && f.aledContrastRight->isReadOnly());
    EXPECT_FALSE(f.plContrast->isEnabled());
    EXPECT_EQ(f.plContrast->MinWidth(), 147);
    EXPECT_EQ(f.plContrast->MaxWidth(), 92);
    EXPECT_EQ(f.plContrast->SplitterWidth(), 2);
    EXPECT_EQ(f.aledContrastLeft->text(), "0.30");
    EXPECT_FALSE(f.albnOK->isEnabled());
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("ZIRA_BUILD_DIR")) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(f.grab().save(dir + QStringLiteral("/capture_contrast.png")));
    }

    // Manually keeps 0.30 and 1.00 and OK stays off; a value that differs turns it on, back off again.
    f.alrbnVruchn->click();
    EXPECT_FALSE(f.aledContrastLeft->isReadOnly());
    EXPECT_TRUE(f.plContrast->isEnabled());
    EXPECT_EQ(f.aledContrastLeft->text(), "0.30");
    EXPECT_FALSE(f.albnOK->isEnabled());
    f.plContrast->DragLeftTo(166);
    EXPECT_EQ(f.aledContrastLeft->text(), "0.40");
    EXPECT_TRUE(f.albnOK->isEnabled());
    f.plContrast->DragLeftTo(147);
    EXPECT_EQ(f.aledContrastLeft->text(), "0.30");
    EXPECT_FALSE(f.albnOK->isEnabled());

    // A right value typed below the left one goes back to 1.00 with the error sound (the left one, now
    // above the right as read, back to 0.00 with its own sound first).
    f.aledContrastRight->setText("0.2");
    Release(f.aledContrastRight);
    EXPECT_EQ(f.aledContrastRight->text(), "1.00");
    EXPECT_EQ(f.aledContrastLeft->text(), "0.00");
    EXPECT_EQ(beeps.Count, 2);
    // A negative left value alone goes back to 0.00 with one sound.
    f.aledContrastLeft->setText("-0.2");
    Release(f.aledContrastLeft);
    EXPECT_EQ(f.aledContrastLeft->text(), "0.00");
    EXPECT_EQ(f.aledContrastRight->text(), "1.00");
    EXPECT_EQ(beeps.Count, 3);

    // RESTORE: 0.00 and 1.00, Manually, no inversion, and RESTORE off.
    f.alchbxInvertScale->click();
    ASSERT_TRUE(f.albnDefault->isEnabled());
    f.albnDefault->click();
    EXPECT_EQ(f.aledContrastLeft->text(), "0.00");
    EXPECT_EQ(f.aledContrastRight->text(), "1.00");
    EXPECT_TRUE(f.alrbnVruchn->isChecked());
    EXPECT_FALSE(f.alchbxInvertScale->isChecked());
    EXPECT_FALSE(f.albnDefault->isEnabled());
    EXPECT_EQ(f.plContrast->MinWidth(), 92);

    // The left value above the right one, by the splitters: OK says so and the dialog stays.
    f.setModal(true);
    f.show();
    f.plContrast->DragLeftTo(250); // 0.86
    f.plContrast->DragRightTo(200); // 0.41
    f.albnOK->click();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(1005)}));
    EXPECT_TRUE(f.isVisible());
}

TEST(CaptureContrastDialog, GreyBarOfSixteenStepsAndOtherPresetsAreSetByHand)
{
    TfmParameters f;
    f.UseCaptureLayout();
    // The workstation's cancer preset is no preset here.
    const auto cancer = ContrastPresetValues(ContrastPreset::Cancer);
    ASSERT_TRUE(cancer);
    f.SetupContrast(false, false, cancer->first, cancer->second, 0, nullptr, nullptr);
    EXPECT_TRUE(f.alrbnVruchn->isChecked());
    QSet<QRgb> greys;
    const QImage &bar = f.plContrast->Picture();
    for (int x = 0; x < bar.width(); ++x) {
        const QRgb c = bar.pixel(x, 5);
        EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
        greys.insert(c);
    }
    EXPECT_EQ(greys.size(), 16);
}

TEST_F(CaptureWindowTest, ContrastOkRewritesTheScreeningKeysAndEveryBandsResult)
{
    Card(QStringLiteral("A"));
    const uint32_t stamps[] = {1700000000, 1700000001};
    for (uint32_t stamp : stamps) {
        TestPatient p{QStringLiteral("A"), QStringLiteral("Name"), 1, 2, 1970, stamp, QString()};
        auto d = TestRecord(p);
        FillTestLayers(*d);
        d->Header.Side = 1;
        WriteMeasurementFile(work.filePath(MeasurementFileName(stamp)), *d, nullptr, nullptr);
    }
    Open();
    TPatientsList &list = Panels().PatientsList;
    list.ScanFolder(work.path());
    Panels().OpenPatient(list, list.IndexOf("A"));
    SettleEvents();
    ASSERT_EQ(Panels().PanelList.size(), 2);
    // The bands wrote their result files when they opened; OK must write them again.
    for (uint32_t stamp : stamps)
        ASSERT_TRUE(QFile::remove(Xml(stamp)));
    WhenModalShown([](QWidget *modal) {
        auto *f = qobject_cast<TfmParameters *>(modal);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->CaptureLayout());
        f->alrbnVruchn->click();
        f->plContrast->DragRightTo(147); // 0.70
        f->albnOK->click();
    });
    window->rzbnContrastClick();
    SettleEvents();
    EXPECT_DOUBLE_EQ(ProgramSettings->ContrastRight, 0.70);
    const QByteArray ini = ReadAll(program.filePath("ziracapture.ini"));
    EXPECT_TRUE(ini.contains("Contrast right value Screening=0.70")) << ini.constData();
    EXPECT_FALSE(ini.contains("Diagnostics"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(QFile::exists(Xml(stamps[i])));
        EXPECT_EQ(Panel(i)->ContrastRight, 0.70);
    }
}
