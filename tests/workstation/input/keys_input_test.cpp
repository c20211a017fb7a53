// Keys and pastes made with real X input (xdotool on the test display): Ctrl+V into the search dialog's
// code field against typing the same text, Esc in the patient dialog after a measurement, the archive
// button after a Ctrl+click that opened a modal dialog, and Esc in the comparison window as it opens.
#include "analysis/Ufmcompareizmer.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/commandbutton.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {
bool XClick(QWidget *w, const QStringList &before = {}, const QStringList &after = {})
{
    const QPoint at = Centre(w);
    return Xdotool(before + QStringList{"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"} +
                   after);
}

// Gives the window the keyboard and waits until the X server says so and the window is on the screen (a
// window manager may give a window the keyboard before the program has drawn it, and a key pressed then does not
// reach it).
bool Focus(QWidget *w)
{
    w->raise();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w, 3000) && QTest::qWaitForWindowExposed(w, 3000);
}

// The main window over the example base.
class KeysInput : public MainWindowInput {
protected:
    KeysInput() : MainWindowInput(Desk::Plain) {}
    void SetUp() override
    {
        MainWindowInput::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_GE(panels->PatientsList.Count(), 2);
    }
    void TearDown() override
    {
        Xdotool({"keyup", "ctrl"});
        if (fmCompareIzmer)
            delete fmCompareIzmer.data();
        MainWindowInput::TearDown();
    }
};
} // namespace

// Ctrl+V into the code field of SEARCH gives what typing the same characters gives: what the field's rule
// refuses is left out, and a long text is cut where the field is full only after it was judged whole.
TEST(KeysInputSearch, CtrlVIntoTheCodeFieldGivesWhatTypingGives)
{
    if (!XcbPlatform())
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    ScriptedMessages boxes;
    TPatientSearchHost host;
    const struct {
        QString Text;
        const char *Code;
    } cases[] = {
        {" 9001 ", "9001"},
        {QStringLiteral("ab12").repeated(10), "121212121212"},
        {".1.2.", "1.2"},
        {"N12", "12"},
        {"9001.2.3x", "9001.23"},
        {"a b", ""},
    };
    QTemporaryDir archive;
    TfmPatientSearch f(host);
    f.ConfigureSearch(archive.path(), QString());
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    ASSERT_TRUE(Focus(&f));
    f.aledCodeSearch->setFocus();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        f.aledCodeSearch->clear();
        ASSERT_TRUE(Xdotool({"type", "--delay", "2", c.Text}));
        ASSERT_TRUE(XInputTaken());
        EXPECT_EQ(f.aledCodeSearch->text(), QLatin1String(c.Code)) << "typed";
        f.aledCodeSearch->clear();
        QGuiApplication::clipboard()->setText(c.Text);
        ASSERT_TRUE(Xdotool({"key", "ctrl+v"}));
        ASSERT_TRUE(XInputTaken());
        EXPECT_EQ(f.aledCodeSearch->text(), QLatin1String(c.Code)) << "pasted";
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Esc in the patient dialog after a measurement asks before the measurement goes: No brings the dialog
// back with its entries and keeps the band; Yes lets the measurement go.
TEST_F(KeysInput, EscInThePatientDialogAfterAMeasurementAsksFirst)
{
    w->Measurements[0].Clear();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    auto record = TestRecord({"7", "", 0, 0, 0, StampOf(2026, 12, 15)});
    FillTestLayers(*record);
    ASSERT_TRUE(Focus(w));
    boxes.Answer({2, 1});
    bool focused = false;
    QStringList afterNo;
    int bandsAfterNo = -1;
    WhenModalShown([&](QWidget *) {
        focused = Focus(fmPatientData);
        fmPatientData->ntedFIO->setText("Li");
        fmPatientData->aledBirthDate->setText("3");
        fmPatientData->ntedFIO->setFocus();
        Xdotool({"key", "Escape"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Texts().isEmpty(); }, 3000)) << "Esc asked first";
        EXPECT_TRUE(XInputTaken()) << "Esc and its answer done with";
        if (!fmPatientData)
            return;
        afterNo << QString::number(fmPatientData->isVisible()) << fmPatientData->ntedFIO->text()
                << fmPatientData->aledBirthDate->text();
        bandsAfterNo = int(panels->PanelList.size());
        Xdotool({"key", "Escape"});
    });
    panels->AddNewMeasurement(*record);
    ASSERT_TRUE(focused);
    EXPECT_EQ(boxes.Texts(), QStringList(2, LoadText(30261)));
    EXPECT_EQ(afterNo, (QStringList{"1", "Li", "3"}));
    EXPECT_GE(bandsAfterNo, 1) << "the new band stays while the dialog is back";
    EXPECT_TRUE(panels->PanelList.isEmpty()) << "Yes: the measurement went";
}

