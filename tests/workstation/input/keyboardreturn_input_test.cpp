// The keyboard comes back to the window a closed window came from, under every window manager (label "keyboard":
// the test command runs these under the window managers that differ in what they give it to when a window goes):
// a window opened from the main window and closed with Esc leaves it the keyboard (marco gave it to the scale, a
// window shown without activation), and so does a question box that closes the window it asked for (openbox and
// kwin left it with none), and at the first start the main window has it once the box of default settings is
// answered. The window manager's own word is asked (_NET_ACTIVE_WINDOW), once it has settled.
#include "analysis/Ufm3dlist.h"
#include "measurement/Upatientdata.h"
#include "measurement/codefilename.h"
#include "platform/codepage.h"
#include "measurement/patientpanels.h"
#include "reports/Ufmreport.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/texthelpers.h"
#include "settings/windowstacking.h"
#include "tests/common/messageboxlook.h"
#include "tests/common/otherxclient.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufminformatia.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"
#include "workstation/programentry.h"
#include "workstation/Ufmmedcard.h"
#include "workstation/patientcard.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {
class KeyboardInputReturn : public MainWindowInput {
protected:
    KeyboardInputReturn() : MainWindowInput(Desk::Stacking) {}

    // A click on a layer of the first band: the doctor works in the main window.
    bool WorkInTheMainWindow()
    {
        return XClickAt(Centre(panels->PanelList.first()->imMeasuring[0])) && XActiveWindowBecomes(w);
    }
};

// The example patient has a medical card: PROTOCOL opens the protocol. The card is written into this suite's own
// copy of the example base.
class KeyboardInputQuestion : public KeyboardInputReturn {
protected:
    void SetUp() override
    {
        KeyboardInputReturn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const TIzmerPanel *band = panels->PanelList.first();
        const QString code = CutAtDot(cp936::ToUnicode(FieldText(band->Data.Header.PatientCode)));
        const QString card = PatientCodeFilePath(QFileInfo(band->FilePath).absolutePath(), code, QStringLiteral(".crd"));
        ASSERT_FALSE(card.isEmpty());
        if (!QFileInfo::exists(card))
            SavePatientCard(card, DefaultPatientCard());
    }
};

// A window a real click opens from the main window: how it is opened, and the window once it is up (none for a
// modal one, which the test drives while it runs).
struct OpenedWindow {
    const char *Name;
    std::function<bool()> Open;
    std::function<QWidget *()> Window;
};
} // namespace

