// The program on a desktop with a panel, under a window manager (openbox or icewm, as the test command runs
// the desktop tests), with real X input (xdotool): LIST lies inside the work area above a bottom panel, its
// picture is on the screen at its first showing, and a real click on CANCEL answers it; only the main window
// has a taskbar entry, and every window has its title; while the select prompt is up the keyboard reaches
// nothing of the main window but the prompt's own Esc; a band's cube button shows the wait cursor until the
// 3D view has drawn, and a second click meanwhile (also one made after the window came) leaves the window open;
// a view whose picture never comes holds the input no longer than a few seconds, and Esc closes it meanwhile.
#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/Uimage3d.h"
#include "analysis/panelwindows.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/longwork.h"
#include "settings/screencentre.h"
#include "settings/windowlisting.h"
#include "tests/common/rootgrabs.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <functional>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {
// The X window's _NET_WM_STATE as xprop reads it.
QString XNetWmState(const QWidget *w)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_WM_STATE")});
    return p.waitForFinished(5000) ? QString::fromLocal8Bit(p.readAllStandardOutput()) : QString();
}

// A desktop panel along the bottom edge of the screen, as a taskbar is: a dock window that reserves the
// strip (_NET_WM_STRUT_PARTIAL), so that the window manager leaves it out of the work area. Where the window
// manager has a bottom panel of its own (icewm's taskbar), that one is used and nothing is made.
class BottomPanel {
public:
    static constexpr int Height = 40;
    BottomPanel()
    {
        QScreen *s = QGuiApplication::primaryScreen();
        Before = s->availableGeometry();
        if (s->availableGeometry().bottom() < s->geometry().bottom())
            return;
        auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>();
        C = x ? x->connection() : nullptr;
        if (!C)
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
        const int w = screen->width_in_pixels, h = screen->height_in_pixels;
        Window = xcb_generate_id(C);
        const uint32_t values[] = {0x404040u};
        xcb_create_window(C, XCB_COPY_FROM_PARENT, Window, screen->root, 0, int16_t(h - Height), uint16_t(w),
                          uint16_t(Height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        const xcb_atom_t type = Atom("_NET_WM_WINDOW_TYPE"), dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, type, XCB_ATOM_ATOM, 32, 1, &dock);
        const uint32_t strut[12] = {0, 0, 0, uint32_t(Height), 0, 0, 0, 0, 0, 0, 0, uint32_t(w - 1)};
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                            12, strut);
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, Atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
        // Its place is its own (user- and program-given position, fixed size): without it a window manager may
        // place it itself (openbox put it at the top of the work area).
        const uint32_t hints[18] = {1u | 4u | 16u | 32u, 0, uint32_t(h - Height), uint32_t(w), uint32_t(Height),
                                    uint32_t(w), uint32_t(Height), uint32_t(w), uint32_t(Height)};
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(C, Window);
        xcb_flush(C);
    }
    ~BottomPanel()
    {
        if (!C || !Window)
            return;
        xcb_destroy_window(C, Window);
        xcb_flush(C);
        // The work area as it was before the panel (a panel at the top of the screen stays out of it).
        QScreen *s = QGuiApplication::primaryScreen();
        if (!QTest::qWaitFor([s, this] { return s->availableGeometry() == Before; }, 10000))
            ADD_FAILURE() << "the work area did not take the panel's strip back";
    }
    // Waits until the program knows the work area without the panel.
    bool Ready() const
    {
        QScreen *s = QGuiApplication::primaryScreen();
        return QTest::qWaitFor([s] { return s->availableGeometry().bottom() < s->geometry().bottom(); }, 5000);
    }

private:
    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t *C = nullptr;
    xcb_window_t Window = 0;
    QRect Before;
};

class DesktopInput : public MainWindowInput {
protected:
    DesktopInput() : MainWindowInput(Desk::Stacking) {}
};
} // namespace

// LIST reaches down to the panel, not under it: its picture comes on the screen untouched (not a black window
// until it is moved), and a real click on CANCEL, just above the panel, closes it.
TEST_F(DesktopInput, ListLiesAboveTheBottomPanelIsDrawnAndItsCancelAnswersAClick)
{
    BottomPanel panel;
    ASSERT_TRUE(panel.Ready()) << "the window manager keeps the panel out of the work area";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QRect place, cancel;
    double drawn = 0.0;
    bool seen = false, shown = false, painted = false, clicked = false;
    WhenModalShown([&](QWidget *m) {
        auto *list = qobject_cast<TfmPatientSelect *>(m);
        if (!list)
            return;
        seen = true;
        shown = QTest::qWaitForWindowExposed(list);
        place = list->frameGeometry();
        cancel = QRect(list->albnCancel->mapToGlobal(QPoint(0, 0)), list->albnCancel->size());
        // Drawn on the screen without being touched (a window left black until it is moved never is): polled,
        // ten seconds at most, however slowly a busy machine draws it.
        painted = QTest::qWaitFor([&] { return (drawn = DrawnOnScreen(list)) > 0.98; }, 10000);
        const QPointer<TfmPatientSelect> guard(list);
        clicked = XClickAt(cancel.center()) &&
                  QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 5000);
        // Where the click did not reach CANCEL (a panel over it), the list goes all the same: the checks tell.
        if (guard && guard->isVisible())
            guard->reject();
    });
    ASSERT_TRUE(XClickAt(Centre(w->Button(Command::PatientList))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen && !fmPatientSelect; }, 20000)) << "the list came and went";
    EXPECT_TRUE(clicked) << "a real click on CANCEL closed the list";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(area.contains(place)) << "list " << place.y() << "+" << place.height() << " in " << area.y() << "+"
                                      << area.height();
    EXPECT_TRUE(area.contains(cancel));
    EXPECT_GE(place.bottom(), area.bottom() - 1) << "the list reaches down to the panel";
    EXPECT_TRUE(painted) << "the list's picture on the screen: " << drawn << " of it";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Every window shows its words in the window list, and only the main window asks for a taskbar entry.
