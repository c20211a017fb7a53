// A key pressed before a window is on the screen never acts on it (label "keyboard": the test command runs
// these under the window managers that differ in what they give the keyboard to): a box that comes up while the
// program is busy, mapped and given the keyboard by the window manager but not drawn yet, is not answered by a
// Return the doctor pressed then, and is answered by a Return pressed once it is on the screen.
#include "settings/Ufmerrormessage.h"
#include "settings/earlykeys.h"
#include "settings/messagesink.h"
#include "settings/windowstacking.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace {
// The X window that has the keyboard as the X server says now, asked over a connection of its own (the
// program's is not read while the test holds its GUI thread); 0 without one.
quintptr XInputFocus()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    quintptr focus = 0;
    if (!xcb_connection_has_error(c)) {
        if (xcb_get_input_focus_reply_t *r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
            focus = r->focus;
            std::free(r);
        }
    }
    xcb_disconnect(c);
    return focus;
}

// Holds the GUI thread at the first expose of the next modal window, before Qt draws it, as work that keeps the
// program busy does: the window manager has mapped the window; once it has given it the keyboard too (at most
// limitMs), the doctor's key is typed (the X server has it when xdotool returns). Then Qt goes on: it draws the
// window, and reads the key after.
class TKeyBeforeFirstFrame : public QObject {
public:
    explicit TKeyBeforeFirstFrame(QString key) : Key(std::move(key)) { qApp->installEventFilter(this); }
    ~TKeyBeforeFirstFrame() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (Typed || event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        QWidget *modal = QApplication::activeModalWidget();
        auto *window = static_cast<QWindow *>(watched);
        if (!modal || modal->windowHandle() != window || !window->isExposed())
            return false;
        Typed = true;
        const quintptr id = quintptr(window->winId());
        QElapsedTimer clock;
        clock.start();
        while (!(FocusCame = XInputFocus() == id) && clock.elapsed() < LimitMs)
            QThread::msleep(10);
        KeyTyped = XKey(Key);
        return false;
    }

    QString Key;
    bool Typed = false;     // the window's first expose came
    bool FocusCame = false; // the X server gave the window the keyboard before the key
    bool KeyTyped = false;
    static constexpr int LimitMs = 10000;
};

class EarlyKeysInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        if (!WindowManagerRunning())
            GTEST_SKIP() << "needs a window manager on the display";
        ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
        owner.setWindowTitle(QStringLiteral("work"));
        owner.resize(500, 400);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        // The program's window rules, as its main window starts them.
        savedMain = MainWindow();
        SetMainWindow(&owner);
        ASSERT_TRUE(XActiveWindowBecomes(&owner)) << "the doctor works in the window";
    }
    void TearDown() override
    {
        if (!IsSkipped())
            SetMainWindow(savedMain);
    }

    QWidget owner;
    QPointer<QWidget> savedMain;
};
} // namespace

// The program's question box and a dialog with a default button (Qt's own Return), each shown while the GUI
// thread is held before its first frame: the Return typed then leaves it up; a Return typed once it is on the
// screen answers it with its default button.
TEST_F(EarlyKeysInput, AReturnTypedBeforeABoxIsOnTheScreenDoesNotAnswerItOneTypedAfterDoes)
{
    const MessageSink previousSink = SetMessageSink(ShowMessageForm);
    const auto restoreSink = qScopeGuard([&] { SetMessageSink(previousSink); });
    struct Case {
        const char *Name;
        std::function<int()> Run; // shows the box modally, returns its answer
        int Answer;               // the default button's
    };
    // SAVE its default button, CANCEL beside it.
    const auto fill = [](QDialog &dialog) {
        auto *layout = new QVBoxLayout(&dialog);
        auto *save = new QPushButton(QStringLiteral("SAVE"), &dialog);
        save->setDefault(true);
        QObject::connect(save, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(save);
        layout->addWidget(new QPushButton(QStringLiteral("CANCEL"), &dialog));
    };
    const Case cases[] = {
        {"the program's question box", [] { return AskQuestion(QStringLiteral("Save the new measurement?")); }, 1},
        {"a dialog with a default button",
         [&] {
             QDialog dialog(&owner);
             fill(dialog);
             return dialog.exec();
         },
         QDialog::Accepted},
        // On the screen once before and hidden: shown again, it waits for its first frame anew.
        {"a dialog shown again",
         [&] {
             QDialog dialog(&owner);
             fill(dialog);
             dialog.show();
             if (!QTest::qWaitFor([&] { return KeysReachWindow(&dialog); }, 10000))
                 return -1;
             dialog.hide();
             return dialog.exec();
         },
         QDialog::Accepted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(XActiveWindowBecomes(&owner));
        TKeyBeforeFirstFrame early(QStringLiteral("Return"));
        // The doctor's part, in the box's own event loop once the box is shown.
        QTimer doctor;
        doctor.setInterval(5);
        QObject::connect(&doctor, &QTimer::timeout, [&] {
            if (!QApplication::activeModalWidget())
                return;
            doctor.stop();
            // A check that fails leaves no box up.
            const auto closeBox = qScopeGuard([] {
                if (QWidget *modal = QApplication::activeModalWidget())
                    modal->close();
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return early.Typed; }, 10000)) << "the box came";
            ASSERT_TRUE(early.FocusCame) << "the window manager gave the box the keyboard before it was drawn";
            ASSERT_TRUE(early.KeyTyped);
            ASSERT_TRUE(XInputTaken()) << "the program read the Return";
            const QPointer<QWidget> box = QApplication::activeModalWidget();
            ASSERT_TRUE(box && box->isVisible()) << "the Return typed before the box was on the screen answered it";
            ASSERT_TRUE(QTest::qWaitFor([&] { return KeysReachWindow(box); }, 10000)) << "the box is on the screen";
            ASSERT_TRUE(XActiveWindowBecomes(box));
            ASSERT_TRUE(XKey(QStringLiteral("Return")));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 10000))
                << "a Return typed once the box was on the screen answered it";
        });
        doctor.start();
        EXPECT_EQ(c.Run(), c.Answer) << "the box's default button answered it";
    }
}
