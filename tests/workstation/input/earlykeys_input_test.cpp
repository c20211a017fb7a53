// A key pressed before a window is on the screen never acts on it (label "keyboard": the test command runs
// these under the window managers that differ in what they give the keyboard to): a box that comes up while the
// program is busy, mapped and given the keyboard by the window manager but not drawn yet, is not answered by a
// Return the doctor pressed then, and is answered by a Return pressed once it is on the screen; on the measuring
// road, a second Return on the choice of the way of reconstruction does not confirm the patient's data that comes
// up after it.
#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmvexobppar.h"
#include "acquisition/simdevice.h"
#include "acquisition/sound.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/earlykeys.h"
#include "settings/messagesink.h"
#include "settings/windowstacking.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/station_fixture.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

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

// Holds the GUI thread at the first expose of the next modal window (of those `which` takes), before Qt draws
// it, as work that keeps the program busy does: the window manager has mapped the window; once it has given it
// the keyboard too (at most LimitMs), whileHeld runs (the doctor's keys: the X server has them when xdotool
// returns). Then Qt goes on: it draws the window, and reads the keys after.
class THeldBeforeFirstFrame : public QObject {
public:
    explicit THeldBeforeFirstFrame(std::function<void()> whileHeld, std::function<bool(QWidget *)> which = {})
        : WhileHeld(std::move(whileHeld)), Which(std::move(which))
    {
        qApp->installEventFilter(this);
    }
    ~THeldBeforeFirstFrame() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (Held || event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        QWidget *modal = QApplication::activeModalWidget();
        auto *window = static_cast<QWindow *>(watched);
        if (!modal || modal->windowHandle() != window || !window->isExposed() || (Which && !Which(modal)))
            return false;
        Held = true;
        const quintptr id = quintptr(window->winId());
        QElapsedTimer clock;
        clock.start();
        while (!(FocusCame = XInputFocus() == id) && clock.elapsed() < LimitMs)
            QThread::msleep(10);
        WhileHeld();
        return false;
    }

