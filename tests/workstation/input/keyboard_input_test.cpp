// The window the doctor opens has the keyboard, whatever the window manager's rule for new windows (label
// "keyboard": the test command runs these under every window manager that differs in it): the 3D view a
// real click on a band's cube opens, the windows the main window's commands open, the comparison window after its PRINT's dialog was cancelled (Qt built
// its X window anew meanwhile), and help's viewer that F1 starts from the main window or from a dialog. Help keeps
// it while a window of its own closes (its box, its Find box), and gives it back to the window F1 was pressed in
// when it is closed. The window manager's own word is asked (_NET_ACTIVE_WINDOW), and a key of the window does its
// work there.
#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "measurement/Ufmin.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/earlykeys.h"
#include "tests/common/otherxclient.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/helpstandin.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

namespace {
class KeyboardInput : public MainWindowInput {
protected:
    KeyboardInput() : MainWindowInput(Desk::Stacking) {}
};

class KeyboardInputComparison : public MainWindowInput {
protected:
    KeyboardInputComparison() : MainWindowInput(Desk::Plain) {}
    void SetUp() override
    {
        if (XcbPlatform() && !WindowManagerRunning())
            GTEST_SKIP() << "needs a window manager on the display";
        MainWindowInput::SetUp();
    }
    void TearDown() override
    {
        if (fmCompareIzmer)
            delete fmCompareIzmer.data();
        MainWindowInput::TearDown();
    }
};

// F1 starts the stand-in viewer.
class KeyboardInputHelp : public MainWindowInput {
protected:
    KeyboardInputHelp() : MainWindowInput(Desk::Stacking) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(standIn.Install());
        // The viewer shows a window for a moment after its box, as the real one does.
        qputenv("ZIRA_STANDIN_PASSING", "1");
        MainWindowInput::SetUp();
    }
    void TearDown() override
    {
        MainWindowInput::TearDown(); // the main window ends its viewer
        qunsetenv("ZIRA_STANDIN_PASSING");
        standIn.Remove();
    }

    // F1 in the window that has the keyboard: the viewer comes up and a key typed then reaches it. False
    // (with the failure added) when not.
    bool F1StartsHelpWithTheKeyboard(const QWidget *from)
    {
        // On the screen, and the X server's keyboard focus in it (Qt hears of it as the focus comes: a busy
        // program takes the focus a window manager offers it a while after the window manager names it active).
        const auto onScreen = [from] {
            return from->windowHandle() && from->windowHandle()->isExposed() && from->isActiveWindow();
        };
        if (!XActiveWindowBecomes(from) || !QTest::qWaitFor(onScreen, 10000)) {
            ADD_FAILURE() << "the window F1 is pressed in has the keyboard and is on the screen";
            return false;
        }
        if (!XKey(QStringLiteral("F1")))
            return false;
        if (!QTest::qWaitFor([&] { return standIn.Windows().size() == 2; }, 10000)) {
            ADD_FAILURE() << "F1 started the stand-in viewer, which showed its page and its box";
            return false;
        }
        const std::vector<quintptr> viewer = standIn.Windows();
        const bool active = QTest::qWaitFor(
            [&] { return std::find(viewer.begin(), viewer.end(), XActiveWindowId()) != viewer.end(); }, 10000);
        EXPECT_TRUE(active) << "the window manager's active window: " << XActiveWindowId();
        if (!XKey(QStringLiteral("h")))
            return false;
        const bool typed = QTest::qWaitFor([&] { return standIn.KeysTyped().contains("h\n"); }, 3000);
        EXPECT_TRUE(typed) << "help has the keyboard; typed into it: " << standIn.KeysTyped().toStdString();
        return active && typed;
    }

    // The viewer's box closed as Alt+F4 closes it (the window manager asks its program): the viewer's page keeps
    // the keyboard. False (with the failure added) when not.
    bool BoxClosedLeavesTheKeyboardInThePage()
    {
        const std::vector<quintptr> viewer = standIn.Windows();
        if (viewer.size() != 2 || !XCloseAsTheWindowManagerDoes(viewer[1])) {
            ADD_FAILURE() << "the viewer's box was closed";
            return false;
        }
        const bool stays = XActiveWindowStaysOn(viewer[0]);
        EXPECT_TRUE(stays) << "the window manager's active window: " << XActiveWindowId() << ", the page: " << viewer[0];
        return stays;
    }

