// Help's viewer has ended (the program closed it, or it ended by itself) and another program starts on the
// desktop: the X server gives that program's connection the part of the window ids the viewer's had, and its
// window may get the very id of one of help's. Nothing of the program acts on the other program's window or
// takes the keyboard from it: the keys typed there reach it, the window manager's active window stays the other
// program's, and a window of it that starts iconic stays so when the main window, minimised with help, comes back
// (label "keyboard": the test command runs these under the window managers that differ in where they put the
// keyboard).
#include "platform/xconnection.h"
#include "tests/common/otherxclient.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/helpstandin.h"
#include "tests/workstation/input/toolwindows_input.h"
#include "workstation/Ufmmain.h"
#include "workstation/helpviewer.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

namespace {
// F1 starts the stand-in viewer.
class KeyboardInputAfterHelp : public ToolWindowsDesk {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(standIn.Install());
        ToolWindowsDesk::SetUp();
        if (!IsSkipped() && !XClientPidsKnown(XConnection()))
            GTEST_SKIP() << "the X server does not tell the clients' processes (X-Resource 1.2)";
    }
    void TearDown() override
    {
        ToolWindowsDesk::TearDown(); // the main window ends its viewer
        standIn.Remove();
    }

    // F1 in the main window: help's viewer shows its page and its box and has the keyboard. Their ids.
    void StartHelp(std::vector<quintptr> &viewer)
    {
        standIn.Forget();
        ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
        ASSERT_TRUE(XActiveWindowBecomes(w)) << "a click into the main window gave it the keyboard";
        ASSERT_TRUE(XKey(QStringLiteral("F1")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = standIn.Windows()).size() == 2; }, 10000))
            << "F1 started the stand-in viewer, which showed its page and its box";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::find(viewer.begin(), viewer.end(), XActiveWindowId()) != viewer.end(); }, 10000))
            << "help has the keyboard";
    }

    // The viewer, whose windows are those given, ends: closed by the program, or by itself (as when the doctor
    // closes it). Once the X server has let its client go, another program's connection takes its part of the
    // ids (the next connection gets the lowest part free: the test's own take those below it meanwhile).
    void EndHelpAndTakeItsIds(const std::vector<quintptr> &viewer, bool byItself)
    {
        const uint32_t client = XWindowClient(XConnection(), uint32_t(viewer.front()));
        const auto viewerPid = pid_t(XWindowClientPid(XConnection(), uint32_t(viewer.front())));
        ASSERT_GT(viewerPid, 0);
        if (byItself)
            ASSERT_EQ(::kill(viewerPid, SIGTERM), 0);
        else
            w->Help->CloseAll();
        const auto clientThere = [&] {
            const std::vector<TXClient> clients = XClients(XConnection());
            return std::any_of(clients.begin(), clients.end(), [&](const TXClient &c) { return c.Client == client; });
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return !clientThere(); }, 10000)) << "the viewer's client ended";
        connections.clear();
        while (connections.size() < 64 && (connections.empty() || connections.back()->IdBase() != client)) {
            connections.push_back(std::make_unique<TOtherXProgram>());
            ASSERT_TRUE(connections.back()->Connected());
        }
        ASSERT_EQ(connections.back()->IdBase(), client) << "another program's connection got the viewer's ids";
    }

    // The other program that took the ended viewer's part of the ids.
    TOtherXProgram &Other() { return *connections.back(); }

    THelpStandIn standIn;
    std::vector<std::unique_ptr<TOtherXProgram>> connections;
};

struct EndCase {
    const char *Name;
    bool ByItself; // else closed by the program
};

const EndCase Ends[] = {{"help closed by the program", false}, {"help ended by itself", true}};
} // namespace