TEST_F(DesktopInput, OnlyTheMainWindowIsInTheTaskbarAndEveryWindowHasItsTitle)
{
    TfmHistogram *histogram = ShowLayerHistogram(*panels, panels->PanelList.first(), 2, std::nullopt, w);
    ASSERT_TRUE(histogram && QTest::qWaitForWindowExposed(histogram));
    struct Listed {
        const char *Name;
        QPointer<QWidget> Window;
        int TextId;
        bool InTaskbar;
    };
    const auto check = [](const Listed &t) {
        SCOPED_TRACE(t.Name);
        ASSERT_TRUE(t.Window);
        EXPECT_EQ(t.Window->windowTitle(), LoadText(t.TextId));
        EXPECT_NE(t.Window->windowTitle(), t.Window->objectName());
        // The window manager has the window once it stacks it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return XStackingPlace(XStackingOrder(), t.Window) >= 0; }, 3000));
        EXPECT_EQ(XNetWmState(t.Window).contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")), !t.InTaskbar)
            << XNetWmState(t.Window).toStdString();
    };
    check({"main window", w.data(), 30900, true});
    check({"scale", fmParametersInfo, 1300, false});
    check({"histogram", histogram, 30905, false});
    histogram->close();
    // The select prompt (the print command closes the histogram windows first).
    ASSERT_TRUE(XClickAt(Centre(w->Button(Command::Print))));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && QTest::qWaitForWindowExposed(fmErrorMessage); }, 3000));
    check({"select prompt", fmErrorMessage.data(), 30913, false});
}

// With the prompt up and the main window holding the keyboard (a band was clicked), Tab, Space and the other
// keys do nothing there: the focus stays, ABOUT... does not open; Esc still answers the prompt.
TEST_F(DesktopInput, WhileTheSelectPromptIsUpOnlyThePromptAnswersTheKeyboard)
{
    TIzmerPanel *band = panels->PanelList[1];
    ASSERT_TRUE(XClickAt(Centre(w->Button(Command::Print))));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && fmErrorMessage->isVisible(); }, 3000));
    QPointer<TfmErrorMessage> prompt = fmErrorMessage;
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->Picked; }, 3000)) << "the click reached the band";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 3000)) << "the main window has the keys";

    // Every modal window a key might open (ABOUT...'s box) is noted and closed, and the next one awaited.
    QStringList modals;
    std::function<void(QWidget *)> closeModal = [&](QWidget *m) {
        modals << m->objectName();
        m->close();
        WhenModalShown(closeModal);
    };
    WhenModalShown(closeModal);
    QStringList focused;
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget *, QWidget *now) {
        if (now && now->window() == w)
            focused << now->objectName();
    });
    for (const char *key : {"Tab", "Tab", "space", "Tab", "shift+Tab", "space", "Down", "a"})
        ASSERT_TRUE(XKey(QLatin1String(key)));
    // Esc, pressed last, answers the prompt: every key before it has come through by then.
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt || !prompt->isVisible(); }, 3000)) << "Esc closes the prompt";
    QObject::disconnect(watch);
    EXPECT_EQ(modals, QStringList()) << "a command of the main window ran";
    EXPECT_EQ(focused, QStringList()) << "the focus went through the main window";
    EXPECT_FALSE(w->SelectingMeasurement);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The cube button: the wait cursor from the click until the 3D view has drawn its first picture, and a second