// A Ctrl+click on a band's contrast button opens the contrast dialog, which takes the Ctrl key's release;
// after CANCEL the archive button reads ARCHIVE and a plain click opens the archive of patients.
TEST_F(KeysInput, AfterACtrlClickAndCancelTheArchiveButtonReadsArchive)
{
    panels->OpenPatient(panels->PatientsList, 0);
    w->ApplyMode();
    ASSERT_TRUE(Focus(w));
    TIzmerPanel *band = panels->PanelList.first();
    ASSERT_TRUE(band->algbnContrast && band->algbnContrast->isVisible());
    TCommandButton *archive = w->Button(Command::PatientArchive);
    ASSERT_EQ(archive->Caption(), LoadText(104));

    QString captionInDialog;
    bool cancelled = false;
    WhenModalShown([&](QWidget *m) {
        auto *contrast = qobject_cast<TfmParameters *>(m);
        if (!contrast)
            return;
        Focus(contrast);
        captionInDialog = archive->Caption();
        Xdotool({"keyup", "ctrl"}); // released while the dialog has the keyboard (the click's events come after)
        XClick(contrast->albnCancel);
        cancelled = true;
    });
    ASSERT_TRUE(XClick(band->algbnContrast, {"keydown", "ctrl"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 5000));
    // No key after CANCEL (a Shift would set the caption itself): the dialog gone, the caption is waited for.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 5000)) << "CANCEL closes";
    (void)QTest::qWaitFor([&] { return archive->Caption() == LoadText(104); }, 5000); // checked below
    EXPECT_EQ(captionInDialog, LoadText(1217)) << "Ctrl was seen by the main window";
    EXPECT_EQ(archive->Caption(), LoadText(104));

    QString title;
    WhenModalShown([&](QWidget *) {
        title = fmPatientSearch->lSearchArchive->text();
        fmPatientSearch->albnCancel->click();
    });
    ASSERT_TRUE(Focus(w));
    ASSERT_TRUE(XClick(archive));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 5000));
    EXPECT_NE(title, QStringLiteral("Selection of norm base"));
    EXPECT_EQ(archive->Caption(), LoadText(104));
}

// The comparison window takes the keyboard as it opens: Esc closes it at once.
TEST_F(KeysInput, EscClosesTheComparisonWindowAsItOpens)
{
    ASSERT_NO_FATAL_FAILURE(TwoBandsToCompare());
    ASSERT_TRUE(Focus(w));
    TCommandButton *compare = w->Button(Command::Compare);
    ASSERT_TRUE(compare->isEnabled());
    ASSERT_TRUE(XClick(compare));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmCompareIzmer && fmCompareIzmer->isVisible(); }, 5000));
    // The window has the keyboard (a tool window counts as active while the main window is: asked by name).
    (void)QTest::qWaitFor([] { return QApplication::activeWindow() == fmCompareIzmer; }, 5000);
    // Esc once the window is on the screen (a key pressed before it is drawn does not reach it).
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fmCompareIzmer));
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([] { return fmCompareIzmer.isNull() || !fmCompareIzmer->isVisible(); }, 3000))
        << "Esc went elsewhere";
    EXPECT_FALSE(w->ComparingMeasurements);
}
