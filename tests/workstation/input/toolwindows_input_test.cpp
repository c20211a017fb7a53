// Under every window manager the test command runs (xfwm4 among them), with real clicks (xdotool): the scale,
// a histogram window and a 3D window stay over the full-screen main window when the doctor clicks into the
// main window and then into one of them. xfwm4 stacks the active full-screen window over the stay-on-top
// windows transient for it when, after a click into it, another of them is activated: the program puts them
// back over it. Minimised, the main window takes them off the screen with it and brings them back (xfwm4 leaves
// stay-on-top windows on the screen when it iconifies the window they are transient for). These tests carry the
// label "wmrules": the test command runs them under each window manager.
#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "settings/Ufmerrormessage.h"
#include "tests/common/otherxclient.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xmodalfront.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "tests/workstation/input/toolwindows_input.h"
#include "workstation/Ufminformatia.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {
class ToolWindowsInput : public ToolWindowsDesk {};
} // namespace

// A click into the main window, then one into the histogram window, into the 3D window's arrow, and into the
// scale window: after each, every one of them lies over the main window.
TEST_F(ToolWindowsInput, ToolWindowsStayOverTheMainWindowWhenOneIsClickedAfterTheMainWindow)
{
    QPointer<TfmHistogram> histogram;
    QPointer<Tfm3DList> view;
    ASSERT_NO_FATAL_FAILURE(OpenHistogramAnd3D(histogram, view));

    // Side by side, clear of the scale window: each click lands on the window it is meant for.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    histogram->move(area.left() + 10, area.top() + 10);
    view->move(area.right() - view->frameGeometry().width() - 10, area.top() + 10);
    const QRect scale = fmParametersInfo->frameGeometry();
    const QPoint inHistogram = Centre(histogram->imHistogram), arrow = Centre(view->albnRotateUp);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return histogram->frameGeometry().contains(inHistogram) && view->frameGeometry().contains(arrow); }, 3000))
        << "the window manager moved the windows";
    ASSERT_FALSE(scale.contains(inHistogram) || scale.contains(arrow) || view->frameGeometry().contains(inHistogram) ||
                 histogram->frameGeometry().contains(arrow))
        << "the windows overlap at the points clicked";
    // A layer of a band that none of them covers.
    QPoint mainSpot;
    for (TIzmerPanel *p : panels->PanelList)
        for (QWidget *layer : p->imMeasuring) {
            const QPoint at = Centre(layer);
            if (mainSpot.isNull() && !scale.contains(at) && !histogram->frameGeometry().contains(at) &&
                !view->frameGeometry().contains(at))
                mainSpot = at;
        }
    ASSERT_FALSE(mainSpot.isNull()) << "a layer of the main window beside the tool windows";
    const std::vector<NamedWindow> tools = {
        {"scale window", fmParametersInfo}, {"histogram window", histogram.data()}, {"3D window", view.data()}};

    struct Case {
        const char *Name;
        QPoint At;
    };
    const QPoint inScale = fmParametersInfo->mapToGlobal(QPoint(10, fmParametersInfo->height() / 2));
    ASSERT_FALSE(histogram->frameGeometry().contains(inScale) || view->frameGeometry().contains(inScale));
    const Case cases[] = {{"the histogram window", inHistogram}, {"the 3D window's arrow", arrow}, {"the scale window", inScale}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(XClickAt(mainSpot));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 3000)) << "the main window has the focus";
        bool settled = false;
        EXPECT_EQ(UnderTheMainWindow(w, tools, settled).join(", ").toStdString(), "")
            << "under the main window after the click into it";
        ASSERT_TRUE(XClickAt(c.At));
        settled = false;
        EXPECT_EQ(UnderTheMainWindow(w, tools, settled).join(", ").toStdString(), "")
            << "under the main window after the click into " << c.Name;
        EXPECT_TRUE(settled) << "the window manager's stacking settled";
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Minimised as a taskbar does it (xdotool windowminimize: ICCCM's WM_CHANGE_STATE), the main window takes the
// scale, a histogram window, a 3D window and the Information window off the screen with it (xfwm4 leaves
// stay-on-top windows on the screen when it iconifies the window they are transient for). Restored as a taskbar
// does it (xdotool windowactivate: EWMH's _NET_ACTIVE_WINDOW), it brings them back where they were, over it,
// except the one the program closed meanwhile, and the histogram window, which had the keyboard, has it again.
TEST_F(ToolWindowsInput, KeptWindowsLeaveAndComeBackWithTheMinimisedMainWindow)
{
    QPointer<TfmHistogram> histogram;
    QPointer<Tfm3DList> view;
    ASSERT_NO_FATAL_FAILURE(OpenHistogramAnd3D(histogram, view));
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia && QTest::qWaitForWindowExposed(fmInformatia));
    const QPointer<QWidget> information = fmInformatia.data();
    // Apart, and the doctor works in the histogram window.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    histogram->move(area.left() + 10, area.top() + 10);
    information->move(area.right() - information->frameGeometry().width() - 10, area.top() + 10);
    view->move(area.right() - view->frameGeometry().width() - 10, area.bottom() - view->frameGeometry().height() - 10);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QPoint inHistogram = Centre(histogram->imHistogram);
            return histogram->frameGeometry().contains(inHistogram) &&
                   !information->frameGeometry().contains(inHistogram) && !view->frameGeometry().contains(inHistogram);
        },
        3000))
        << "the histogram window where no other covers it";
    ASSERT_TRUE(XClickAt(Centre(histogram->imHistogram)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return histogram->isActiveWindow(); }, 5000)) << "the histogram has the keyboard";

    const std::vector<NamedWindow> tools = {
        {"scale window", fmParametersInfo}, {"histogram window", histogram.data()}, {"3D window", view.data()},
        {"Information window", information}};
    bool settled = false;
    ASSERT_EQ(UnderTheMainWindow(w, tools, settled).join(", ").toStdString(), "") << "over the main window at first";
    std::vector<QPoint> places;
    for (const NamedWindow &n : tools)
        places.push_back(XWindowOrigin(n.Window->winId()));
    const auto seen = [&](bool onScreen) { return SeenOnScreen(tools, onScreen); };
    EXPECT_TRUE(MinimiseAsATaskbarDoes(w, tools)) << "left on the screen: " << seen(true).join(", ").toStdString();

    // The program closes the Information window meanwhile.
    information->close();
    ASSERT_TRUE(RestoreAsATaskbarDoes(w)) << "the main window came back";
    const std::vector<NamedWindow> back(tools.begin(), tools.begin() + 3);
    const QStringList closedOnly{QStringLiteral("Information window")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen(false) == closedOnly; }, 10000))
        << "not on the screen: " << seen(false).join(", ").toStdString();
    EXPECT_FALSE(information && information->isVisible()) << "the window closed meanwhile came back";
    settled = false;
    EXPECT_EQ(UnderTheMainWindow(w, back, settled).join(", ").toStdString(), "") << "under the main window once back";
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(XWindowOrigin(back[i].Window->winId()), places[i]) << back[i].Name << " moved";
    EXPECT_TRUE(QTest::qWaitFor([&] { return histogram && histogram->isActiveWindow(); }, 5000))
        << "the histogram window has the keyboard again";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The main window minimised while a box waits for the doctor's answer: the box leaves with it and comes back with
