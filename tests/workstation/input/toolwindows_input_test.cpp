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
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufminformatia.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace {
class ToolWindowsInput : public MainWindowInput {
protected:
    ToolWindowsInput() : MainWindowInput(Desk::Stacking) {}
};

struct NamedWindow {
    const char *Name;
    QPointer<QWidget> Window;
};

// The windows of the list the window manager stacks under the main window once it has settled.
QStringList UnderTheMainWindow(const QWidget *main, const std::vector<NamedWindow> &windows, bool &settled)
{
    const std::vector<quintptr> order = XSettledStackingOrder(&settled);
    const int mainAt = XStackingPlace(order, main);
    QStringList under;
    for (const NamedWindow &n : windows)
        if (!n.Window || XStackingPlace(order, n.Window) <= mainAt)
            under << QLatin1String(n.Name);
    return under;
}
} // namespace

// A click into the main window, then one into the histogram window, into the 3D window's arrow, and into the
// scale window: after each, every one of them lies over the main window.
TEST_F(ToolWindowsInput, ToolWindowsStayOverTheMainWindowWhenOneIsClickedAfterTheMainWindow)
{
    TIzmerPanel *band = panels->PanelList[0];
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 5000));
    const QPointer<TfmHistogram> histogram = qobject_cast<TfmHistogram *>(panels->HistogramWindows.first());
    ASSERT_TRUE(histogram && QTest::qWaitForWindowExposed(histogram));
    ASSERT_TRUE(XClickAt(Centre(band->algbn3D)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D && band->View3D->isVisible(); }, 10000));
    const QPointer<Tfm3DList> view = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(view && QTest::qWaitForWindowExposed(view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Opening(); }, 60000)) << "the 3D view drew its picture";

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
// scale, a histogram window and the Information window off the screen with it (xfwm4 leaves stay-on-top windows
// on the screen when it iconifies the window they are transient for). Restored as a taskbar does it (xdotool
// windowactivate: EWMH's _NET_ACTIVE_WINDOW), it brings them back where they were, over it, except the one the
// program closed meanwhile, and the histogram window, which had the keyboard, has it again.
TEST_F(ToolWindowsInput, KeptWindowsLeaveAndComeBackWithTheMinimisedMainWindow)
{
    TIzmerPanel *band = panels->PanelList[0];
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 5000));
    const QPointer<TfmHistogram> histogram = qobject_cast<TfmHistogram *>(panels->HistogramWindows.first());
    ASSERT_TRUE(histogram && QTest::qWaitForWindowExposed(histogram));
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia && QTest::qWaitForWindowExposed(fmInformatia));
    const QPointer<QWidget> information = fmInformatia.data();
    // Apart, and the doctor works in the histogram window.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    histogram->move(area.left() + 10, area.top() + 10);
    information->move(area.right() - information->frameGeometry().width() - 10, area.top() + 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !histogram->frameGeometry().intersects(information->frameGeometry()); },
                                3000));
    ASSERT_TRUE(XClickAt(Centre(histogram->imHistogram)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return histogram->isActiveWindow(); }, 5000)) << "the histogram has the keyboard";

    const std::vector<NamedWindow> tools = {
        {"scale window", fmParametersInfo}, {"histogram window", histogram.data()}, {"Information window", information}};
    bool settled = false;
    ASSERT_EQ(UnderTheMainWindow(w, tools, settled).join(", ").toStdString(), "") << "over the main window at first";
    std::vector<QPoint> places;
    for (const NamedWindow &n : tools)
        places.push_back(XWindowOrigin(n.Window->winId()));
    // The windows of the list that can be seen (or not): mapped in a mapped frame, and not iconified (a
    // compositing window manager, mutter, keeps an iconified window mapped and draws nothing of it).
    const auto seen = [&](bool onScreen) {
        QStringList names;
        for (const NamedWindow &n : tools) {
            const bool shown = n.Window && XWindowViewable(n.Window->winId()) && !XWindowIconic(n.Window->winId());
            if (n.Window && shown == onScreen)
                names << QLatin1String(n.Name);
        }
        return names;
    };

    const QString mainId = QString::number(w->winId());
    ASSERT_TRUE(Xdotool({QStringLiteral("windowminimize"), mainId}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMinimized(); }, 10000)) << "the main window was minimised";
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen(true).isEmpty(); }, 10000))
        << "left on the screen: " << seen(true).join(", ").toStdString();

    // The program closes the Information window meanwhile.
    information->close();
    ASSERT_TRUE(Xdotool({QStringLiteral("windowactivate"), mainId}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isMinimized() && XWindowViewable(w->winId()); }, 10000))
        << "the main window came back";
    const std::vector<NamedWindow> back(tools.begin(), tools.begin() + 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen(false) == QStringList{QStringLiteral("Information window")}; }, 10000))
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
