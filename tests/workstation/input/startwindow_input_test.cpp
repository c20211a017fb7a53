// When the main window closes, the start window comes back as the program's only window: it has its taskbar
// entry (on a desktop with a taskbar the doctor finds the program there), while the other windows of the
// program stay out of the taskbar as long as the main window is there. A box that comes while the start
// window is the program's only window (the first start's box of default settings) is owned by it and keeps
// out of the taskbar.
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/entrychecks.h"
#include "settings/windowlisting.h"
#include "settings/windowstacking.h"
#include "tests/common/messageboxlook.h"
#include "workstation/programentry.h"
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

// The window the X window of w is transient for (WM_TRANSIENT_FOR), 0 without one.
xcb_window_t TransientFor(const QWidget *w)
{
    auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x ? x->connection() : nullptr;
    if (!c || !w->internalWinId())
        return 0;
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(w->internalWinId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    xcb_window_t owner = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        owner = *static_cast<const xcb_window_t *>(xcb_get_property_value(r));
    std::free(r);
    return owner;
}

struct Administrator : IUserIdentity {
    bool IsAdministrator() const override { return true; }
};
struct ThisScreen : IScreenInfo {
    QSize PrimaryScreenSize() const override { return QGuiApplication::primaryScreen()->size(); }
};
} // namespace

TEST(StartWindowTaskbar, TheFirstStartsBoxIsOwnedByTheStartWindowAndKeepsOutOfTheTaskbar)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_FALSE(MainWindow()) << "no main window of an earlier test left";
    // As the program's main() does before the start window.
    InstallWindowListing();
    MessageSinkForTest realBoxes(ShowMessageForm);
    Administrator id;
    ThisScreen screen;
    ASSERT_EQ(StartWorkstation(id, screen, [](const QString &) {}), 0);
    std::unique_ptr<TfmSplash> splash(fmSplash);
    ASSERT_TRUE(splash && QTest::qWaitForWindowExposed(splash.get()));
    bool seen = false, skips = false;
    xcb_window_t owner = 0;
    WhenModalShown([&](QWidget *box) {
        seen = QTest::qWaitForWindowExposed(box);
        owner = TransientFor(box);
        skips = QTest::qWaitFor([&] { return SkipsTaskbar(box); }, 3000);
        static_cast<TfmErrorMessage *>(box)->albnOK->click();
    });
    ShowMessageBox(LoadText(2500));
    EXPECT_TRUE(seen);
    EXPECT_EQ(owner, xcb_window_t(splash->winId())) << "the box is transient for the start window";
    EXPECT_TRUE(skips) << "the box keeps out of the taskbar";
    EXPECT_FALSE(SkipsTaskbar(splash.get())) << "the start window in the taskbar";
    splash.reset();
    EXPECT_FALSE(MainWindow());
}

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SkipsTaskbar(splash.get()); }, 3000))
        << "the start window in the taskbar again";
    delete w;
    splash.reset();
}
