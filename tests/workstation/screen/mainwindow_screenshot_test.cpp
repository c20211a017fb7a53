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
#include "tests/common/pixels.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// The window's picture (a QPixmap or a QImage) into the build folder, for a person to look at; its path
// is printed.
template <class Picture>
void SavePicture(const Picture &shot, const QString &buildDir, const QString &name)
{
    const QString png = QDir(buildDir).filePath(name);
    EXPECT_TRUE(shot.save(png));
    std::printf("screenshot: %s\n", png.toLocal8Bit().constData());
}

// Closes the main window and lets it be deleted.
void CloseWindow(QWidget *w)
{
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Puts the program's settings back; every message box shown on the way is a failure.
void EndWithoutMessages(ExampleProgramFolder &folder, const ScriptedMessages &boxes)
{
    folder.RestoreSettings();
    for (const auto &b : boxes.Boxes())
        ADD_FAILURE() << "unexpected message: " << b.Text.toStdString();
}
} // namespace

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
    w->ShowMaximized();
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
    SavePicture(shot, buildDir, QStringLiteral("mainwindow_two_patients.png"));

    CloseWindow(w);
    EndWithoutMessages(folder, boxes);
}

// The simulated-device notice in every window mode: one patient or two (multi-window mode), each band
// with a derived view opened as a doctor opens one (Ctrl and a band's colour button), at both screen
// sizes. A derived view has no integral picture, so its row fits where the bands' rows do not and the
// top bar fills with column captions: the notice must stand clear of the bar's captions and buttons, no
// band may cover it, and the window's picture of its place must be the notice's own picture.
TEST(MainWindowScreen, SimulatedDeviceNoticeStaysReadableBesideTheCaptions)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = ScreenBuildDir();
    ASSERT_FALSE(buildDir.isEmpty());
    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    ProgramSettings->ShowIntegralImage = true;

    struct Case {
        const char *Name;
        QSize Screen;
        bool MultiWindow;
        bool CaptionsOnBar; // the derived view's row fits: the captions stand on the top bar
    } cases[] = {{"one_window_1280", QSize(1280, 1024), false, true},
                 {"multiwindow_1280", QSize(1280, 1024), true, true},
                 {"one_window_1024", QSize(1024, 768), false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto *w = new TfmMain(c.Screen);
        w->ShowSimulatedDeviceNotice(true);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        TPatientPanels *panels = w->Panels;
        panels->PatientsList.ScanFolder(folder.Base);
        ASSERT_GE(panels->PatientsList.Count(), 2);
        panels->MultiWindowMode = c.MultiWindow;
        panels->OpenPatient(panels->PatientsList, 0);
        if (c.MultiWindow)
            panels->OpenPatient(panels->PatientsList, 1);
        w->ApplyMode();
        w->UpdateStatus();
        ASSERT_FALSE(panels->PanelList.isEmpty());
        // Bands with the integral picture do not fit: no captions on the bar yet.
        for (QLabel *l : w->lLayer)
            EXPECT_TRUE(l->isHidden());

        // Ctrl and the colour button of the first band: a derived view in the other scale.
        TIzmerPanel *first = panels->PanelList.first();
        const int before = int(panels->PanelList.size());
        PanelCtrlHeld = [] { return true; };
        first->algbnColor->click();
        PanelCtrlHeld = [] { return false; };
        ASSERT_EQ(int(panels->PanelList.size()), before + 1);
        EXPECT_EQ(panels->PanelList.last()->DerivedView, 1);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        for (QLabel *l : w->lLayer)
            EXPECT_EQ(l->isVisible(), c.CaptionsOnBar);

        // The notice: shown whole in its strip at the bottom, right of the command column.
        QLabel *notice = w->lSimulatedDevice;
        ASSERT_TRUE(notice->isVisible());
        const QRect place = notice->geometry();
        EXPECT_EQ(place, QRect(CommandColumnWidth, c.Screen.height() - TfmMain::SimulatedDeviceStripHeight,
                               c.Screen.width() - CommandColumnWidth, TfmMain::SimulatedDeviceStripHeight));
        EXPECT_EQ(notice->text(), QStringLiteral("SIMULATED DEVICE - not for examinations"));
        // Nothing of the top bar, no band and no status line reaches into it.
        for (QWidget *on : w->plMeasuringLayer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (on->isVisible()) {
                EXPECT_FALSE(QRect(w->plMeasuringLayer->mapTo(w, on->pos()), on->size()).intersects(place))
                    << on->objectName().toStdString();
            }
        for (QWidget *on : {static_cast<QWidget *>(w->jvscrmaxPatientData), static_cast<QWidget *>(w->lNormaDir),
                            static_cast<QWidget *>(w->lArchiveDir), static_cast<QWidget *>(w->lSelection),
                            static_cast<QWidget *>(w->lContrast)})
            EXPECT_FALSE(on->geometry().intersects(place)) << on->objectName().toStdString();
        // The captions keep their place over the pictures.
        if (c.CaptionsOnBar) {
            const TIzmerPanel *view = panels->PanelList.last();
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(w->lLayer[size_t(i)]->x(), view->imMeasuring[i]->x() + 155) << i;
        }

        // The window's picture of the notice's place is the notice's own picture: red letters on black.
        const QImage shot = w->grab().toImage();
        const QImage own = notice->grab().toImage();
        EXPECT_TRUE(shot.copy(place) == own.convertToFormat(shot.format()));
        int red = 0; // the letters' pixels, smoothed edges included
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                red += p.red() > 96 && p.green() * 2 < p.red() && p.blue() * 2 < p.red();
            }
        const int black = CountColour(shot, 0x000000, place);
        EXPECT_GT(red, 300) << "the letters";
        EXPECT_GT(black, place.width() * place.height() / 2) << "the strip";
        SavePicture(shot, buildDir, QStringLiteral("mainwindow_simulated_%1.png").arg(QLatin1String(c.Name)));

        CloseWindow(w);
    }
    EndWithoutMessages(folder, boxes);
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
