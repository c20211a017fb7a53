// While the help viewer runs, the program watches every window made on the screen to keep the viewer's in
// front of the window F1 came from. A window of the program itself made meanwhile (the box that follows a
// click on the start window, any dialog) must go on getting its exposures, keys and clicks: it paints and
// answers a real click. The watch takes only windows the viewer's process made, as the X server tells, and
// looks at no other program's window, so that another program mapping many windows meanwhile costs it a
// question to the server for each at most; it watches the screen's windows only while the viewer runs; and
// the viewer ends with the program that started it, also when that program is killed.
#include "platform/xconnection.h"
#include "settings/programwindows.h"
#include "settings/windowstacking.h"
#include "tests/common/otherxclient.h"
#include "tests/common/xinput.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/helpviewer.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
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

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <signal.h>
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

// The stand-in's windows as it lists them (page, then box), once both are shown.
std::vector<xcb_window_t> StandInWindows(const QString &listed)
{
    QFile f(listed);
    std::vector<xcb_window_t> ids;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                ids.push_back(xcb_window_t(line.split(' ').value(1).toULongLong()));
    return ids;
}

// True once help's watch has taken the viewer's page: made it transient for the owner (ten seconds at most).
bool PageTaken(TOtherXProgram &other, const QString &listed, const QWidget &owner)
{
    return QTest::qWaitFor(
        [&] {
            const std::vector<xcb_window_t> viewer = StandInWindows(listed);
            return !viewer.empty() && other.TransientFor(viewer.front()) == uint32_t(owner.winId());
        },
        10000);
}

// The stand-in viewer, started and shown (with a second X connection when secondClient names a file).
bool StartStandIn(QProcess &viewer, const QString &listed, const QString &secondClient = QString())
{
    const QString standIn = QDir(ScreenBuildDir()).filePath(QStringLiteral("tests/zira_help_standin"));
    if (!QFileInfo(standIn).isExecutable())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZIRA_STANDIN_WINDOWS"), listed);
    if (!secondClient.isEmpty())
        env.insert(QStringLiteral("ZIRA_STANDIN_SECOND_CLIENT"), secondClient);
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
    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(PageTaken(other, listed, owner)) << "help's watch takes the windows of the viewer";
    ASSERT_TRUE(XCaughtUp(other)) << "the watch has heard of the box's making";
    const uint32_t wanted = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
                          | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS;
    EXPECT_EQ(OwnEventMask(&box) & wanted, wanted) << "the box still gets its exposures, clicks and keys";

    const QPoint at = close->mapToGlobal(close->rect().center());
    ASSERT_TRUE(XTapAt(at));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked; }, 3000)) << "a real click reaches the box's button";

    viewer.kill();
    viewer.waitForFinished(3000);
}

// Another program maps many windows while help is open: the watch asks the X server which client made
// each window at most once (and once for all the windows one client made in one go) and looks at none of
// them; the stacking is read at most once for each change the window manager told of. Without help (before
// the viewer started, after it ended) the program is told of no window of the screen.
TEST(HelpViewerWindows, AnotherProgramsWindowsCostTheWatchAQuestionEachAtMostAndNothingWithoutHelp)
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return StandInWindows(listed).size() == 2; }, 10000))
        << "the viewer showed its page and its box";

    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(PageTaken(other, listed, owner)) << "help's watch takes the windows of the viewer";
    ASSERT_TRUE(XCaughtUp(other));
    // Many windows of another process (the test's own: not the viewer's).
    constexpr int Windows = 300;
    TStackingChangesHeard heard;
    const std::uint64_t readsBefore = XPropertyReads(), questionsBefore = XClientQueries();
    xcb_window_t last = 0;
    for (int i = 0; i < Windows; ++i)
        last = other.Map(uint32_t(::getpid()), false);
    other.Flush();
    ASSERT_TRUE(other.WaitManaged(last)) << "the window manager took the other program's windows";
    ASSERT_TRUE(XCaughtUp(other));
    const std::uint64_t reads = XPropertyReads() - readsBefore, questions = XClientQueries() - questionsBefore;
    EXPECT_GE(heard.Count, Windows) << "the window manager changed its list at each window";
    // Help's windows are kept over the owner: the stacking, once for each change at most; nothing else.
    EXPECT_LE(reads, std::uint64_t(heard.Count)) << "window properties read for " << Windows << " windows";
    // Each window's client (its own, the window manager's for the frame around it), asked once at most.
    EXPECT_LE(questions, std::uint64_t(2 * Windows)) << "questions on clients for " << Windows << " windows";

    // The watch still keeps the viewer's windows: the page's owner taken away comes back.
    const xcb_window_t page = StandInWindows(listed).front();
    other.DropOwner(page);
    ASSERT_TRUE(XCaughtUp(other));
    EXPECT_TRUE(PageTaken(other, listed, owner)) << "the watch gave the viewer's page its owner again";

    viewer.kill();
    viewer.waitForFinished(3000);
    EXPECT_TRUE(QTest::qWaitFor([] { return !XRootWindowsWatched(); }, 5000))
        << "help ended: the screen's windows are watched no more";
}