    bool Held = false;      // the window's first expose came
    bool FocusCame = false; // the X server gave the window the keyboard before it was drawn
    static constexpr int LimitMs = 10000;

private:
    std::function<void()> WhileHeld;
    std::function<bool(QWidget *)> Which;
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
        bool keyTyped = false;
        THeldBeforeFirstFrame early([&] { keyTyped = XKey(QStringLiteral("Return")); });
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
            ASSERT_TRUE(QTest::qWaitFor([&] { return early.Held; }, 10000)) << "the box came";
            ASSERT_TRUE(early.FocusCame) << "the window manager gave the box the keyboard before it was drawn";
            ASSERT_TRUE(keyTyped);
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

namespace {
class SilentSound final : public ISoundPlayer {
public:
    void PlayFile(const QString &) override {}
    void PlayWave(const QString &) override {}
    void Purge() override {}
};

// The reconstruction library's layers as a quick pattern (the real computation has its own tests): the
// reconstruction ends at once, and the confirmation of the patient's data comes while the doctor may still be
// pressing keys meant for the windows before.
int PatternSections(int32_t, float *out, int count, int)
{
    for (int i = 0; i < count; ++i)
        out[i] = 0.25f + 0.001f * float(i % 500);
    return 0;
}

// The main window on the whole screen over an empty patients base, after NEW for patient "7", with the
// simulated device (its button starts the measurement once the contacts are good) and the reconstruction
// library.
class EarlyKeysInputRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        if (!WindowManagerRunning())
            GTEST_SKIP() << "needs a window manager on the display";
        ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
        previous = InstallTestSettings(program, base.path(), norm.path(), [](CProgramSettings &s) {
            s.AdditionalMeasurement2 = s.AdditionalMeasurement3 = false;
        });
        previousSound = ReplaceProgramSoundPlayer(std::make_unique<SilentSound>());
        // The help file beside the program (its presence is all the main window asks at its start).
        QFile(program.filePath(QStringLiteral("ZIRA.chm"))).open(QIODevice::WriteOnly);
        w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
        w->ArchiveCommand = nullptr;
        w->ShowMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        WhenModalShown([](QWidget *) {
            fmPatientData->aledCode->setText(QStringLiteral("7"));
            fmPatientData->ntedFIO->setText(QStringLiteral("Wang"));
            fmPatientData->aledBirthDate->setText(QStringLiteral("9"));
            fmPatientData->aledBirthMonth->setText(QStringLiteral("10"));
            fmPatientData->aledBirthYear->setText(QStringLiteral("1970"));
            fmPatientData->albnOk->click();
        });
        w->Button(Command::PatientNew)->click();
        ASSERT_EQ(fmPatientData, nullptr) << "NEW took the patient";
        SimScript script;
        script.Source = BuiltinRawMatrix;
        script.ButtonAfterMaps = 2;
        auto sim = std::make_shared<CSimDevice>(std::move(script), std::make_shared<CVirtualClock>());
        // The device paces its maps on virtual time, so that the window's thread is not flooded.
        sim->OnContactMapSent = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        w->MeasuringDevice = [sim] { return sim; };
        w->ReconstructionLibrary.get_sections = &PatternSections;
    }
    void TearDown() override
    {
        if (previous) {
            CloseTestMainWindow();
            ReplaceProgramSoundPlayer(std::move(previousSound));
            RestoreTestSettings(previous);
        }
    }
    QStringList SavedFiles() const { return QDir(base.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    ScriptedMessages boxes;
    QTemporaryDir program, base, norm;
    CProgramSettings *previous = nullptr;
    std::unique_ptr<ISoundPlayer> previousSound;
    QPointer<TfmMain> w;
};
} // namespace

// The doctor presses Return on the choice of the way of reconstruction, and again 0.4 s later, while the program
// is busy with the confirmation of the patient's data (the one that saves the measurement) mapped and given the
// keyboard by the window manager but not drawn yet (on a machine slower than the report's, the second Return
// comes once the confirmation is mapped): that Return does not answer it. The confirmation waits for the doctor,
// nothing is saved before, and a Return pressed once it is on the screen saves the measurement.
TEST_F(EarlyKeysInputRoad, ASecondReturnOnTheVariantChoiceDoesNotAnswerThePatientsConfirmation)
{
    QElapsedTimer sinceFirstReturn;
    bool secondTyped = false, confirmationShown = false, savedBeforeAnswer = false, answered = false;
    QString problem;
    // The program, busy, holds the confirmation undrawn while the second Return comes.
    THeldBeforeFirstFrame busy(
        [&] {
            while (sinceFirstReturn.isValid() && sinceFirstReturn.elapsed() < 400)
                QThread::msleep(5);
            secondTyped = XKey(QStringLiteral("Return"));
        },
        [](QWidget *modal) { return modal == fmPatientData; });
    // The road's windows as they come: the conditions answered by the test, the variant by the doctor's first
    // Return once it is on the screen, the confirmation looked at once the second Return is in.
    QTimer road;
    road.setInterval(5);
    QObject::connect(&road, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (modal == fmIzmerSettings) {
            fmIzmerSettings->alrbnPositionStand->click();
            fmIzmerSettings->alrbnSideRight->click();
            fmIzmerSettings->albnStart->click();
        } else if (modal == fmVexoBPPar2 && !sinceFirstReturn.isValid() && KeysReachWindow(modal) &&
                   XActiveWindowId() == XWindowOf(modal)) {
            sinceFirstReturn.start();
            if (!XKey(QStringLiteral("Return")))
                problem = QStringLiteral("the first Return was not typed");
        } else if (modal == fmPatientData && !confirmationShown) {
            confirmationShown = true;
            road.stop();
            const QPointer<QWidget> confirmation = modal;
            // A check that fails leaves no confirmation up.
            const auto closeIt = qScopeGuard([&] {
                if (confirmation && confirmation->isVisible())
                    confirmation->close();
            });
            if (!QTest::qWaitFor([&] { return secondTyped; }, 10000) || !XInputTaken()) {
                problem = QStringLiteral("the second Return did not come");
                return;
            }
            savedBeforeAnswer = !SavedFiles().isEmpty();
            if (!confirmation || !confirmation->isVisible()) {
                problem = QStringLiteral("the second Return answered the confirmation before it was on the screen");
                return;
            }
            if (!QTest::qWaitFor([&] { return KeysReachWindow(confirmation); }, 10000) ||
                !XActiveWindowBecomes(confirmation) || !XKey(QStringLiteral("Return"))) {
                problem = QStringLiteral("the confirmation on the screen did not get the doctor's Return");
                return;
            }
            answered = QTest::qWaitFor([&] { return !confirmation || !confirmation->isVisible(); }, 10000);
        }
    });
    road.start();
    w->Button(Command::Measuring)->click();
    road.stop();
    ASSERT_TRUE(sinceFirstReturn.isValid()) << "the variant came";
    ASSERT_TRUE(confirmationShown) << "the confirmation came";
    EXPECT_TRUE(busy.FocusCame) << "the window manager gave the confirmation the keyboard before it was drawn";
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_FALSE(savedBeforeAnswer) << "saved before the doctor answered";
    EXPECT_TRUE(answered) << "a Return on the confirmation on the screen answered it";
    EXPECT_EQ(SavedFiles().size(), 1) << "its SAVE saved the measurement";
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}
