// The main window minimised with the program's windows and help's open over another program's maximised window:
// it stays minimised, with all of them, until the doctor brings it back, and then all come back. The program asks
// for the keyboard for none of help's windows meanwhile (a window manager that grants such a request brings the
// minimised main window back along with it: marco, mutter). This test carries the label "keyboard".
#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "measurement/Ufmparametersinfo.h"
#include "tests/common/otherxclient.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/helpstandin.h"
#include "tests/workstation/input/toolwindows_input.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"

#include <QPointer>
#include <QStringList>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {
// The program starts over another program's maximised window; F1 starts the stand-in viewer.
class KeyboardInputMinimised : public ToolWindowsDesk {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(other.Connected());
        ASSERT_TRUE(other.WaitManaged(other.MapForKeys("another program", TOtherXProgram::Start::Maximised)));
        ASSERT_NO_FATAL_FAILURE(standIn.Install());
        ToolWindowsDesk::SetUp();
    }
    void TearDown() override
    {
        ToolWindowsDesk::TearDown(); // the main window ends its viewer
        standIn.Remove();
    }

    TOtherXProgram other;
    THelpStandIn standIn;
};

// Whether the X window no longer exists (asked over a connection of its own).
bool XWindowGone(quintptr window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    bool gone = false;
    if (!xcb_connection_has_error(c)) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(window)), nullptr);
        gone = !a;
        std::free(a);
    }
    xcb_disconnect(c);
    return gone;
}
} // namespace

TEST_F(KeyboardInputMinimised, TheMainWindowStaysMinimisedWithHelpAndAllComeBackTogether)
{
    // The doctor turns to the program (its taskbar button): a window manager that kept the other program's
    // window in front of the main window as it came (mutter) puts the main window over it.
    ASSERT_TRUE(Xdotool({QStringLiteral("windowactivate"), QString::number(w->winId())}));
    ASSERT_TRUE(XActiveWindowBecomes(w)) << "the main window has the keyboard";
    QPointer<TfmHistogram> histogram;
    QPointer<Tfm3DList> view;
    ASSERT_NO_FATAL_FAILURE(OpenHistogramAnd3D(histogram, view));
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia && QTest::qWaitForWindowExposed(fmInformatia));
    const QPointer<QWidget> information = fmInformatia.data();
    QPointer<QWidget> comparison;
    ASSERT_NO_FATAL_FAILURE(OpenComparison(comparison));
    const std::vector<NamedWindow> ours = {{"scale window", fmParametersInfo},
                                           {"histogram window", histogram.data()},
                                           {"3D window", view.data()},
                                           {"Information window", information},
                                           {"comparison window", comparison}};
    // Mapped in a mapped frame and not iconified (a compositing window manager, mutter, keeps an iconified
    // window mapped).
    const auto seen = [](quintptr window) { return XWindowViewable(window) && !XWindowIconic(window); };
    const auto mainSeen = [&] { return !w->isMinimized() || seen(w->winId()); };

    // F1 in the comparison window: help's page and then its box come up, and the box has the keyboard.
    standIn.BoxWhenTold();
    ASSERT_TRUE(XClickOn(comparison));
    ASSERT_TRUE(XActiveWindowBecomes(comparison)) << "the comparison window has the keyboard";
    ASSERT_TRUE(XKey(QStringLiteral("F1")));
    std::vector<quintptr> viewer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(viewer = standIn.Windows()).empty(); }, 10000))
        << "F1 started the stand-in viewer, which showed its page";
    const quintptr page = viewer.front();
    ASSERT_TRUE(standIn.TellBox("show"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = standIn.Windows()).size() == 2; }, 10000))
        << "help showed its box";
    ASSERT_TRUE(QTest::qWaitFor([&] { return XActiveWindowId() == viewer.back(); }, 10000))
        << "help's box has the keyboard; the active window: " << XActiveWindowId();

    // Minimised, and help's box ends meanwhile: help's windows ask for the keyboard for the page when a window
    // of theirs that had it ends, but not now.
    ASSERT_TRUE(MinimiseAsATaskbarDoes(w, ours))
        << "left on the screen: " << SeenOnScreen(ours, true).join(", ").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen(page); }, 10000)) << "help's page stayed on the screen";
    ASSERT_TRUE(standIn.TellBox("end"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XWindowGone(viewer.back()); }, 10000)) << "help's box ended";
    // The window manager and the program have done all that followed.
    bool settled = false;
    (void)XSettledStackingOrder(&settled);
    ASSERT_TRUE(XCaughtUp(other));
    (void)XSettledStackingOrder(&settled);
    EXPECT_TRUE(settled) << "the window manager's stacking settled";
    EXPECT_FALSE(mainSeen()) << "the main window came back by itself";
    EXPECT_EQ(SeenOnScreen(ours, true).join(", ").toStdString(), "") << "on the screen with the main window minimised";
    EXPECT_FALSE(seen(page)) << "help's page on the screen with the main window minimised";

    // The doctor brings it back: all come back.
    ASSERT_TRUE(RestoreAsATaskbarDoes(w)) << "the main window came back";
    EXPECT_TRUE(QTest::qWaitFor([&] { return SeenOnScreen(ours, false).isEmpty(); }, 10000))
        << "not on the screen: " << SeenOnScreen(ours, false).join(", ").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen(page); }, 10000)) << "help's page came back";
    EXPECT_EQ(boxes.Texts(), QStringList());
}