// The other program's window, with the id help's page had, is given the keyboard: the keys typed there for a
// few seconds all reach it, and it stays the active window.
TEST_F(KeyboardInputAfterHelp, AnotherProgramGivenTheEndedViewersIdsKeepsTheKeyboard)
{
    for (const EndCase &c : Ends) {
        SCOPED_TRACE(c.Name);
        std::vector<quintptr> viewer;
        ASSERT_NO_FATAL_FAILURE(StartHelp(viewer));
        ASSERT_NO_FATAL_FAILURE(EndHelpAndTakeItsIds(viewer, c.ByItself));
        TOtherXProgram &other = Other();
        const xcb_window_t window =
            other.MapForKeys("another program", TOtherXProgram::Start::Normal, xcb_window_t(viewer.front()));
        ASSERT_EQ(window, viewer.front()) << "the other program's window has the id help's page had";
        ASSERT_TRUE(other.WaitManaged(window));
        // A window manager that gives a new window of another program no keyboard: the doctor clicks its
        // taskbar button.
        if (!QTest::qWaitFor([&] { return XActiveWindowId() == window; }, 3000)) {
            ASSERT_TRUE(Xdotool({QStringLiteral("windowactivate"), QString::number(window)}));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return XActiveWindowId() == window; }, 10000))
            << "the other program's window has the keyboard; the active window: " << XActiveWindowId();

        // The doctor types there for a while: each key reaches it before the next is typed.
        QElapsedTimer typing;
        typing.start();
        int typed = 0;
        bool arrived = true;
        quintptr active = window;
        while (arrived && active == window && (typed < 8 || typing.elapsed() < 3000)) {
            ASSERT_TRUE(XKey(QStringLiteral("a")));
            ++typed;
            arrived = QTest::qWaitFor([&] { return other.KeysPressed(window) == typed; }, 3000);
            active = XActiveWindowId();
        }
        EXPECT_TRUE(arrived) << other.KeysPressed(window) << " of " << typed << " keys reached the other program";
        EXPECT_EQ(active, window) << "the window manager's active window after " << typed << " keys";
        ASSERT_TRUE(XCaughtUp(other));
        EXPECT_EQ(other.TransientFor(window), 0u) << "the other program's window was given an owner";
        EXPECT_FALSE(other.HasAtom(window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG")) << "made a dialog";
        EXPECT_FALSE(other.HasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE")) << "put in the stay-on-top layer";
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The main window is minimised with help up (the program iconifies help's box, which the window manager leaves
// on the screen), and help ends meanwhile. Another program starts a window iconic, with the id help's box had:
// when the doctor brings the main window back, the program maps back its own windows and none of the other
// program's.
TEST_F(KeyboardInputAfterHelp, AnotherProgramsIconicWindowWithTheIdsOfHelpsBoxStaysSoWhenTheMainWindowComesBack)
{
    const std::vector<NamedWindow> ours = {{"scale window", fmParametersInfo}};
    for (const EndCase &c : Ends) {
        SCOPED_TRACE(c.Name);
        std::vector<quintptr> viewer;
        ASSERT_NO_FATAL_FAILURE(StartHelp(viewer));
        const quintptr box = viewer.back();
        ASSERT_TRUE(MinimiseAsATaskbarDoes(w, ours)) << "the main window was minimised";
        // The window manager has done what the program asked as the main window went.
        TOtherXProgram marks;
        ASSERT_TRUE(marks.Connected() && XCaughtUp(marks));
        bool settled = false;
        (void)XSettledStackingOrder(&settled);
        if (!XWindowIconic(box))
            GTEST_SKIP() << "the window manager keeps help's box on the screen: it takes no minimise from a box "
                            "whose program left it out (icewm, mutter)";
        ASSERT_NO_FATAL_FAILURE(EndHelpAndTakeItsIds(viewer, c.ByItself));
        TOtherXProgram &other = Other();
        const xcb_window_t window = other.MapForKeys("another program", TOtherXProgram::Start::Iconic, box);
        ASSERT_EQ(window, box) << "the other program's window has the id help's box had";
        if (!other.WaitManaged(window, 20000))
            GTEST_SKIP() << "the window manager did not take the other program's window (marco, now and then, for "
                            "an id a window it managed had before)";
        ASSERT_TRUE(QTest::qWaitFor([&] { return XWindowIconic(window); }, 10000)) << "it started iconic";

        ASSERT_TRUE(RestoreAsATaskbarDoes(w)) << "the main window came back";
        EXPECT_TRUE(QTest::qWaitFor([&] { return SeenOnScreen(ours, false).isEmpty(); }, 10000))
            << "the scale window came back";
        ASSERT_TRUE(XCaughtUp(other));
        (void)XSettledStackingOrder(&settled);
        EXPECT_TRUE(XWindowIconic(window) && !XWindowViewable(window)) << "the other program's window was mapped";
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}