// click made before that (a doctor who saw nothing yet) leaves the window open.
TEST_F(DesktopInput, TheCubeShowsTheWaitCursorUntilTheViewIsDrawnAndASecondClickKeepsItOpen)
{
    TIzmerPanel *band = panels->PanelList.first();
    ASSERT_TRUE(band->algbn3D && band->algbn3D->isVisible());
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const QPoint cube = Centre(band->algbn3D);
    // Both clicks reach the X server before the program sees the first one.
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(cube.x()), QString::number(cube.y()), "click", "1", "sleep",
                         "0.1", "click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D != nullptr; }, 5000)) << "the click opened the 3D window";
    QPointer<Tfm3DList> window = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(window);
    int polls = 0, waitShown = 0;
    const bool drawn = QTest::qWaitFor(
        [&] {
            if (!window || !window->Opening())
                return true;
            ++polls;
            const QCursor *c = QGuiApplication::overrideCursor();
            waitShown += c && c->shape() == Qt::WaitCursor;
            return false;
        },
        20000);
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(window) << "the second click closed the window while it opened";
    EXPECT_TRUE(window->isVisible());
    EXPECT_GT(polls, 0);
    EXPECT_EQ(waitShown, polls) << "the wait cursor while the view was not drawn";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor gone once the view is drawn";
    EXPECT_TRUE(window->View && window->View->isValid());
    // Now drawn, the cube closes it.
    ASSERT_TRUE(XClickAt(cube));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000));
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The view's first drawing, which takes seconds on a loaded machine: a real click on the cube made after the
// window came, while its view is not drawn yet, is dropped (the window stays open, the wait cursor up until
// the view is drawn); a click once it is drawn closes it.
TEST_F(DesktopInput, AClickOnTheCubeWhileThe3DViewIsFirstDrawnKeepsTheWindow)
{
    TIzmerPanel *band = panels->PanelList.first();
    const QPoint cube = Centre(band->algbn3D);
    bool seen = false, clicked = false, waitCursor = false;
    Tfm3DList::OpeningSeen = [&](Tfm3DList *window) {
        seen = window->Opening();
        const QCursor *c = QGuiApplication::overrideCursor();
        waitCursor = c && c->shape() == Qt::WaitCursor;
        clicked = XClickAt(cube);
    };
    const auto restore = qScopeGuard([] { Tfm3DList::OpeningSeen = nullptr; });

    ASSERT_TRUE(XClickAt(cube));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D != nullptr; }, 5000)) << "the click opened the 3D window";
    QPointer<Tfm3DList> window = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window || !window->Opening(); }, 30000));
    // The click made meanwhile has come through once the input is no longer dropped.
    ASSERT_TRUE(QTest::qWaitFor([] { return !TLongWork::DroppingInput(); }, 10000));
    EXPECT_TRUE(seen && clicked) << "the cube was clicked while the view was not drawn";
    EXPECT_TRUE(waitCursor) << "the wait cursor while the view is drawn";
    ASSERT_TRUE(window) << "the click on the cube during the first drawing closed the window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->View && window->View->isValid());
    // Drawn, the cube closes it.
    ASSERT_TRUE(XClickAt(cube));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000));
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// A 3D view whose picture never comes (a driver that hangs) leaves the program deaf for a few seconds at most:
// Esc, pressed while everything else is still dropped, closes the window; once the input is back, a real click
// on the window's CLOSE does too. The notice over the view shows from the first.
TEST_F(DesktopInput, WhileThe3DViewNeverDrawsEscClosesItAndTheInputComesBack)
{
    TIzmerPanel *band = panels->PanelList.first();
    const QPoint cube = Centre(band->algbn3D);
    const int bound = Tfm3DList::OpeningInputBoundMs;
    bool seen = false, dropping = false, escaped = false, notice = false;
    bool pressEscape = true;
    Tfm3DList::OpeningSeen = [&](Tfm3DList *window) {
        // The picture with the reliefs never comes.
        QObject::disconnect(window->View, &CImage3D::FirstPicture, window, nullptr);
        seen = true;
        notice = window->lBuilding && window->lBuilding->isVisible();
        dropping = TLongWork::DroppingInput();
        if (pressEscape)
            escaped = Xdotool({"key", "Escape"});
    };
    const auto restore = qScopeGuard([bound] {
        Tfm3DList::OpeningSeen = nullptr;
        Tfm3DList::OpeningInputBoundMs = bound;
    });

    // Esc while the input is dropped (the bound far away).
    Tfm3DList::OpeningInputBoundMs = 600000;
    ASSERT_TRUE(XClickAt(cube));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D != nullptr; }, 5000)) << "the click opened the 3D window";
    QPointer<Tfm3DList> window = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen || !window; }, 30000));
    EXPECT_TRUE(seen && escaped && dropping) << "Esc pressed while the input was dropped";
    EXPECT_TRUE(notice) << "the notice over the view while it is built";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 20000)) << "Esc closed the window";
    ASSERT_TRUE(QTest::qWaitFor([] { return !TLongWork::DroppingInput(); }, 10000));
    EXPECT_EQ(band->View3D, nullptr);

    // The input comes back within the bound though the picture never came; a click then reaches the window.
    Tfm3DList::OpeningInputBoundMs = 3000;
    seen = false;
    pressEscape = false;
    ASSERT_TRUE(XClickAt(cube));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D != nullptr; }, 5000)) << "the click opened the 3D window";
    window = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !TLongWork::DroppingInput(); }, 60000)) << "the input came back";
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->Opening()) << "the picture never came";
    ASSERT_TRUE(XClickAt(Centre(window->albnClose)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 20000)) << "the click on CLOSE closed the window";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(boxes.Texts(), QStringList());
}