// LIST (a modal dialog), INFORMATION (a tool window), a layer's histogram window and the 3D view, each opened by
// a click while the doctor works in the main window and closed by Esc once it has the keyboard: the main window has
// the keyboard again, and keeps it.
TEST_F(KeyboardInputReturn, AWindowClosedWithEscGivesTheKeyboardBackToTheMainWindow)
{
    TIzmerPanel *band = panels->PanelList.first();
    const OpenedWindow cases[] = {
        {"LIST", [&] { return XClickOn(w->Button(Command::PatientList)); }, nullptr},
        {"INFORMATION", [&] { return XClickOn(w->Button(Command::MeasuringInformation)); },
         [] { return fmInformatia.data(); }},
        {"the histogram window", [&] { return XClickAt(Centre(band->imMeasuring[2]), 2); },
         [&]() -> QWidget * {
             return panels->HistogramWindows.isEmpty() ? nullptr : panels->HistogramWindows.first();
         }},
        {"the 3D view", [&] { return XClickAt(Centre(band->algbn3D)); },
         [&]() -> QWidget * {
             auto *view = qobject_cast<Tfm3DList *>(band->View3D.data());
             return view && !view->Opening() ? view : nullptr;
         }},
    };
    for (const OpenedWindow &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WorkInTheMainWindow()) << "a click into the main window gave it the keyboard";
        QPointer<QWidget> window;
        bool seen = false, active = false, closed = false;
        if (!c.Window)
            WhenModalShown([&](QWidget *m) {
                seen = true;
                const QPointer<QWidget> modal = m;
                active = XReadyForKeys(m);
                closed = active && XKey(QStringLiteral("Escape")) &&
                         QTest::qWaitFor([&] { return !modal || !modal->isVisible(); }, 5000);
                if (modal && modal->isVisible())
                    modal->close(); // the test goes on; the checks tell
            });
        ASSERT_TRUE(c.Open());
        if (!c.Window) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 20000))
                << "the dialog came and went";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return (window = c.Window()) && window->isVisible(); }, 60000))
                << "the window came";
            active = XReadyForKeys(window);
            closed = active && XKey(QStringLiteral("Escape")) &&
                     QTest::qWaitFor([&] { return !window || !window->isVisible(); }, 5000);
        }
        ASSERT_TRUE(active) << "the window had the keyboard; the window manager's active window: " << XActiveWindowId();
        ASSERT_TRUE(closed) << "Esc closed the window";
        EXPECT_TRUE(XActiveWindowStaysOn(w)) << "the window manager's active window: " << XActiveWindowId()
                                             << ", the main window's: " << XWindowOf(w)
                                             << ", the scale's: " << XWindowOf(fmParametersInfo);
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// A question box that closes the window it asked for: the protocol's "not saved" answered NO with Esc, and the
// medical card's "closed without saving" answered YES with Enter. Both windows are gone, and the main window they
// were opened from has the keyboard (openbox and kwin left it with none, or with the destroyed box).
TEST_F(KeyboardInputQuestion, AQuestionThatClosesItsWindowLeavesTheKeyboardWithTheMainWindow)
{
    const MessageSinkForTest realBoxes(ShowMessageForm);
    struct Case {
        const char *Name;
        Command Opens;
        int QuestionsBefore; // answered YES with Enter before the window comes (PROTOCOL's first phase)
        std::function<void(QWidget *)> Change; // a change that the close asks about
        const char *Answer;                   // the key that answers the close's question
    };
    const Case cases[] = {
        {"the protocol", Command::Proto, 1,
         [](QWidget *m) {
             if (auto *report = qobject_cast<TfmReport *>(m))
                 report->albnSave->setEnabled(true);
         },
         "Escape"},
        {"the medical card", Command::MedCard, 0,
         [](QWidget *m) {
             if (auto *card = qobject_cast<TfmMedCard *>(m))
                 card->albnOk->setEnabled(true);
         },
         "Return"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WorkInTheMainWindow()) << "a click into the main window gave it the keyboard";
        QPointer<QWidget> window;
        int before = 0;
        bool seen = false, asked = false, windowActive = false, questionActive = false;
        std::function<void(QWidget *)> shown = [&](QWidget *m) {
            if (before < c.QuestionsBefore) {
                ++before;
                if (XReadyForKeys(m) && XKey(QStringLiteral("Return")))
                    WhenModalShown(shown, 2000, m);
                else
                    m->close(); // the test goes on; the checks tell
                return;
            }
            seen = true;
            window = m;
            c.Change(m);
            const QPointer<QWidget> opened = m;
            if (!(windowActive = XReadyForKeys(m))) {
                m->close(); // the test goes on; the checks tell
                return;
            }
            WhenModalShown(
                [&](QWidget *box) {
                    asked = true;
                    const QPointer<QWidget> question = box;
                    questionActive = XReadyForKeys(box) && XKey(QLatin1String(c.Answer)) &&
                                     QTest::qWaitFor([&] { return !question || !question->isVisible(); }, 5000);
                    if (question && question->isVisible())
                        question->close(); // the test goes on; the checks tell
                },
                2000, m);
            XKey(QStringLiteral("Escape"));
            if (!QTest::qWaitFor([&] { return !opened || !opened->isVisible(); }, 10000) && opened)
                opened->close(); // the test goes on; the checks tell
        };
        WhenModalShown(shown);
        ASSERT_TRUE(XClickOn(w->Button(c.Opens)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 30000))
            << "the window came and went";
        ASSERT_TRUE(windowActive) << "the window had the keyboard";
        ASSERT_TRUE(asked) << "Esc asked the question";
        ASSERT_TRUE(questionActive) << "the question had the keyboard";
        EXPECT_FALSE(window && window->isVisible()) << "the answer closed the window";
        EXPECT_TRUE(XActiveWindowStaysOn(w)) << "the window manager's active window: " << XActiveWindowId()
                                             << ", the main window's: " << XWindowOf(w);
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

namespace {
struct Administrator : IUserIdentity {
    bool IsAdministrator() const override { return true; }
};
struct ThisScreen : IScreenInfo {
    QSize PrimaryScreenSize() const override { return QGuiApplication::primaryScreen()->size(); }
};
} // namespace

// The first start, from another program's window that has the keyboard (the terminal or the launcher the doctor
// started the program from): the doctor clicks SCREENING in the start window and answers the box of default
// settings with Enter. The main window that comes then has the keyboard (marco gave it to the panel, fluxbox to the
// scale, mutter to the other program's window, with the main window mapped beneath it).
TEST(KeyboardInputFirstStart, TheMainWindowHasTheKeyboardAfterTheBoxOfDefaultSettings)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (!WindowManagerRunning())
        GTEST_SKIP() << "needs a window manager on the display";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    ASSERT_FALSE(MainWindow()) << "no main window of an earlier test left";
    ExampleProgramFolder folder; // a program folder without settings: the first start
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    const MessageSinkForTest realBoxes(ShowMessageForm);

    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    const xcb_window_t launcher = other.Map(uint32_t(::getppid()));
    ASSERT_TRUE(other.WaitManaged(launcher));
    ASSERT_TRUE(Xdotool({QStringLiteral("windowactivate"), QString::number(launcher)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XActiveWindowId() == launcher; }, 10000));

    Administrator id;
    ThisScreen screen;
    ASSERT_EQ(StartWorkstation(id, screen, [](const QString &) {}), 0);
    std::unique_ptr<TfmSplash> splash(fmSplash);
    ASSERT_TRUE(splash && QTest::qWaitForWindowExposed(splash.get()));
    bool answered = false;
    WhenModalShown([&](QWidget *box) {
        answered = XReadyForKeys(box) && XKey(QStringLiteral("Return"));
        if (!answered)
            box->close(); // the test goes on; the checks tell
    });
    ASSERT_TRUE(XClickOn(splash->albnSkrinning));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fmMain && fmMain->isVisible(); }, 60000)) << "the main window came";
    EXPECT_TRUE(answered) << "the box had the keyboard and Enter answered it";
    if (fmMain) {
        EXPECT_TRUE(XActiveWindowStaysOn(fmMain))
            << "the window manager's active window: " << XActiveWindowId() << ", the main window's: "
            << XWindowOf(fmMain) << ", the scale's: " << XWindowOf(fmParametersInfo) << ", the other program's: "
            << launcher;
    }

    CancelModalHooks();
    FreeParametersInfoWindow();
    delete fmMain;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    splash.reset();
}