// it, over the windows of the program with the keyboard, and a real click on its OK answers it.
TEST_F(ToolWindowsInput, ABoxUpLeavesAndComesBackWithTheMinimisedMainWindowAndIsAnswered)
{
    bool shown = false, gone = false, back = false, keyboard = false, closed = false;
    QStringList uncovered;
    WhenModalShown([&](QWidget *modal) {
        const QPointer<TfmErrorMessage> box = qobject_cast<TfmErrorMessage *>(modal);
        // The box has the keyboard before the doctor can reach the taskbar: a window manager that restores a
        // minimised window to give the keyboard to a window over it (icewm) would do so when the box's own
        // request came after the minimising.
        if (!box || !(shown = QTest::qWaitForWindowExposed(box) && XActiveWindowBecomes(box)))
            return;
        const std::vector<NamedWindow> windows = {{"box", box.data()}, {"scale window", fmParametersInfo}};
        const NamedWindows under = {{QStringLiteral("scale window"), fmParametersInfo},
                                    {QStringLiteral("main window"), w.data()}};
        gone = MinimiseAsATaskbarDoes(w, windows);
        if (!RestoreAsATaskbarDoes(w))
            return;
        back = QTest::qWaitFor([&] { return SeenOnScreen(windows, false).isEmpty(); }, 10000);
        keyboard = QTest::qWaitFor([&] { return box && box->isActiveWindow(); }, 5000);
        bool settled = false;
        if (box)
            uncovered = NotCovered(box, under, settled);
        closed = box && XClickOn(box->albnOK) && QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 5000);
        if (box && box->isVisible())
            box->reject(); // the test goes on; the checks tell
    });
    int answer = 0;
    QTimer::singleShot(0, w,
                       [&] { answer = ShowMessageForm(MessageKind::Message, QStringLiteral("Waits for an answer")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer != 0; }, 60000)) << "the box was answered";
    EXPECT_TRUE(shown) << "the box came up";
    EXPECT_TRUE(gone) << "the box or the scale window stayed on the screen with the main window minimised";
    EXPECT_TRUE(back) << "the box or the scale window did not come back with the main window";
    EXPECT_TRUE(keyboard) << "the box has the keyboard again";
    EXPECT_EQ(uncovered.join(", ").toStdString(), "") << "the box is under them once back";
    EXPECT_TRUE(closed) << "a real click on OK closed the box";
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The windows over the main window come back in the order they had when it went: minimised and restored as a
// taskbar does it, the window manager maps them back (or the program does) one after the other, and icewm puts
// each over those it mapped before; with the main window over another program's window, icewm reverses their
// order as it minimises it, before the program hears of it.
TEST_F(ToolWindowsInput, KeptWindowsComeBackInTheOrderTheyHad)
{
    QPointer<TfmHistogram> histogram;
    QPointer<Tfm3DList> view;
    ASSERT_NO_FATAL_FAILURE(OpenHistogramAnd3D(histogram, view));
    QPointer<QWidget> comparison;
    ASSERT_NO_FATAL_FAILURE(OpenComparison(comparison));
    const std::vector<NamedWindow> tools = {{"scale window", fmParametersInfo},
                                            {"histogram window", histogram.data()},
                                            {"3D window", view.data()},
                                            {"comparison window", comparison}};
    // Their names bottom first, as the window manager stacks them once it has settled.
    const auto order = [&](bool &settled) {
        const std::vector<quintptr> stacking = XSettledStackingOrder(&settled);
        std::vector<std::pair<int, QString>> places;
        for (const NamedWindow &n : tools)
            if (n.Window)
                places.emplace_back(XStackingPlace(stacking, n.Window), QLatin1String(n.Name));
        std::sort(places.begin(), places.end());
        QStringList names;
        for (const auto &[at, name] : places)
            names << (at < 0 ? name + QStringLiteral(" (not stacked)") : name);
        return names.join(QStringLiteral(", ")).toStdString();
    };
    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    struct Case {
        const char *Name;
        bool OverAnother;
    };
    const Case cases[] = {{"the main window alone", false}, {"the main window over another program's window", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OverAnother) {
            // In the screen's top left corner, clear of the band clicked; the click brings the main window over it.
            const xcb_window_t another = other.MapForKeys("another program");
            ASSERT_TRUE(other.WaitManaged(another));
            ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
            ASSERT_TRUE(XActiveWindowBecomes(w)) << "a click into the main window gave it the keyboard";
        }
        bool settled = false;
        const std::string before = order(settled);
        ASSERT_TRUE(settled) << "the window manager's stacking settled";

        ASSERT_TRUE(MinimiseAsATaskbarDoes(w, tools))
            << "left on the screen: " << SeenOnScreen(tools, true).join(", ").toStdString();
        ASSERT_TRUE(RestoreAsATaskbarDoes(w)) << "the main window came back";
        EXPECT_TRUE(QTest::qWaitFor([&] { return SeenOnScreen(tools, false).isEmpty(); }, 10000))
            << "not on the screen: " << SeenOnScreen(tools, false).join(", ").toStdString();
        EXPECT_EQ(order(settled), before) << "bottom first";
        EXPECT_TRUE(settled) << "the window manager's stacking settled";
        EXPECT_EQ(UnderTheMainWindow(w, tools, settled).join(", ").toStdString(), "")
            << "under the main window once back";
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}
