// Under a window manager (openbox, and icewm, which keeps the window manager's layers strictly), with real
// clicks (xdotool): the capture station's MEASUREMENT, START in the conditions, and the contact test comes
// over the strip of the day's earlier bands, which the station keeps over its full-screen main window while
// the test runs, and over the main window; it stays over them after a real click on the strip, and a real
// click on its CANCEL ends it.
#include "tests/capture/capture_fixture.h"
#include "tests/common/xinput.h"
#include "tests/common/xmodalfront.h"
#include "tests/common/xstacking.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/simdevice.h"
#include "measurement/Ufmpatientselect.h"
#include "measurement/izmerdata.h"
#include "settings/ALControls.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>
#include <cstdio>

using namespace capture;

TEST_F(CaptureWindowTest, TheContactTestComesOverTheStripOfEarlierBandsAndCancelsWithARealClick)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (!WindowManagerRunning())
        GTEST_SKIP() << "needs a window manager on the display (scripts/test runs the suite under openbox)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    // An earlier band of the patient, of the same day and side as the new measurement: the strip shows it.
    const uint32_t earlier = StampOf(2026, 12, 15);
    const auto savedClock = SetStampClock([earlier] { return earlier + 3600; });
    const auto restoreClock = qScopeGuard([&] { SetStampClock(savedClock); });
    Card(QStringLiteral("A17"));
    Measurement(QStringLiteral("A17"), earlier);
    Open(QGuiApplication::primaryScreen()->geometry().size(), false);
    window->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(window->lSelectedPaientCode->text(), QStringLiteral("A17"));
    WhenModalShown([](QWidget *m) {
        if (auto *list = qobject_cast<TfmPatientSelect *>(m)) {
            for (QListWidgetItem *item : list->allstbxPatient->findItems(QStringLiteral("A17"), Qt::MatchExactly))
                list->allstbxPatient->setCurrentItem(item);
            list->albnOk->click();
        }
    });
    window->Button(Command::PatientList)->click();
    ASSERT_EQ(Panels().PanelList.size(), 1) << "the earlier band is open";
    // The device sends contact maps until the test is ended; its button is never pressed.
    SimScript script;
    script.Source = BuiltinRawMatrix;
    auto sim = std::make_shared<CSimDevice>(std::move(script), std::make_shared<CVirtualClock>(), SimFault{});
    sim->OnContactMapSent = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    window->DeviceLink = sim;

    bool started = false, stripShown = false;
    ModalSeen contact;
    WhenModalShown([&](QWidget *modal) {
        auto *conditions = qobject_cast<TfmIzmerSettings *>(modal);
        if (!conditions || !QTest::qWaitForWindowExposed(conditions))
            return;
        WhenModalShown(
            [&](QWidget *next) {
                auto *test = qobject_cast<TfmTestContact *>(next);
                if (!test)
                    return;
                const QPointer<QWidget> strip = fmOldIzmer;
                stripShown = strip && QTest::qWaitForWindowExposed(strip);
                CheckAndAnswer(test, test->albnCancel,
                               {{QStringLiteral("strip of earlier bands"), strip},
                                {QStringLiteral("main window"), window.data()}},
                               contact, true);
            },
            4000, conditions);
        // A click as soon as it can reach START: the window manager may still be putting the new window up.
        started = XClickOn(conditions->albnStart);
        // The X server never had START's window under the pointer: where Qt and the X server have the dialog.
        if (!started && conditions->isVisible())
            std::fprintf(stderr, "START never under the pointer: the dialog at %d,%d by Qt, window 0x%llx; under the "
                                 "pointer 0x%llx\n",
                         conditions->x(), conditions->y(),
                         static_cast<unsigned long long>(conditions->internalWinId()),
                         static_cast<unsigned long long>(XWindowUnderPointer()));
        // Where the click did not reach START, the dialog goes all the same: the checks tell.
        if (!QTest::qWaitFor([&] { return !fmIzmerSettings || !conditions->isVisible(); }, 5000) && fmIzmerSettings)
            conditions->reject();
    });
    ASSERT_TRUE(XClickOn(window->Button(Command::Measuring)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return started && !window->Busy; }, 60000))
        << "MEASUREMENT came and went (START " << (started ? "clicked" : "never under the pointer") << ", the window "
        << (window->Busy ? "still busy" : "idle") << ")";
    EXPECT_TRUE(stripShown) << "the strip of earlier bands beside the contact test";
    ExpectInFrontAndAnswered(contact, "the contact test");
    EXPECT_EQ(boxes.Texts(), QStringList());
}
