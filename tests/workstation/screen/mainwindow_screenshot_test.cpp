// The main window on a real X screen (Xvfb, 1280 x 1024) with two patients' measurements open: the bands'
// geometry is checked and a picture of the window goes into the build folder for a person to look at.
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"
#include "settings/Ufmabout.h"
#include "workstation/Ufmsplash.h"
#include "settings/commandbutton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

TEST(MainWindowScreen, TwoPatientsBandsAt1280x1024)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = ScreenBuildDir();
    ASSERT_FALSE(buildDir.isEmpty());
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QSize screenSize = screen->geometry().size();

    // A program folder with an example patients base from the generator.
    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    const QString base = folder.Base;
    ASSERT_EQ(QDir(base).entryList({QStringLiteral("*.tdb")}, QDir::Files).size(), 6);
    ProgramSettings->ColorScale = true;
    // Seven pictures of 144 pixels side by side fit into the bands of a 1280-pixel screen.
    ProgramSettings->ShowIntegralImage = false;

    auto *w = new TfmMain(screenSize);
    w->ShowFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TPatientPanels *panels = w->Panels;
    ASSERT_NE(panels, nullptr);
    panels->PatientsList.ScanFolder(base);
    ASSERT_GE(panels->PatientsList.Count(), 2);
    panels->MultiWindowMode = true;
    panels->OpenPatient(panels->PatientsList, 0);
    panels->OpenPatient(panels->PatientsList, 1);
    w->ApplyMode();
    w->UpdateStatus();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    EXPECT_EQ(panels->PanelList.size(), 4);
    for (TIzmerPanel *p : panels->PanelList)
        EXPECT_TRUE(p->imMeasuring[0]->isVisible()) << p->FilePath.toStdString() << ": no layer pictures";
    EXPECT_EQ(panels->PatientCount, 2);
    EXPECT_TRUE(w->jvscrmaxPatientData->isVisible());
    EXPECT_FALSE(w->rzBackground->isVisible());
    EXPECT_TRUE(w->Button(Command::ClosePatients)->isEnabled());
    EXPECT_FALSE(w->Button(Command::PatientNew)->isEnabled()) << "multi-window mode";

    // Every band as laid out at once for the list's width: the images fit in one row at 144 pixels, the
    // main window's column captions stand over them, no band has its own captions or scroll bar.
    const int listWidth = w->jvscrmaxPatientData->viewport()->width();
    EXPECT_EQ(listWidth, screenSize.width() - CommandColumnWidth);
    int y = 0;
    for (TIzmerPanel *p : panels->PanelList) {
        SCOPED_TRACE(p->FilePath.toStdString());
        EXPECT_EQ(p->geometry(), QRect(0, y, listWidth, 24 + 148 + 2));
        y += p->height();
        EXPECT_EQ(p->plImagesScroll->geometry(), QRect(22, 24, listWidth - 25, 148));
        EXPECT_TRUE(p->alscbrImages->isHidden());
        // 144-pixel pictures 4 pixels apart.
        const int left[7] = {0, 148, 296, 444, 592, 740, 888};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(p->imMeasuring[i]->geometry(), QRect(left[i], 2, 144, 144));
            EXPECT_TRUE(p->lLayer[i]->isHidden());
        }
    }
    // The top bar's layer captions over the pictures: 155 pixels right of each picture's left edge in its band.
    const int captionLeft[7] = {155, 303, 451, 599, 747, 895, 1043};
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(w->lLayer[i]->isVisible());
        EXPECT_EQ(w->lLayer[i]->x(), captionLeft[i]);
    }

    // The window's own picture: other tests' windows on the shared X screen never show in it.
    const QPixmap shot = w->grab();
    EXPECT_EQ(shot.size(), screenSize);
    const QString png = QDir(buildDir).filePath(QStringLiteral("mainwindow_two_patients.png"));
    EXPECT_TRUE(shot.save(png));
    std::printf("screenshot: %s\n", png.toLocal8Bit().constData());

    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    folder.RestoreSettings();
    for (const auto &b : boxes.Boxes())
        ADD_FAILURE() << "unexpected message: " << b.Text.toStdString();
}

TEST(MainWindowScreen, StartWindowPicture)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = qEnvironmentVariable("ZIRA_BUILD_DIR", QStringLiteral(ZIRA_BUILD_DIR_DEFAULT));
    TfmSplash splash;
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    // Centred on the screen.
    EXPECT_EQ(splash.frameGeometry().center(), QGuiApplication::primaryScreen()->geometry().center());
    const QString lit = QDir(buildDir).filePath(QStringLiteral("startwindow_lamp_lit.png"));
    const QString dark = QDir(buildDir).filePath(QStringLiteral("startwindow_lamp_dark.png"));
    splash.imOff->hide();
    QTest::qWait(50);
    EXPECT_TRUE(splash.grab().save(lit));
    splash.imOff->show();
    QTest::qWait(50);
    EXPECT_TRUE(splash.grab().save(dark));

    TfmAbout about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_TRUE(about.grab().save(QDir(buildDir).filePath(QStringLiteral("aboutbox.png"))));
}