    THelpStandIn standIn;
};
} // namespace

// A real click on the cube: the 3D window has the keyboard once it is up, and Esc closes it.
TEST_F(KeyboardInput, The3DViewACubeClickOpensHasTheKeyboardAndEscClosesIt)
{
    TIzmerPanel *band = panels->PanelList.first();
    ASSERT_TRUE(band->algbn3D && band->algbn3D->isVisible());
    // The doctor works in the main window first.
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
    ASSERT_TRUE(XActiveWindowBecomes(w)) << "a click into the main window gave it the keyboard";
    ASSERT_TRUE(XClickAt(Centre(band->algbn3D)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->View3D != nullptr; }, 5000)) << "the click opened the 3D window";
    QPointer<Tfm3DList> window = qobject_cast<Tfm3DList *>(band->View3D.data());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window || !window->Opening(); }, 30000)) << "the view was drawn";
    ASSERT_TRUE(window);
    EXPECT_TRUE(XActiveWindowBecomes(window)) << "the window manager's active window: " << XActiveWindowId()
                                              << ", the 3D window's: " << XWindowOf(window);
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000)) << "Esc closed the 3D window";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The windows a click opens: a dialog run modally, a window of the main window's commands and one of a
// band's (a tool window kept above the main window): each has the keyboard once it is up, as the window
// manager says.
TEST_F(KeyboardInput, AWindowAClickOpensHasTheKeyboard)
{
    TIzmerPanel *band = panels->PanelList.first();
    struct Case {
        const char *Name;
        QWidget *Button;
        std::function<QWidget *()> Window; // the window once it is up; none for a modal one
    };
    const Case cases[] = {
        {"SEARCH", w->Button(Command::PatientSearch), nullptr},
        {"INFORMATION", w->Button(Command::MeasuringInformation), [] { return fmInformatia.data(); }},
        {"the band's heterogeneity map", band->algbnIN,
         [&]() -> QWidget * { return panels->IndexMapWindows.isEmpty() ? nullptr : panels->IndexMapWindows.first(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(c.Button && c.Button->isVisible());
        // The doctor works in the main window first.
        ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
        ASSERT_TRUE(XActiveWindowBecomes(w)) << "a click into the main window gave it the keyboard";
        bool seen = false, active = false;
        if (!c.Window)
            WhenModalShown([&](QWidget *m) {
                seen = true;
                active = XActiveWindowBecomes(m);
                m->close();
            });
        ASSERT_TRUE(XClickOn(c.Button));
        if (!c.Window) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 20000))
                << "the dialog came and went";
        } else {
            QPointer<QWidget> window;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (window = c.Window()) && window->isVisible(); }, 10000))
                << "the window came";
            active = XActiveWindowBecomes(window);
            window->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, 5000));
        }
        EXPECT_TRUE(active) << "the window manager's active window: " << XActiveWindowId();
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The comparison window's PRINT, its print dialog cancelled: the window (whose X window Qt made anew as it
// left the stay-on-top layer and came back) has the keyboard again, and Esc closes it.
TEST_F(KeyboardInputComparison, TheComparisonWindowHasTheKeyboardAfterItsPrintDialogIsCancelled)
{
    ASSERT_NO_FATAL_FAILURE(TwoBandsToCompare());
    ASSERT_TRUE(XClickOn(w->Button(Command::Compare)));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmCompareIzmer && fmCompareIzmer->isVisible(); }, 5000));
    QPointer<TfmCompareIzmer> comparison = fmCompareIzmer;
    ASSERT_TRUE(XActiveWindowBecomes(comparison)) << "the comparison window has the keyboard as it opens";
    const quintptr before = XWindowOf(comparison);

    QStringList dialogs;
    WhenModalShown([&](QWidget *m) {
        dialogs << QString::fromLatin1(m->metaObject()->className());
        if (auto *d = qobject_cast<QDialog *>(m))
            d->reject();
        else
            m->close();
    });
    ASSERT_TRUE(XClickOn(comparison->albnPrint));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.isEmpty() && !QApplication::activeModalWidget(); }, 20000))
        << "PRINT's dialog came and was cancelled";
    ASSERT_TRUE(comparison && comparison->isVisible());
    EXPECT_NE(XWindowOf(comparison), before) << "Qt made the window's X window anew";
    EXPECT_TRUE(XActiveWindowBecomes(comparison)) << "the window manager's active window: " << XActiveWindowId()
                                                  << ", the comparison window's: " << XWindowOf(comparison);
    // Esc once its new X window is on the screen (a key pressed before it is drawn does not reach it; the window
    // may still count as exposed from its X window before).
    ASSERT_TRUE(QTest::qWaitFor([&] { return comparison && KeysReachWindow(comparison); }, 10000));
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !comparison || !comparison->isVisible(); }, 5000))
        << "Esc closed the comparison window";
    EXPECT_FALSE(w->ComparingMeasurements);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// F1 in a dialog (LIST) and in the main window: help's viewer has the keyboard, also after a window it showed
