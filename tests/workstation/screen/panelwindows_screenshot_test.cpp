// The small windows of a band on a real X screen (Xvfb): the conductivity-scale window over the main
// window, the heterogeneity map of an example measurement and an open attachment menu. Each picture is
// grabbed from its own window into the build folder for a person to look at.
#include "measurement/Ufmin.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"
#include "settings/commandbutton.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

TEST(PanelWindowsScreen, ScaleWindowMapAndAttachmentMenu)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString buildDir = ScreenBuildDir();
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);

    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    const QString base = folder.Base;
    ProgramSettings->ColorScale = true;
    ProgramSettings->ConductivityScale = 2;
    ProgramSettings->ContrastLeft = 0.2;
    ProgramSettings->ContrastRight = 0.9;
    ProgramSettings->HighlightArea = true;
    ProgramSettings->HighlightLower = 0.5;
    ProgramSettings->HighlightUpper = 0.6;
    ProgramSettings->ShowParameters = true;

    auto *w = new TfmMain(screen->geometry().size());
    CreateParametersInfoWindow();
    w->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TPatientPanels *panels = w->Panels;
    panels->PatientsList.ScanFolder(base);
    ASSERT_GE(panels->PatientsList.Count(), 1);
    // The first patient gets an ultrasound picture and film before its bands open.
    {
        QDir().mkpath(base + QStringLiteral("/Attachment"));
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(base + QStringLiteral("/Attachment/breast_left.jpg"), "JPEG"));
        ASSERT_TRUE(picture.save(base + QStringLiteral("/Attachment/breast_right.jpg"), "JPEG"));
        QFile avi(base + QStringLiteral("/Attachment/scan.avi"));
        ASSERT_TRUE(avi.open(QIODevice::WriteOnly));
        avi.write(QByteArray("RIFF\x24\x00\x00\x00" "AVI LIST", 16) + QByteArray(64, '\0'));
    }
    panels->OpenPatient(panels->PatientsList, 0);
    ASSERT_FALSE(panels->PanelList.isEmpty());
    TIzmerPanel *panel = panels->PanelList.first();
    QFile prt(base + QLatin1Char('/') + panel->PatientCode() + QStringLiteral(".prt"));
    ASSERT_TRUE(prt.open(QIODevice::WriteOnly));
    prt.write("[Attachment]\r\nUltrasound_Image_1=breast_left.jpg\r\nUltrasound_Image_2=breast_right.jpg\r\n"
              "Ultrasound_Movie_1=scan.avi\r\n");
    prt.close();
    panel->ReadAttachmentLists();
    ASSERT_FALSE(panel->algbnAttachment->isHidden());
    panel->PanelClick();
    w->UpdateStatus();

    // The scale window, on top in the screen's corner, over the main window.
    (void)QTest::qWaitFor([&] { // checked below
        return fmParametersInfo && fmParametersInfo->isVisible() && fmParametersInfo->windowHandle() &&
               fmParametersInfo->windowHandle()->isExposed() &&
               fmParametersInfo->geometry().bottomRight() == screen->availableGeometry().bottomRight();
    }, 10000);
    ASSERT_NE(fmParametersInfo, nullptr);
    ASSERT_TRUE(fmParametersInfo->isVisible());
    EXPECT_EQ(fmParametersInfo->geometry().bottomRight(), screen->availableGeometry().bottomRight());
    QImage over = w->grab().toImage();
    {
        QPainter p(&over);
        p.drawPixmap(fmParametersInfo->geometry().topLeft() - w->geometry().topLeft(), fmParametersInfo->grab());
    }
    EXPECT_TRUE(over.save(QDir(buildDir).filePath(QStringLiteral("scalewindow_over_main.png"))));
    EXPECT_TRUE(fmParametersInfo->grab().save(QDir(buildDir).filePath(QStringLiteral("scalewindow.png"))));

    // The heterogeneity map of the example measurement.
    panel->IndexMapButtonClick();
    ASSERT_EQ(panels->IndexMapWindows.size(), 1);
    TfmIN *map = panels->IndexMapWindows.first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(map));
    EXPECT_TRUE(map->lAverageIN->text().startsWith(QStringLiteral("Mean = ")));
    EXPECT_TRUE(map->grab().save(QDir(buildDir).filePath(QStringLiteral("heterogeneity_map.png"))));
    map->close();

    // The attachment menu, opened on its first group.
    panel->AttachmentButtonClick();
    QMenu *menu = w->advpopmnuAttachment;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    ASSERT_FALSE(menu->actions().isEmpty());
    // Opened as the user opens it: the first group, then its pictures, with the keyboard.
    menu->setActiveAction(menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Right);
    QMenu *group = menu->actions().first()->menu();
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(group));
    group->setActiveAction(group->actions().first());
    QTest::keyClick(group, Qt::Key_Right);
    QMenu *images = group->actions().first()->menu();
    ASSERT_NE(images, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(images)); // each menu draws itself into its picture
    const QRect all = menu->geometry().united(group->geometry()).united(images->geometry());
    QImage shot(all.size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    {
        QPainter p(&shot);
        for (QMenu *m : {menu, group, images})
            p.drawPixmap(m->geometry().topLeft() - all.topLeft(), m->grab());
    }
    EXPECT_TRUE(shot.save(QDir(buildDir).filePath(QStringLiteral("attachment_menu.png"))));
    images->hide();
    group->hide();
    menu->hide();

    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    folder.RestoreSettings();
    for (const auto &b : boxes.Boxes())
        ADD_FAILURE() << "unexpected message: " << b.Text.toStdString();
}