// A window is help's when the X server says the viewer's process made it: another program's window that
// names the viewer's process id in _NET_WM_PID (a property any program may write) is not taken, whether it
// was there before help's watch began or came after; the viewer's own windows are.
TEST(HelpViewerWindows, OnlyWindowsTheViewerMadeAreTakenNotThoseThatNameItsProcess)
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

    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    QProcess viewer;
    ASSERT_TRUE(StartStandIn(viewer, listed)) << "the build makes the stand-in viewer";
    const uint32_t viewerPid = uint32_t(viewer.processId());
    const xcb_window_t before = other.Map(viewerPid);
    other.Sync();
    KeepProcessWindowsAbove(&viewer, &owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return StandInWindows(listed).size() == 2; }, 10000))
        << "the viewer showed its page and its box";
    ASSERT_TRUE(PageTaken(other, listed, owner)) << "the viewer's own page is taken";
    const xcb_window_t after = other.Map(viewerPid);
    ASSERT_TRUE(other.WaitManaged(after));
    ASSERT_TRUE(XCaughtUp(other));

    const xcb_window_t page = StandInWindows(listed).front();
    EXPECT_TRUE(other.HasAtom(page, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG")) << "the page is a dialog";
    const std::pair<const char *, xcb_window_t> forged[] = {{"made before the watch began", before},
                                                            {"made while the watch ran", after}};
    for (const auto &[name, w] : forged) {
        SCOPED_TRACE(name);
        EXPECT_EQ(other.TransientFor(w), 0u) << "another program's window was given an owner";
        EXPECT_FALSE(other.HasAtom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG")) << "made a dialog";
        EXPECT_FALSE(other.HasAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE")) << "put in the stay-on-top layer";
    }

    viewer.kill();
    viewer.waitForFinished(3000);
}

// A client of the viewer ends (a helper's connection closes) and the X server gives its part of the ids to
// another program's client: that program's window is not help's, though its id names a client the viewer once
// had. The other program's client that gets the part is one of the test's own.
TEST(HelpViewerWindows, AClientOfTheViewerThatEndedLeavesItsIdsToAnotherProgram)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (!XClientPidsKnown(XConnection()))
        GTEST_SKIP() << "the X server does not tell the clients' processes (X-Resource 1.2)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString listed = dir.filePath(QStringLiteral("windows")), second = dir.filePath(QStringLiteral("second"));
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.resize(400, 300);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    QProcess viewer;
    ASSERT_TRUE(StartStandIn(viewer, listed, second)) << "the build makes the stand-in viewer";
    const auto endViewer = qScopeGuard([&] {
        viewer.kill();
        viewer.waitForFinished(3000);
    });
    KeepProcessWindowsAbove(&viewer, &owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return StandInWindows(listed).size() == 2; }, 10000))
        << "the viewer showed its page and its box";
    ASSERT_TRUE(PageTaken(other, listed, owner)) << "the viewer's own page is taken";
    QFile secondFile(second);
    ASSERT_TRUE(secondFile.open(QIODevice::ReadOnly)) << "the viewer made a window on its second connection";
    const auto secondWindow = xcb_window_t(secondFile.readAll().trimmed().toULongLong());
    ASSERT_NE(secondWindow, 0u);
    // The watch knows the second client as the viewer's: it took its window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.TransientFor(secondWindow) == uint32_t(owner.winId()); }, 10000))
        << "the window of the viewer's second client is taken";
    const uint32_t base = XWindowClient(XConnection(), secondWindow);

    // The viewer closes its second connection; the X server forgets the client.
    ASSERT_EQ(viewer.write("close\n"), 6);
    const auto clientThere = [&] {
        for (const TXClient &client : XClients(XConnection()))
            if (client.Client == base)
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clientThere(); }, 10000)) << "the viewer's second client ended";
    // The server gives the lowest free part to the next client: the test's connections take the free ones
    // below it until one gets it.
    std::vector<std::unique_ptr<TOtherXProgram>> clients;
    while (clients.size() < 200 && (clients.empty() || clients.back()->IdBase() != base)) {
        clients.push_back(std::make_unique<TOtherXProgram>());
        ASSERT_TRUE(clients.back()->Connected());
    }
    ASSERT_EQ(clients.back()->IdBase(), base) << "no client of the test got the part the viewer's client had";
    TOtherXProgram &heir = *clients.back();
    const xcb_window_t foreign = heir.Map(uint32_t(::getpid()));
    ASSERT_TRUE(heir.WaitManaged(foreign));
    ASSERT_TRUE(XCaughtUp(heir));

    EXPECT_EQ(heir.TransientFor(foreign), 0u) << "another program's window was given an owner";
    EXPECT_FALSE(heir.HasAtom(foreign, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG")) << "made a dialog";
    EXPECT_FALSE(heir.HasAtom(foreign, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE")) << "put in the stay-on-top layer";
    // The viewer's own windows stay help's.
    const xcb_window_t page = StandInWindows(listed).front();
    other.DropOwner(page);
    EXPECT_TRUE(PageTaken(other, listed, owner)) << "the watch gave the viewer's page its owner again";
}

// Help goes with the program: the viewer a program started ends when the program is killed (SIGKILL, as a
// crash ends it too: nothing of the program runs to end the viewer). The program is this test program run
// again as a child, which starts the stand-in viewer through the real launcher and waits to be killed.
TEST(HelpViewerWindows, DISABLED_StartsHelpAndWaits)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("ZIRA_STANDIN_PID")) << "the part of the test below";
    const std::unique_ptr<THelpLauncher> launcher = NewXchmLauncher();
    ASSERT_TRUE(launcher->Found()) << "the stand-in is on the PATH as xchm";
    launcher->Start({QStringLiteral("--contextid=1"), QStringLiteral("help.chm")});
    // Until it is killed (a minute at most).
    (void)QTest::qWaitFor([] { return false; }, 60000);
}

namespace {
// True while the process runs (a process ended and not yet reaped is a zombie: ended).
bool ProcessRuns(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype after = text.lastIndexOf(')');
    return after < 0 || text.mid(after + 2, 1) != "Z";
}

// The parent of the process, 0 when unknown.
pid_t ParentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype after = text.lastIndexOf(')');
    return after < 0 ? 0 : pid_t(text.mid(after + 2).split(' ').value(1).toInt());
}
} // namespace