// for a moment has ended (kwin gave the keyboard to the window it was made transient for, our own).
TEST_F(KeyboardInputHelp, HelpStartedByF1InADialogOrTheMainWindowHasTheKeyboard)
{
    // F1 in LIST, a modal dialog: the viewer is driven while the dialog is up.
    bool listSeen = false, listHelp = false;
    WhenModalShown([&](QWidget *m) {
        listSeen = true;
        const QPointer<QWidget> list = m;
        listHelp = QTest::qWaitForWindowExposed(m) && F1StartsHelpWithTheKeyboard(m);
        if (w->Help)
            w->Help->CloseAll();
        if (list)
            list->close();
    });
    ASSERT_TRUE(XClickOn(w->Button(Command::PatientList)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listSeen && !QApplication::activeModalWidget(); }, 30000))
        << "LIST came and went";
    EXPECT_TRUE(listHelp) << "F1 in LIST";

    // F1 in the main window.
    standIn.Forget();
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    EXPECT_TRUE(F1StartsHelpWithTheKeyboard(w)) << "F1 in the main window";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

namespace {
// A window help is asked from: how a real click opens it, and the window once it is up.
struct HelpFrom {
    const char *Name;
    std::function<bool()> Open;
    std::function<QWidget *()> Window;
};

// Help asked for from a window and closed again.
class HelpReturnInput : public KeyboardInputHelp {
protected:
    // While help's page is up, closing its box leaves the keyboard in the page; once the page is closed too (the
    // viewer ends), the window F1 was pressed in has the keyboard again, and Esc closes that window.
    void HelpClosedGivesTheKeyboardBack(const HelpFrom &c)
    {
        SCOPED_TRACE(c.Name);
        standIn.Forget();
        ASSERT_TRUE(c.Open());
        QPointer<QWidget> window;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (window = c.Window()) && window->isVisible(); }, 60000))
            << "the window came";
        ASSERT_TRUE(F1StartsHelpWithTheKeyboard(window)) << "F1 in the window";
        ASSERT_TRUE(BoxClosedLeavesTheKeyboardInThePage());
        const quintptr page = standIn.Windows().front();
        ASSERT_TRUE(XCloseAsTheWindowManagerDoes(page));
        EXPECT_TRUE(XActiveWindowStaysOn(window)) << "the window manager's active window: " << XActiveWindowId()
                                                  << ", the window's: " << XWindowOf(window)
                                                  << ", the main window's: " << XWindowOf(w);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window && window->isActiveWindow(); }, 10000))
            << "the X server's keyboard focus in the window";
        ASSERT_TRUE(XKey(QStringLiteral("Escape")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, 5000)) << "Esc closed the window";
        EXPECT_EQ(boxes.Texts(), QStringList());
    }
};
class KeyboardInputHelpReturn : public HelpReturnInput {};
} // namespace

// Help asked for with F1 in a layer's histogram window and closed: the histogram window has the keyboard again
// (openbox and xfwm4 gave it to the main window).
TEST_F(KeyboardInputHelpReturn, ClosedHelpGivesTheKeyboardBackToTheWindowF1WasPressedIn)
{
    TIzmerPanel *band = panels->PanelList.first();
    HelpClosedGivesTheKeyboardBack({"the histogram window", [&] { return XClickAt(Centre(band->imMeasuring[2]), 2); },
                                    [&]() -> QWidget * {
                                        return panels->HistogramWindows.isEmpty() ? nullptr
                                                                                  : panels->HistogramWindows.first();
                                    }});
}

