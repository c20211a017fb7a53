#include "settings/programwindows.h"

#include "settings/guard.h"
#include "settings/windowstacking.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#if __has_include(<xcb/xcb.h>) && __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define ZIRA_PROGRAM_WINDOWS_XCB 1
#endif

namespace {
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
xcb_connection_t *XConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The first 32-bit value of a property, 0 when there is none.
uint32_t FirstValue(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, cookie, nullptr);
    uint32_t value = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        value = *static_cast<const uint32_t *>(xcb_get_property_value(r));
    std::free(r);
    return value;
}

// One search: the windows of the process made transient for the owner where they are not yet.
void KeepWindowsOver(xcb_connection_t *c, uint32_t pid, xcb_window_t owner)
{
    static xcb_connection_t *atomsOf = nullptr;
    static xcb_atom_t pidAtom = XCB_ATOM_NONE, clientListAtom = XCB_ATOM_NONE;
    if (atomsOf != c) {
        pidAtom = Atom(c, "_NET_WM_PID");
        clientListAtom = Atom(c, "_NET_CLIENT_LIST");
        atomsOf = c;
    }
    if (pidAtom == XCB_ATOM_NONE)
        return;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, owner), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    std::free(tree);

    // The candidates: the windows the window manager manages (inside its frames) and the root's children
    // (windows not managed yet, or every window without a window manager).
    std::set<xcb_window_t> windows;
    if (clientListAtom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, clientListAtom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (r && r->format == 32) {
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
            windows.insert(ids, ids + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
    }
    if (xcb_query_tree_reply_t *top = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t *ids = xcb_query_tree_children(top);
        windows.insert(ids, ids + xcb_query_tree_children_length(top));
        std::free(top);
    }
    windows.erase(owner);

    // All questions first, then the answers: one round trip for the lot.
    struct Asked {
        xcb_window_t Window;
        xcb_get_property_cookie_t Pid, TransientFor;
        xcb_get_window_attributes_cookie_t Attributes;
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (xcb_window_t w : windows)
        asked.push_back({w, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                         xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                         xcb_get_window_attributes(c, w)});
    struct Own {
        xcb_window_t Window;
        xcb_window_t TransientFor;
    };
    std::vector<Own> own;
    std::set<xcb_window_t> ownIds;
    for (const Asked &a : asked) {
        const uint32_t windowPid = FirstValue(c, a.Pid);
        const xcb_window_t transientFor = FirstValue(c, a.TransientFor);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(c, a.Attributes, nullptr);
        // Menus and tool tips (override-redirect) are no business of the window manager.
        const bool managed = attributes && !attributes->override_redirect;
        std::free(attributes);
        if (windowPid == pid && managed) {
            own.push_back({a.Window, transientFor});
            ownIds.insert(a.Window);
        }
    }
    bool changed = false;
    for (const Own &o : own) {
        if (o.TransientFor == owner || ownIds.count(o.TransientFor))
            continue;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, o.Window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &owner);
        changed = true;
    }
    if (changed)
        xcb_flush(c);
}
#endif

class TProcessWindowKeeper : public QObject {
public:
    explicit TProcessWindowKeeper(QProcess *process) : QObject(process), Process(process)
    {
        Timer.setInterval(kProcessWindowsSearchMs);
        connect(&Timer, &QTimer::timeout, this, [this] { RunGuarded([this] { Search(); }); });
        connect(process, &QProcess::finished, &Timer, &QTimer::stop);
        Timer.start();
    }

private:
    void Search()
    {
        // Started before the keeper was made: a process that is not running has ended (or never started).
        if (!Process || Process->state() == QProcess::NotRunning) {
            Timer.stop();
            return;
        }
        const qint64 pid = Process->processId();
        if (pid <= 0)
            return;
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
        QWidget *main = MainWindow();
        xcb_connection_t *c = XConnection();
        if (!c || !main || !main->internalWinId())
            return;
        KeepWindowsOver(c, uint32_t(pid), xcb_window_t(main->internalWinId()));
#endif
    }

    QPointer<QProcess> Process;
    QTimer Timer;
};
} // namespace

void KeepProcessWindowsAboveMainWindow(QProcess *process)
{
    // Call it after start(): the search stops at the first look that finds the process not running.
    if (!process || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    new TProcessWindowKeeper(process);
}
