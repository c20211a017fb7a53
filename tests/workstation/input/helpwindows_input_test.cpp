// While the help viewer runs, the program watches every window made on the screen to keep the viewer's in
// front of the window F1 came from. A window of the program itself made meanwhile (the box that follows a
// click on the start window, any dialog) must go on getting its exposures, keys and clicks: it paints and
// answers a real click.
#include "settings/programwindows.h"
#include "tests/common/xinput.h"
#include "tests/workstation/screen/examplefolder.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {
// The events this program's connection selected on its window.
uint32_t OwnEventMask(const QWidget *w)
{
    auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x ? x->connection() : nullptr;
    if (!c)
        return 0;
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(w->winId())), nullptr);
    const uint32_t mask = a ? a->your_event_mask : 0;
    std::free(a);
    return mask;
}
} // namespace

TEST(HelpViewerWindows, WindowsOfTheProgramMadeWhileTheViewerRunsPaintAndAnswerClicks)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    const QString standIn = QDir(ScreenBuildDir()).filePath(QStringLiteral("tests/zira_help_standin"));
    ASSERT_TRUE(QFileInfo(standIn).isExecutable()) << "the build makes the stand-in viewer";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString listed = dir.filePath(QStringLiteral("windows"));

    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.resize(400, 300);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZIRA_STANDIN_WINDOWS"), listed);
    viewer.setProcessEnvironment(env);
    viewer.start(standIn, {QStringLiteral("help.chm")});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    KeepProcessWindowsAbove(&viewer, &owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(listed).size() > 0; }, 10000))
        << "the viewer showed its page and its box";

    // Made and shown now, as the first box after a click on the start window is.
    QDialog box;
    box.setWindowTitle(QStringLiteral("Message"));
    auto *close = new QPushButton(QStringLiteral("CLOSE"), &box);
    (new QVBoxLayout(&box))->addWidget(close);
    bool clicked = false;
    QObject::connect(close, &QPushButton::clicked, &box, [&] { clicked = true; });
    box.resize(280, 100);
    // Away from the viewer's windows, which stand in the stay-on-top layer.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    box.move(area.right() - 400, area.bottom() - 250);
    box.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box, 5000)) << "the box is painted";
    // The watch has heard of the box's making by now (it comes before its mapping).
    QTest::qWait(300);
    const uint32_t wanted = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
                          | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS;
    EXPECT_EQ(OwnEventMask(&box) & wanted, wanted) << "the box still gets its exposures, clicks and keys";

    const QPoint at = close->mapToGlobal(close->rect().center());
    ASSERT_TRUE(XTapAt(at));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked; }, 3000)) << "a real click reaches the box's button";

    viewer.kill();
    viewer.waitForFinished(3000);
}
