#pragma once
// What the tests of the windows kept over the main window share: the example patient's histogram and 3D windows
// opened with real clicks and its comparison window, which of a list of windows the window manager stacks under
// the main window or shows on the screen, and the main window minimised and restored as a taskbar does it.
#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "measurement/Upatientdata.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufmmain.h"

#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <vector>

#include <gtest/gtest.h>

// The example patient's two bands in the full-screen main window, the scale window over it.
class ToolWindowsDesk : public MainWindowInput {
protected:
    ToolWindowsDesk() : MainWindowInput(Desk::Stacking) {}

    // A double click on the first band's third layer opens its histogram window, a click on its cube its 3D
    // window (whose native window Qt builds anew for its OpenGL view); both on the screen, the view drawn.
    void OpenHistogramAnd3D(QPointer<TfmHistogram> &histogram, QPointer<Tfm3DList> &view)
    {
        TIzmerPanel *band = panels->PanelList[0];
        ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 5000));
        histogram = qobject_cast<TfmHistogram *>(panels->HistogramWindows.first());
        ASSERT_TRUE(histogram && QTest::qWaitForWindowExposed(histogram));
        ASSERT_TRUE(XClickAt(Centre(band->algbn3D)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D && band->View3D->isVisible(); }, 10000));
        view = qobject_cast<Tfm3DList *>(band->View3D.data());
        ASSERT_TRUE(view && QTest::qWaitForWindowExposed(view));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Opening(); }, 60000)) << "the 3D view drew its picture";
    }

    // COMPARE compares the example patient's two bands: the comparison window on the screen.
    void OpenComparison(QPointer<QWidget> &comparison)
    {
        w->albnCompareClick();
        ASSERT_TRUE(QTest::qWaitFor([] { return fmCompareIzmer && fmCompareIzmer->isVisible(); }, 5000))
            << "the comparison window came";
        comparison = fmCompareIzmer.data();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(comparison));
    }

    void TearDown() override
    {
        if (fmCompareIzmer)
            delete fmCompareIzmer.data();
        MainWindowInput::TearDown();
    }
};

struct NamedWindow {
    const char *Name;
    QPointer<QWidget> Window;
};

// The windows of the list the window manager stacks under the main window once it has settled.
inline QStringList UnderTheMainWindow(const QWidget *main, const std::vector<NamedWindow> &windows, bool &settled)
{
    const std::vector<quintptr> order = XSettledStackingOrder(&settled);
    const int mainAt = XStackingPlace(order, main);
    QStringList under;
    for (const NamedWindow &n : windows)
        if (!n.Window || XStackingPlace(order, n.Window) <= mainAt)
            under << QLatin1String(n.Name);
    return under;
}

// The windows of the list that can be seen (onScreen), or not: mapped in a mapped frame and not iconified (a
// compositing window manager, mutter, keeps an iconified window mapped and draws nothing of it).
inline QStringList SeenOnScreen(const std::vector<NamedWindow> &windows, bool onScreen)
{
    QStringList names;
    for (const NamedWindow &n : windows) {
        if (!n.Window)
            continue;
        const quintptr id = n.Window->winId();
        if ((XWindowViewable(id) && !XWindowIconic(id)) == onScreen)
            names << QLatin1String(n.Name);
    }
    return names;
}

// Minimises the main window as a taskbar does it (xdotool windowminimize: ICCCM's WM_CHANGE_STATE); true once
// it is and none of the windows can be seen. The doctor's second click on the taskbar where the window manager
// brought the window straight back (icewm, at times, to give the keyboard to a box over it, when the program
// before had a window of the same id minimised).
inline bool MinimiseAsATaskbarDoes(QWidget *main, const std::vector<NamedWindow> &windows)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Xdotool({QStringLiteral("windowminimize"), QString::number(main->winId())}))
            return false;
        if (QTest::qWaitFor([&] { return main->isMinimized() && SeenOnScreen(windows, true).isEmpty(); }, 5000))
            return true;
    }
    return false;
}

// Restores it as a taskbar does it (xdotool windowactivate: EWMH's _NET_ACTIVE_WINDOW); true once it is back.
inline bool RestoreAsATaskbarDoes(QWidget *main)
{
    return Xdotool({QStringLiteral("windowactivate"), QString::number(main->winId())}) &&
           QTest::qWaitFor([&] { return !main->isMinimized() && XWindowViewable(main->winId()); }, 10000);
}
