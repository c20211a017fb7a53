// A long work begun just after a dialog closed waits until the dialog's frame has left the screen, that frame
// being the dialog's ancestor that is a child of the root. On the second screen of an X server (DISPLAY=:N.1)
// that root is the second screen's: a walk that looked for the first screen's climbed to the root itself,
// which never leaves the screen, and every work after a dialog waited its whole bound.
#include "settings/longwork.h"
#include "tests/common/secondscreen.h"

#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

TEST(LongWorkScreens, AClosedDialogsFrameIsTheOneOnItsScreen)
{
    RunOnSecondScreen(QStringLiteral("LongWorkScreens.DISABLED_OnTheDisplaysScreen"));
}

// The part of the test above that runs on the second screen. No window manager: each window is its own frame,
// off the screen as soon as the program has unmapped it, and the work has nothing to wait for.
TEST(LongWorkScreens, DISABLED_OnTheDisplaysScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_EQ(DisplayScreenNumber(), 1) << "run on the second screen of a server";
    QWidget main;
    main.setGeometry(100, 100, 500, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog dialog(&main);
    dialog.setGeometry(200, 200, 300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    bool waited = false, upToDate = false;
    TLongWork::WaitingForClosedFrames = [&] { waited = true; };
    TLongWork::ScreenUpToDate = [&] { upToDate = true; };
    dialog.hide();
    {
        TLongWork work(&main);
    }
    TLongWork::WaitingForClosedFrames = nullptr;
    TLongWork::ScreenUpToDate = nullptr;
    EXPECT_TRUE(upToDate);
    EXPECT_FALSE(waited) << "the work waited for a frame on the screen after the dialog had left it";
}