TEST(HelpViewerWindows, TheViewerEndsWhenTheProgramThatStartedItIsKilled)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const QString standIn = QDir(ScreenBuildDir()).filePath(QStringLiteral("tests/zira_help_standin"));
    ASSERT_TRUE(QFileInfo(standIn).isExecutable()) << "the build makes the stand-in viewer";
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    ASSERT_TRUE(QFile::link(standIn, bin.filePath(QStringLiteral("xchm"))));
    const QString listed = bin.filePath(QStringLiteral("windows")), pidFile = bin.filePath(QStringLiteral("pid"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("ZIRA_STANDIN_WINDOWS"), listed);
    env.insert(QStringLiteral("ZIRA_STANDIN_PID"), pidFile);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(bin.path()); // a test before may have left this program in a folder now gone
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=HelpViewerWindows.DISABLED_StartsHelpAndWaits")});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto endProgram = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(10000);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return StandInWindows(listed).size() == 2; }, 30000))
        << "the program started the viewer, which showed its page and its box";
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t viewerPid = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(viewerPid, 0);
    const auto endViewer = qScopeGuard([&] {
        if (ProcessRuns(viewerPid))
            ::kill(viewerPid, SIGKILL);
    });
    ASSERT_EQ(ParentOf(viewerPid), pid_t(program.processId())) << "the program started the viewer";

    ::kill(pid_t(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessRuns(viewerPid); }, 10000))
        << "the viewer still runs after the program that started it was killed";
}
