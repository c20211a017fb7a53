// Esc with real X input (xdotool) in the capture station's patient data dialog after a measurement: the
// question of an unsaved measurement comes first; No brings the dialog back with its entries and keeps the
// band, Yes lets the measurement go; the command column keeps its captions.
#include "tests/capture/capture_fixture.h"
#include "tests/common/pixels.h"
#include "tests/common/xinput.h"

#include "capture/Ufmpatientdata.h"
#include "platform/codepage.h"
#include "settings/ALControls.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace capture;

namespace {
// Gives the window the keyboard and waits until the X server says so and the window is on the screen (a
// window manager may give a window the keyboard before the program has drawn it, and a key pressed then does not
// reach it).
bool Focus(QWidget *w)
{
    w->raise();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w, 3000) && QTest::qWaitForWindowExposed(w, 3000);
}

// The pixels of a button's caption colour inside its frame: its caption is there to read.
int CaptionPixels(TRzButton *b)
{
    return CountColour(b->grab().toImage(), b->CaptionColor, b->rect().adjusted(2, 2, -2, -2));
}
} // namespace

TEST_F(CaptureWindowTest, EscInThePatientDialogAfterAMeasurementAsksFirst)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    Card(QStringLiteral("A17"));
    Open(QGuiApplication::primaryScreen()->geometry().size(), false);
    window->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SettleEvents();
    ASSERT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("A17"));
    SetFieldText(window->Measurements[0].Header.PatientCode, QByteArray("A17"));
    auto record = TestRecord({"A17", "", 0, 0, 0, StampOf(2026, 12, 15)});
    FillTestLayers(*record);
    ASSERT_TRUE(Focus(window));
    TRzButton *newButton = window->Button(Command::PatientNew);
    const int captionBefore = CaptionPixels(newButton);
    ASSERT_GT(captionBefore, 20);

    boxes.Answer({2, 1});
    bool focused = false;
    QStringList afterNo;
    int bandsAfterNo = -1;
    WhenModalShown([&](QWidget *) {
        focused = Focus(fmPatientData);
        fmPatientData->rzedFIO->setText(QStringLiteral("Li"));
        fmPatientData->rzedBirthDate->setText(QStringLiteral("3"));
        fmPatientData->rzedFIO->setFocus();
        // The pointer crosses the command column on its way, as a hand on the mouse does.
        const QPoint over = newButton->mapToGlobal(newButton->rect().center());
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(over.x()),
                                                     QString::number(over.y())});
        XKey(QStringLiteral("Escape"));
        (void)QTest::qWaitFor([&] { return !boxes.Texts().isEmpty(); }, 3000); // checked after the dialog closes
        EXPECT_TRUE(XInputTaken()) << "Esc and its answer done with";
        if (!fmPatientData)
            return;
        afterNo << QString::number(fmPatientData->isVisible()) << fmPatientData->rzedFIO->text()
                << fmPatientData->rzedBirthDate->text();
        bandsAfterNo = int(Panels().PanelList.size());
        if (qEnvironmentVariableIsSet("ZIRA_SHOTS"))
            fmPatientData->grab().save(qEnvironmentVariable("ZIRA_SHOTS") + "/capture_patientdata_after_no.png");
        XKey(QStringLiteral("Escape"));
    });
    Panels().AddNewMeasurement(*record);
    ASSERT_TRUE(focused);
    EXPECT_EQ(boxes.Texts(), QStringList(2, LoadText(30261)));
    EXPECT_EQ(afterNo, (QStringList{"1", "Li", "3"}));
    EXPECT_EQ(bandsAfterNo, 1) << "the new band stays while the dialog is back";
    // Yes: what CANCEL did before the question: the band goes, no measurement file, the code shows again.
    EXPECT_TRUE(Panels().PanelList.isEmpty());
    EXPECT_TRUE(QDir(work.path()).entryList({QStringLiteral("*.tdb")}).isEmpty());
    EXPECT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("A17"));
    EXPECT_TRUE(window->Button(Command::Measuring)->isEnabled());

    // The pointer leaves the column: every caption of the column is there to read, NEW's too.
    const QPoint away = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    EXPECT_TRUE(XPointerMoveTaken(away));
    SettleEvents();
    for (TRzButton *b : window->Commands) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_NE(b->CaptionColor, b->FaceColor);
        EXPECT_GT(CaptionPixels(b), 20);
    }
    EXPECT_EQ(CaptionPixels(newButton), captionBefore);
    if (qEnvironmentVariableIsSet("ZIRA_SHOTS"))
        window->grab(QRect(0, 0, CommandColumnWidth, window->height()))
            .save(qEnvironmentVariable("ZIRA_SHOTS") + "/capture_column_after_esc.png");
}
