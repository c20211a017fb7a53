// The examination protocol in the workstation on a real X screen (Xvfb): PROTOCOL over a patient's left and
// right postmenopause measurements with a card, a descriptor chosen from a menu, SAVE, and PROTOCOL opening
// the saved file. The page and a menu are grabbed from their own windows into the build folder.
#include "measurement/patientpanels.h"
#include "reports/Ufmreport.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"
#include "settings/commandbutton.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Turns an example measurement (first phase) into a postmenopause one.
void MakePostmenopause(const QString &path)
{
    // ReadWrite keeps the rest of the measurement, so the two flags are patched in place. A failed
    // ASSERT in here returns from this helper only; the test itself carries on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Each flag is a four-byte integer, low byte first. The explicit length 4 matters: without it
    // the constructor would stop at the first zero byte and give one byte for "\x01\x00\x00\x00"
    // instead of four.
    const QByteArray zero(4, '\0'), one("\x01\x00\x00\x00", 4);
    ASSERT_TRUE(f.seek(257)); // Phase1
    f.write(zero);
    ASSERT_TRUE(f.seek(273)); // Postmenopause
    // The data is flushed and the file closed when f goes out of scope, so the change is on disk
    // before the patient is opened.
    f.write(one);
}
} // namespace

TEST(ProtocolScreen, NewProtocolSavedAndOpenedAgain)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = ScreenBuildDir();
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);

    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    // A fatal failure inside Make returns from Make alone; this wrapper makes it end the test too.
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    const QString base = folder.Base;
    ProgramSettings->ReportOrganization = QStringLiteral("City Hospital No. 1");
    ProgramSettings->ReportDepartment = QStringLiteral("Department of mammology");
    ProgramSettings->ReportPlace = QStringLiteral("Main street 1");
    ProgramSettings->ReportPhone = QStringLiteral("+86 10 1234 5678");
    ProgramSettings->ReportDoctor = QStringLiteral("Dr. Wang");
    QImage logo(240, 120, QImage::Format_RGB32);
    logo.fill(QColor(40, 90, 160));
    ASSERT_TRUE(logo.save(folder.FilePath(QStringLiteral("logo.png")), "PNG"));
    ProgramSettings->ReportLogo = folder.FilePath(QStringLiteral("logo.png"));

    auto *w = new TfmMain(screen->geometry().size());
    w->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TPatientPanels *panels = w->Panels;
    panels->PatientsList.ScanFolder(base);
    const int patient = panels->PatientsList.IndexOf(QStringLiteral("9001"));
    ASSERT_GE(patient, 0);
    // Takes the first two measurements in name order and must come before OpenPatient, so that the
    // bands open on the changed flags.
    for (const QString &file : QDir(base).entryList({QStringLiteral("*.tdb")}, QDir::Files, QDir::Name).mid(0, 2))
        MakePostmenopause(QDir(base).filePath(file));
    // Opening for writing and closing at once leaves an empty card file, which is enough for the
    // patient to have a card.
    QFile card(QDir(base).filePath(QStringLiteral("9001.crd")));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    card.close();
    panels->OpenPatient(panels->PatientsList, patient);
    ASSERT_EQ(panels->PanelList.size(), 2);

    // Filled inside the modal callback and checked after the window has closed. The starting
    // values fail those checks, so a callback that never ran is noticed.
    QString cicl, tipL;
    bool saveEnabled = false;
    // Registered before PROTOCOL is clicked, because that click does not return until the modal
    // window is closed; everything done in the window has to happen in here.
    WhenModalShown([&](QWidget *modal) {
        auto *f = qobject_cast<TfmReport *>(modal);
        ASSERT_TRUE(f);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
        cicl = f->FieldText(QStringLiteral("stCICL"));
        tipL = f->FieldText(QStringLiteral("stTIP_L"));
        saveEnabled = f->albnSave->isEnabled();
        EXPECT_EQ(f->geometry().center(), screen->geometry().center());
        EXPECT_TRUE(f->grab().save(QDir(buildDir).filePath(QStringLiteral("protocol_top.png"))));
        // The menu of the left breast's change of conductivity, opened as the right button opens it.
        QWidget *oie = f->Control(QStringLiteral("stOIE_L"));
        f->ScrollBox->ensureWidgetVisible(oie);
        // Clicks 10 pixels in from the right edge. QRect::right() is left + width - 1, so the
        // check below adds 1: a menu at x 300 that is 100 wide has right() 399 and ends at pointer
        // x 400.
        QTest::mouseClick(oie, Qt::RightButton, {}, QPoint(oie->width() - 10, 10));
        QMenu *menu = f->Menu(3);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        // Right-aligned to the pointer.
        EXPECT_EQ(menu->geometry().right() + 1, oie->mapToGlobal(QPoint(oie->width() - 10, 10)).x());
        EXPECT_TRUE(menu->grab().save(QDir(buildDir).filePath(QStringLiteral("protocol_menu.png"))));
        // Triggering the action directly does not close the menu, hence the hide. The choice must
        // show up again as "focal" when the saved file is opened.
        menu->actions().at(1)->trigger(); // focal
        menu->hide();
        f->ScrollBox->verticalScrollBar()->setValue(f->ScrollBox->verticalScrollBar()->maximum());
        // Lets the event loop handle the scroll before the picture is taken.
        QTest::qWait(100);
        EXPECT_TRUE(f->grab().save(QDir(buildDir).filePath(QStringLiteral("protocol_bottom.png"))));
        EXPECT_TRUE(f->PageImage(1).save(QDir(buildDir).filePath(QStringLiteral("protocol_page.png"))));
        // SAVE writes 9001.xml; CANCEL then ends the modal window and lets the PROTOCOL click
        // return.
        f->albnSave->click();
        f->albnCancel->click();
    });
    w->Button(Command::Proto)->click();
    EXPECT_EQ(cicl, LoadText(184));
    EXPECT_FALSE(tipL.isEmpty());
    EXPECT_TRUE(saveEnabled);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    const QString saved = QDir(base).filePath(QStringLiteral("9001.xml"));
    ASSERT_TRUE(QFileInfo::exists(saved));

    // PROTOCOL again opens the saved file.
    QString oie;
    // Both start at the opposite of what is expected, so the checks fail if the second window
    // never appears.
    bool loadedSave = true, logo2 = false;
    WhenModalShown([&](QWidget *modal) {
        auto *f = qobject_cast<TfmReport *>(modal);
        ASSERT_TRUE(f);
        oie = f->FieldText(QStringLiteral("stOIE_L"));
        loadedSave = f->albnSave->isEnabled();
        logo2 = !f->LogoJpeg.isEmpty();
        f->albnCancel->click();
    });
    w->Button(Command::Proto)->click();
    EXPECT_EQ(oie, QStringLiteral("focal"));
    // A new protocol opens with SAVE enabled, one read from its file with SAVE disabled until
    // something changes.
    EXPECT_FALSE(loadedSave);
    EXPECT_TRUE(logo2);
    EXPECT_TRUE(boxes.Texts().isEmpty());

    w->close();
    // No event loop runs after the test body, so deferred deletions are delivered by hand, and
    // before the settings are put back, while the windows being destroyed can still use them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    folder.RestoreSettings();
}
