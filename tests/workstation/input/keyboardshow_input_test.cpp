// Only a window the doctor asked for takes the keyboard as it shows (label "keyboard": the test command runs these
// under the window managers that differ in what they give it to): a histogram window the program shows again after
// a pick leaves it where the doctor works, and a window the program shows while the doctor works in another
// program's window leaves it there. The window manager's own word is asked (_NET_ACTIVE_WINDOW), once it has
// settled.
#include "analysis/Ufmhistogram.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "tests/common/messageboxlook.h"
#include "tests/common/otherxclient.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {
class KeyboardInputShow : public MainWindowInput {
protected:
    KeyboardInputShow() : MainWindowInput(Desk::Stacking) {}

    // A layer of the main window's bands that none of the windows covers (null when there is none).
    QWidget *UncoveredLayer(const std::vector<const QWidget *> &windows) const
    {
        for (TIzmerPanel *p : panels->PanelList)
            for (QWidget *layer : p->imMeasuring) {
                const QPoint at = Centre(layer);
                if (std::none_of(windows.begin(), windows.end(),
                                 [&](const QWidget *w) { return w && w->frameGeometry().contains(at); }))
                    return layer;
            }
        return nullptr;
    }
};
} // namespace

// A layer's histogram window is open while the doctor works in the main window: PRINT hides it for the pick of the
// bands to print, CANCEL in the pick's prompt shows it again. The histogram window does not take the keyboard
// (openbox and metacity gave it to it): the main window has it, and Esc leaves the histogram window up.
TEST_F(KeyboardInputShow, AHistogramWindowShownAgainAfterAPickLeavesTheKeyboardWithTheMainWindow)
{
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList.first()->imMeasuring[2]), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 5000)) << "the histogram opened";
    const QPointer<QWidget> histogram = panels->HistogramWindows.first();
    ASSERT_TRUE(XActiveWindowBecomes(histogram)) << "the histogram window has the keyboard as it opens";
    // Into the corner, clear of the bands the doctor clicks.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    histogram->move(area.left() + 10, area.top() + 10);
    QWidget *layer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (layer = UncoveredLayer({histogram, fmParametersInfo})) != nullptr; }, 3000))
        << "a layer of the main window that no window covers";
    ASSERT_TRUE(XClickAt(Centre(layer)));
    ASSERT_TRUE(XActiveWindowBecomes(w)) << "a click into the main window gave it the keyboard";

    ASSERT_TRUE(XClickOn(w->Button(Command::Print)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fmErrorMessage && fmErrorMessage->isVisible() && !histogram->isVisible(); },
                                5000))
        << "the pick's prompt came and the histogram window went";
    const QPointer<TfmErrorMessage> prompt = fmErrorMessage.data();
    ASSERT_TRUE(XActiveWindowBecomes(prompt)) << "the prompt has the keyboard";
    ASSERT_TRUE(XClickOn(prompt->albnCancel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (!prompt || !prompt->isVisible()) && histogram && histogram->isVisible(); },
                                5000))
        << "CANCEL closed the prompt and showed the histogram window again";
    EXPECT_TRUE(XActiveWindowStaysOn(w)) << "the window manager's active window: " << XActiveWindowId()
                                         << ", the main window's: " << XWindowOf(w)
                                         << ", the histogram window's: " << XWindowOf(histogram);
    ASSERT_TRUE(XKey(QStringLiteral("Escape")));
    ASSERT_TRUE(XInputTaken());
    EXPECT_TRUE(histogram && histogram->isVisible()) << "Esc closed the histogram window";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The doctor works in another program's window (activated as a taskbar does) when the program shows a window by
// itself: INFORMATION (a tool window) and a box. Neither takes the keyboard (kwin and mutter gave it to them: Qt
// named the time of the program's latest X event, later than the doctor's change to the other program; xfwm4 and
// fluxbox give every new window the keyboard): the other program's window keeps it. Back in the program (a click
// into the window), the window has the keyboard, over the main window, and Esc typed then closes it.
TEST_F(KeyboardInputShow, AWindowShownWhileTheDoctorWorksInAnotherProgramLeavesItTheKeyboard)
{
    const MessageSinkForTest realBoxes(ShowMessageForm);
    struct Case {
        const char *Name;
        std::function<void()> Show; // the program shows it, from its event loop
        bool Modal;
        std::function<QWidget *()> Window; // a tool window, once it is up
    };
    const Case cases[] = {
        {"INFORMATION", [&] { w->albnMeasuringInformationClick(); }, false, [] { return fmInformatia.data(); }},
        {"a box", [] { ShowMessageForm(MessageKind::Message, QStringLiteral("Shown while the doctor is away")); }, true,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TOtherXProgram other;
        ASSERT_TRUE(other.Connected());
        // Another process's window (a window manager takes the windows of one process for one program).
        const xcb_window_t elsewhere = other.Map(uint32_t(::getppid()));
        ASSERT_TRUE(other.WaitManaged(elsewhere));
        ASSERT_TRUE(Xdotool({QStringLiteral("windowactivate"), QString::number(elsewhere)}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return XActiveWindowId() == elsewhere; }, 10000))
            << "the other program's window has the keyboard";
        ASSERT_TRUE(XCaughtUp(other)) << "the program heard of it";

        // What is checked while the window is up: it is on the screen and the other program keeps the keyboard;
        // then a click into the window brings the doctor back: it has the keyboard, over the main window.
        bool shown = false, stayed = false, back = false, over = false, closed = false;
        quintptr settledOn = 0;
        const auto check = [&](QWidget *window) {
            shown = QTest::qWaitFor([&] { return XWindowViewable(XWindowOf(window)); }, 10000);
            bool settled = false;
            settledOn = XSettledActiveWindow(&settled);
            stayed = settled && settledOn == elsewhere;
            back = XClickAt(window->mapToGlobal(QPoint(window->width() / 2, 8))) && XActiveWindowBecomes(window);
            over = XSettledAbove(window, w);
            // Esc, typed there, closes it.
            const QPointer<QWidget> guard(window);
            closed = XKey(QStringLiteral("Escape")) && QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 5000);
        };
        if (c.Modal) {
            WhenModalShown([&](QWidget *box) {
                check(box);
                if (!closed)
                    box->close(); // the test goes on; the checks tell
            });
            bool done = false;
            QTimer::singleShot(0, w, [&] {
                c.Show();
                done = true;
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000)) << "the box came and went";
        } else {
            QTimer::singleShot(0, w, c.Show);
            QPointer<QWidget> window;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (window = c.Window()) && window->isVisible(); }, 10000))
                << "the window came";
            check(window);
            if (window && !closed)
                window->close(); // the test goes on; the checks tell
        }
        EXPECT_TRUE(shown) << "the window came on the screen";
        EXPECT_TRUE(stayed) << "the window manager's active window: " << settledOn << ", the other program's: "
                            << elsewhere;
        EXPECT_TRUE(back) << "back in the program, the window has the keyboard; the window manager's active window: "
                          << XActiveWindowId();
        EXPECT_TRUE(over) << "the window is over the main window";
        EXPECT_TRUE(closed) << "Esc typed in the window closed it";
        // Closed, the window gave the keyboard back to the main window before the next case.
        EXPECT_TRUE(XActiveWindowStaysOn(w));
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}
