// While the help viewer runs, the program watches every window made on the screen to keep the viewer's in
// front of the window F1 came from. A window of the program itself made meanwhile (the box that follows a
// click on the start window, any dialog) must go on getting its exposures, keys and clicks: it paints and
// answers a real click. The watch looks only at the window each event names, so that another program
// mapping many windows meanwhile costs it the same for each; and it watches the screen's windows only while
// the viewer runs.
#include "platform/xconnection.h"
#include "settings/programwindows.h"
#include "settings/windowstacking.h"
#include "tests/common/xinput.h"
#include "tests/workstation/screen/examplefolder.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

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

// Another program's connection to the X server, which makes top-level windows (small, in the screen's
// corner) as its own program would: its process id in _NET_WM_PID, then mapped.
class TOtherXProgram {
public:
    TOtherXProgram() : C(xcb_connect(nullptr, nullptr)) {}
    ~TOtherXProgram() { xcb_disconnect(C); }
    bool Connected() const { return !xcb_connection_has_error(C); }

    // A window of the process pid, mapped; flushed when flush.
    xcb_window_t Map(uint32_t pid, bool flush = true)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
        const xcb_window_t w = xcb_generate_id(C);
        xcb_create_window(C, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(C, w);
        if (flush)
            xcb_flush(C);
        return w;
    }
    void Flush() { xcb_flush(C); }

    // The owner of the window (WM_TRANSIENT_FOR), 0 without one.
    uint32_t TransientFor(xcb_window_t w)
    {
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            C, xcb_get_property(C, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
        uint32_t owner = 0;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
            owner = *static_cast<const uint32_t *>(xcb_get_property_value(r));
        std::free(r);
        return owner;
    }

private:
    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    xcb_connection_t *C;
};

// True once help's watch has heard every event the X server told of before now: a window claiming to be the
// viewer's, made now by another connection, is taken (made transient for the owner), which the watch does
// in the order of the server's events (ten seconds at most).
bool WatchCaughtUp(TOtherXProgram &other, const QProcess &viewer, const QWidget &owner)
{
    const xcb_window_t mark = other.Map(uint32_t(viewer.processId()));
    return QTest::qWaitFor([&] { return other.TransientFor(mark) == uint32_t(owner.winId()); }, 10000);
}

// The stand-in viewer, started and shown.
bool StartStandIn(QProcess &viewer, const QString &listed)
{
    const QString standIn = QDir(ScreenBuildDir()).filePath(QStringLiteral("tests/zira_help_standin"));
    if (!QFileInfo(standIn).isExecutable())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZIRA_STANDIN_WINDOWS"), listed);
    viewer.setProcessEnvironment(env);
    viewer.start(standIn, {QStringLiteral("help.chm")});
    return viewer.waitForStarted(5000);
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
    // The watch has heard of the box's making.
    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(WatchCaughtUp(other, viewer, owner)) << "help's watch takes the windows of the viewer";
    const uint32_t wanted = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
                          | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS;
    EXPECT_EQ(OwnEventMask(&box) & wanted, wanted) << "the box still gets its exposures, clicks and keys";

    const QPoint at = close->mapToGlobal(close->rect().center());
    ASSERT_TRUE(XTapAt(at));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked; }, 3000)) << "a real click reaches the box's button";

    viewer.kill();
    viewer.waitForFinished(3000);
}

// Another program maps many windows while help is open: the watch looks at each of them a few times (its
// making, its mapping, the window manager's frame around it), never at every window on the screen for each.
// Without help (before the viewer started, after it ended) the program is told of no window of the screen.
TEST(HelpViewerWindows, AnotherProgramsWindowsCostTheWatchTheSameEachAndNothingWithoutHelp)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString listed = dir.filePath(QStringLiteral("windows"));
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.resize(400, 300);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // The program's own watches run as in the program: its main window keeps its modal windows in front.
    const QPointer<QWidget> savedMain = MainWindow();
    SetMainWindow(&owner);
    const auto restoreMain = qScopeGuard([&] { SetMainWindow(savedMain); });
    EXPECT_FALSE(XRootWindowsWatched()) << "no help: the screen's windows are not watched";

    QProcess viewer;
    ASSERT_TRUE(StartStandIn(viewer, listed)) << "the build makes the stand-in viewer";
    KeepProcessWindowsAbove(&viewer, &owner);
    EXPECT_TRUE(XRootWindowsWatched()) << "help runs: its watch hears of the screen's windows";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(listed).size() > 0; }, 10000))
        << "the viewer showed its page and its box";

    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(WatchCaughtUp(other, viewer, owner));
    // Many windows of another process (the test's own: not the viewer's), then one of the viewer's, which the
    // watch takes once it has heard of all the others.
    constexpr int Windows = 300;
    const std::uint64_t readsBefore = XPropertyReads();
    for (int i = 0; i < Windows; ++i)
        other.Map(uint32_t(::getpid()), false);
    other.Flush();
    ASSERT_TRUE(WatchCaughtUp(other, viewer, owner)) << "the watch took the viewer's window after the others";
    const std::uint64_t reads = XPropertyReads() - readsBefore;
    // Its making, its mapping and its frame's: four properties each at most, and the stacking read once for
    // every change the window manager made.
    EXPECT_LE(reads, std::uint64_t(Windows) * 20) << "window properties read for " << Windows << " windows";

    viewer.kill();
    viewer.waitForFinished(3000);
    EXPECT_TRUE(QTest::qWaitFor([] { return !XRootWindowsWatched(); }, 5000))
        << "help ended: the screen's windows are watched no more";
}