// The same from the 3D view (openbox and xfwm4 gave the keyboard to the main window, and Esc then left the 3D view
// up). Run with the desktop tests (openbox, icewm), not in the keyboard runs: under the load of the whole test
// command, F1 typed into a 3D view that software OpenGL draws did not always start help under kwin, mutter, marco
// and fluxbox (not traced; on its own it did there too).
TEST_F(HelpReturnInput, ClosedHelpGivesTheKeyboardBackToThe3DViewF1WasPressedIn)
{
    TIzmerPanel *band = panels->PanelList.first();
    HelpClosedGivesTheKeyboardBack({"the 3D view", [&] { return XClickAt(Centre(band->algbn3D)); },
                                    [&]() -> QWidget * {
                                        auto *view = qobject_cast<Tfm3DList *>(band->View3D.data());
                                        return view && !view->Opening() ? view : nullptr;
                                    }});
}

// The viewer's own Find box (Ctrl+F in its page) closed with Esc: the page has the keyboard again, and a key typed
// then reaches help (xfwm4 and kwin gave it to the window help was asked from, so that the next Alt+F4 meant for
// help closed that window).
TEST_F(KeyboardInputHelp, HelpsOwnFindBoxClosedLeavesTheKeyboardInHelp)
{
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    ASSERT_TRUE(F1StartsHelpWithTheKeyboard(w)) << "F1 in the main window";
    ASSERT_TRUE(BoxClosedLeavesTheKeyboardInThePage());
    const quintptr page = standIn.Windows().front();
    ASSERT_TRUE(XKey(QStringLiteral("ctrl+f")));
    quintptr find = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            find = XActiveWindowId();
            return find && find != page && !XWindowIsOurs(find);
        },
        10000))
        << "the Find box came with the keyboard";
    // The doctor's Esc comes after the program has heard of the Find box having the keyboard.
    TOtherXProgram other;
    ASSERT_TRUE(XCaughtUp(other));
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !XWindowViewable(find); }, 5000)) << "Esc closed the Find box";
    EXPECT_TRUE(XActiveWindowStaysOn(page)) << "the window manager's active window: " << XActiveWindowId()
                                            << ", the page: " << page << ", the main window's: " << XWindowOf(w);
    ASSERT_TRUE(XKey(QStringLiteral("j")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return standIn.KeysTyped().contains("j\n"); }, 3000))
        << "typed into help: " << standIn.KeysTyped().toStdString();
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Help's viewer has the keyboard (F1 in the main window) when the doctor clicks INFORMATION in the main window: the
// window comes with the keyboard (xfwm4 left it with the viewer, so that only a click reached a window opened then;
// the program asked nothing while another program's window had it), and Esc closes it.
TEST_F(KeyboardInputHelp, AWindowOpenedWhileHelpHasTheKeyboardHasIt)
{
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    ASSERT_TRUE(F1StartsHelpWithTheKeyboard(w)) << "F1 in the main window";
    ASSERT_TRUE(BoxClosedLeavesTheKeyboardInThePage());
    // The page is moved clear of the button the doctor clicks (where the window manager put it varies).
    QWidget *button = w->Button(Command::MeasuringInformation);
    const int x = Centre(button).x() > 640 ? 0 : 760;
    ASSERT_TRUE(Xdotool({QStringLiteral("windowmove"), QString::number(standIn.Windows().front()), QString::number(x),
                         QStringLiteral("560")}));
    ASSERT_TRUE(XActiveWindowStaysOn(standIn.Windows().front())) << "the page kept the keyboard";
    ASSERT_TRUE(XClickOn(button));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fmInformatia && fmInformatia->isVisible(); }, 10000))
        << "the window came";
    const QPointer<QWidget> information = fmInformatia.data();
    EXPECT_TRUE(XActiveWindowStaysOn(information)) << "the window manager's active window: " << XActiveWindowId()
                                                   << ", the window's: " << XWindowOf(information);
    ASSERT_TRUE(XReadyForKeys(information));
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !information || !information->isVisible(); }, 5000))
        << "Esc closed the window";
    EXPECT_EQ(boxes.Texts(), QStringList());
}
