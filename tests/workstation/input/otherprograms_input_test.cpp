// Other programs' windows cost the program nothing it could feel. The window manager changes the root's
// stacking list at every window any program maps, and tells every program; the window keeper
// (settings/windowstacking.h) reads that list only while a window of the program can have been put out of its
// place (a tool window kept over the main window, or a modal window, is shown), and once for all the changes
// the X server told of in one go. Counted in X property reads for each window another program maps under the
// window manager, and for changes of the list sent all at once.
#include "platform/xconnection.h"
#include "settings/windowstacking.h"
#include "tests/common/otherxclient.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {
// What of the program is shown besides the main window while the other program works.
enum class Shown { Nothing, ToolWindow, ModalWindow };

struct KeeperCase {
    const char *Name;
    Shown What;
};
} // namespace

TEST(OtherProgramsWindows, TheStackingIsReadOnlyWhileAWindowOfOursCanMoveAndOnceForChangesToldAtOnce)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    QWidget main;
    main.setWindowTitle(QStringLiteral("main"));
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QPointer<QWidget> savedMain = MainWindow();
    SetMainWindow(&main);
    const auto restoreMain = qScopeGuard([&] { SetMainWindow(savedMain); });

    const KeeperCase cases[] = {{"nothing of ours can move", Shown::Nothing},
                                {"a tool window is shown", Shown::ToolWindow},
                                {"a modal window is up", Shown::ModalWindow}};
    for (const KeeperCase &k : cases) {
        SCOPED_TRACE(k.Name);
        std::unique_ptr<QWidget> shown;
        if (k.What == Shown::ToolWindow) {
            shown = std::make_unique<QWidget>();
            shown->setWindowTitle(QStringLiteral("tool"));
            KeepAboveMainWindow(shown.get());
        } else if (k.What == Shown::ModalWindow) {
            auto *box = new QDialog;
            box->setWindowTitle(QStringLiteral("modal"));
            box->setModal(true);
            shown.reset(box);
        }
        if (shown) {
            shown->resize(200, 120);
            shown->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        }
        TOtherXProgram other;
        ASSERT_TRUE(other.Connected());
        ASSERT_TRUE(XCaughtUp(other)) << "the showing's own restacking is over";

        // Another program maps many windows; the window manager manages each and changes its list each time.
        constexpr int Windows = 200;
        TStackingChangesHeard heard;
        const std::uint64_t readsBefore = XPropertyReads();
        xcb_window_t last = 0;
        for (int i = 0; i < Windows; ++i)
            last = other.Map(uint32_t(::getpid()), false);
        other.Flush();
        ASSERT_TRUE(other.WaitManaged(last)) << "the window manager took the other program's windows";
        ASSERT_TRUE(XCaughtUp(other));
        const std::uint64_t mapped = XPropertyReads() - readsBefore;
        EXPECT_GE(heard.Count, Windows) << "the window manager changed its list at each window";
        if (k.What == Shown::Nothing)
            EXPECT_EQ(mapped, 0u) << "properties read while " << Windows << " windows of another program came";
        else
            EXPECT_LE(mapped, std::uint64_t(heard.Count)) << "at most one read for each change heard";

        // The list changed many times while the program was busy: one look at it for all of them.
        constexpr int Changes = 300;
        const std::uint64_t readsBeforeBurst = XPropertyReads();
        other.RewriteStacking(Changes);
        ASSERT_TRUE(XCaughtUp(other));
        const std::uint64_t burst = XPropertyReads() - readsBeforeBurst;
        if (k.What == Shown::Nothing) {
            EXPECT_EQ(burst, 0u) << "properties read for " << Changes << " changes of the stacking";
        } else {
            EXPECT_GE(burst, 1u) << "the stacking was looked at";
            EXPECT_LE(burst, std::uint64_t(Changes / 20)) << "properties read for " << Changes
                                                          << " changes of the stacking told at once";
        }
    }
}
