// When the main window closes, the start window comes back as the program's only window: it has its taskbar
// entry (on a desktop with a taskbar the doctor finds the program there), while the other windows of the
// program stay out of the taskbar as long as the main window is there.
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {
xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The window's _NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR.
bool SkipsTaskbar(const QWidget *w)
{
    auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x ? x->connection() : nullptr;
    if (!c || !w->internalWinId())
        return false;
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE"), skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(w->internalWinId()), state, XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (r && r->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
            found = found || atoms[i] == skip;
    }
    std::free(r);
    return found;
}
} // namespace

TEST(StartWindowTaskbar, TheStartWindowThatComesBackAfterTheMainWindowKeepsItsTaskbarEntry)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    std::unique_ptr<TfmSplash> splash(new TfmSplash);
    ASSERT_EQ(fmSplash, splash.get());
    splash->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.get()));
    EXPECT_FALSE(SkipsTaskbar(splash.get())) << "before the main window";
    splash->hide();

    QPointer<TfmMain> w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
    w->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(QTest::qWaitFor([&] { return SkipsTaskbar(&dialog); }, 3000)) << "a dialog beside the main window";
    dialog.hide();

    // EXIT: the main window closes and shows the start window while it is still there itself.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(w->close());
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->isVisible(); }, 3000)) << "the start window is back";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.get()));
    QTest::qWait(200);
    EXPECT_FALSE(SkipsTaskbar(splash.get())) << "the start window in the taskbar again";
    delete w;
    splash.reset();
}
