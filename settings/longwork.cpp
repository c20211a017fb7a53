#include "settings/longwork.h"

#include "platform/xconnection.h"
#include "settings/Ucommon.h"
#include "settings/Ulook.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBackingStore>
#include <QThread>
#include <QWindow>
#include <QGuiApplication>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_LONG_WORK_XCB 1
#endif

namespace {

// Drops the input of the X server from the start of a long work until the mark sent at its end comes
// back: everything the user did before that mark was made while the work ran. A modal window opened by
// the work itself (a question) takes its input as always.
class TInputDropper : public QAbstractNativeEventFilter {
public:
    static TInputDropper &Instance()
    {
        static TInputDropper *d = new TInputDropper; // lives as long as the program's X connection
        return *d;
    }

    void Start()
    {
        if (Active++ == 0)
            ModalAtStart = QApplication::activeModalWidget();
#ifdef ZIRA_LONG_WORK_XCB
        if (!Prepared)
            Prepare();
#endif
    }

    void End()
    {
        if (Active <= 0 || --Active > 0)
            return;
#ifdef ZIRA_LONG_WORK_XCB
        if (xcb_connection_t *c = Connection ? XConnection() : nullptr) {
            if (c != Connection)
                return;
            xcb_client_message_event_t mark;
            std::memset(&mark, 0, sizeof mark);
            mark.response_type = XCB_CLIENT_MESSAGE;
            mark.format = 32;
            mark.window = MarkWindow;
            mark.type = MarkAtom;
            // Sent to the window's creator, this program, behind every event the server has made so far.
            xcb_send_event(c, 0, MarkWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&mark));
            xcb_flush(c);
            ++PendingMarks;
            SinceLastMark.start();
        }
#endif
    }

    // Esc passes while at least one work lets it (the keys that give Escape are read from the server's map then).
    void PassEscape(bool pass)
    {
        EscapeWorks = std::max(0, EscapeWorks + (pass ? 1 : -1));
#ifdef ZIRA_LONG_WORK_XCB
        if (pass && EscapeWorks == 1)
            ReadEscapeKeys();
#endif
    }

    bool Dropping() const
    {
        // A mark that never came back (a lost connection) holds no input for more than a few seconds.
        return Active > 0 || (PendingMarks > 0 && SinceLastMark.isValid() && SinceLastMark.elapsed() < 5000);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
#ifdef ZIRA_LONG_WORK_XCB
        if (type != "xcb_generic_event_t" || !message)
            return false;
        const auto *e = static_cast<const xcb_generic_event_t *>(message);
        const uint8_t kind = e->response_type & 0x7f;
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto *m = static_cast<const xcb_client_message_event_t *>(message);
            if (m->window != MarkWindow || m->type != MarkAtom)
                return false;
            if (PendingMarks > 0)
                --PendingMarks;
            return true;
        }
        if (!Dropping() || !IsInput(e))
            return false;
        if (Active > 0 && EscapeWorks > 0 && IsEscape(e))
            return false;
        if (Active > 0) {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != ModalAtStart.data())
                return false; // the work's own question
        }
        return true;
#else
        Q_UNUSED(type)
        Q_UNUSED(message)
        return false;
#endif
    }

private:
    int Active = 0;
    int PendingMarks = 0;
    int EscapeWorks = 0;
    QElapsedTimer SinceLastMark;
    QPointer<QWidget> ModalAtStart;
    bool Prepared = false;
#ifdef ZIRA_LONG_WORK_XCB
    xcb_connection_t *Connection = nullptr;
    xcb_window_t MarkWindow = 0;
    xcb_atom_t MarkAtom = 0;
    int InputOpcode = -1; // the X Input extension's major opcode, -1 without it
    std::vector<xcb_keycode_t> EscapeKeys;

    // The key codes whose symbols include Escape, as the server maps the keyboard now.
    void ReadEscapeKeys()
    {
        EscapeKeys.clear();
        xcb_connection_t *c = Connection ? XConnection() : nullptr;
        if (!c || c != Connection)
            return;
        const xcb_setup_t *setup = xcb_get_setup(c);
        const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), uint8_t(count)), nullptr);
        if (!map)
            return;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(map);
        const int perKey = map->keysyms_per_keycode, total = xcb_get_keyboard_mapping_keysyms_length(map);
        constexpr xcb_keysym_t kEscape = 0xff1b;
        for (int i = 0; perKey > 0 && i < total; ++i)
            if (symbols[i] == kEscape)
                EscapeKeys.push_back(xcb_keycode_t(first + i / perKey));
        std::free(map);
    }

    bool IsEscape(const xcb_generic_event_t *e) const
    {
        const uint8_t kind = e->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
            return false;
        const xcb_keycode_t key = reinterpret_cast<const xcb_key_press_event_t *>(e)->detail;
        return std::find(EscapeKeys.begin(), EscapeKeys.end(), key) != EscapeKeys.end();
    }

    void Prepare()
    {
        Prepared = true;
        xcb_connection_t *c = XConnection();
        if (!c)
            return;
        MarkAtom = XAtom(c, "_ZIRA_LONG_WORK_END");
        if (MarkAtom == XCB_ATOM_NONE)
            return;
        static const char xinput[] = "XInputExtension";
        if (xcb_query_extension_reply_t *ext = xcb_query_extension_reply(
                c, xcb_query_extension(c, uint16_t(std::strlen(xinput)), xinput), nullptr)) {
            if (ext->present)
                InputOpcode = ext->major_opcode;
            std::free(ext);
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen)
            return;
        MarkWindow = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, MarkWindow, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(c);
        Connection = c;
        qApp->installNativeEventFilter(this);
    }

    bool IsInput(const xcb_generic_event_t *e) const
    {
        switch (e->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
            return true;
        case XCB_GE_GENERIC: {
            const auto *g = reinterpret_cast<const xcb_ge_generic_event_t *>(e);
            // XI_KeyPress .. XI_Motion (2-6: keys, buttons, the wheel's scrolling), XI_TouchBegin ..
            // XI_TouchEnd (18-20).
            return InputOpcode >= 0 && g->extension == InputOpcode &&
                   ((g->event_type >= 2 && g->event_type <= 6) || (g->event_type >= 18 && g->event_type <= 20));
        }
        default:
            return false;
        }
    }
#endif
};

void FlushX()
{
#ifdef ZIRA_LONG_WORK_XCB
    if (xcb_connection_t *c = XConnection())
        xcb_flush(c);
#endif
}

// Waits until the X server has carried out every request sent so far (a round trip): what was drawn is on
// the screen.
void SyncX()
{
#ifdef ZIRA_LONG_WORK_XCB
    if (xcb_connection_t *c = XConnection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
#endif
}

// The windows of the program taken off the screen lately, each with the X window the screen shows it in: the
// window manager's frame around it (or the window itself, where none is put around it). The program's unmap
// takes the window out of its frame at once, but the frame, and with it the window's last picture, stays on
// the screen until the window manager has unmapped it too, which a busy machine may put off for seconds; and
// what the program draws meanwhile under the frame is lost. A work waits for these frames to be gone before
// it draws the windows under them (WaitForClosedFrames).
class TClosedFrames : public QObject {
public:
    static TClosedFrames &Instance()
    {
        static TClosedFrames *frames = new TClosedFrames; // lives as long as the application's filters
        return *frames;
    }

    // Watches the hiding of every window from now on.
    void Install()
    {
        // Called at the start of every program that links this file, the command-line tools too: only an
        // application with windows is watched.
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        if (!Installed && app) {
            Installed = true;
            app->installEventFilter(this);
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The hide event comes after the window's unmap was asked.
        if (event->type() == QEvent::Hide && watched->isWidgetType())
            Note(static_cast<QWidget *>(watched));
        return false;
    }

    // Waits until the X server no longer shows a frame noted, at most FrameWaitMs (a window manager that
    // never takes one away holds no work for longer). True when a frame was waited for.
    bool WaitForClosedFrames()
    {
#ifdef ZIRA_LONG_WORK_XCB
        xcb_connection_t *c = XConnection();
        if (!c || Frames.empty())
            return false;
        QElapsedTimer clock;
        clock.start();
        bool waited = false;
        for (;;) {
            std::vector<xcb_get_window_attributes_cookie_t> asked;
            asked.reserve(Frames.size());
            for (const TFrame &f : Frames)
                asked.push_back(xcb_get_window_attributes(c, f.Frame));
            std::vector<TFrame> shown;
            for (size_t i = 0; i < Frames.size(); ++i) {
                xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, asked[i], nullptr);
                // Shown again by the program meanwhile: its frame is on the screen for good reason.
                const bool back = Frames[i].Window && Frames[i].Window->isVisible();
                if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !back)
                    shown.push_back(Frames[i]);
                std::free(a);
            }
            Frames = std::move(shown);
            if (Frames.empty() || clock.elapsed() >= FrameWaitMs)
                break;
            if (!waited && TLongWork::WaitingForClosedFrames)
                TLongWork::WaitingForClosedFrames();
            waited = true;
            // The window manager is asked nothing: it unmaps the frame when it gets to it.
            QThread::msleep(2);
        }
        Frames.clear();
        return waited;
#else
        return false;
#endif
    }

    // Notes the frame of a window of the program that has just been hidden (once; a window that is no
    // top-level window on the screen is left out).
    void Note(QWidget *w)
    {
#ifdef ZIRA_LONG_WORK_XCB
        if (!w->isWindow() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Desktop ||
            w->testAttribute(Qt::WA_DontShowOnScreen) || !w->internalWinId())
            return;
        xcb_connection_t *c = XConnection();
        if (!c)
            return;
        // The window's ancestor that is a child of the root: the frame the window manager put it in. The root is
        // the one of the window's own screen (each screen of a server has its own).
        xcb_window_t frame = xcb_window_t(w->internalWinId());
        for (int depth = 0; depth < 8; ++depth) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
            if (!tree)
                return;
            const xcb_window_t parent = tree->parent, root = tree->root;
            std::free(tree);
            if (parent == root || parent == XCB_WINDOW_NONE)
                break;
            frame = parent;
        }
        for (const TFrame &f : Frames)
            if (f.Frame == frame)
                return;
        if (Frames.size() >= 16)
            Frames.erase(Frames.begin());
        Frames.push_back({w, frame});
#else
        Q_UNUSED(w)
#endif
    }

    static constexpr int FrameWaitMs = 3000;

private:
    struct TFrame {
        QPointer<QWidget> Window;
        uint32_t Frame = 0;
    };
    std::vector<TFrame> Frames;
    bool Installed = false;
};

void WatchClosedFrames() { TClosedFrames::Instance().Install(); }
Q_COREAPP_STARTUP_FUNCTION(WatchClosedFrames)

// Draws every shown window again at once and puts its whole picture on the screen: a dialog closed just
// before may have covered several (the main window, the window that opened it, a tool window). A window's
// repaint leaves out its opaque children (the bands, whose picture is still good), so the window's whole
// picture is sent to the screen after it, as the expose the X server sent for the dialog's place would, were
// the event queue running.
void RepaintShownWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->isMinimized() || w->windowType() == Qt::ToolTip ||
            w->windowType() == Qt::Desktop || w->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        w->repaint();
        QBackingStore *store = w->backingStore();
        if (store && w->windowHandle() && w->windowHandle()->isExposed())
            store->flush(QRegion(w->rect()), w->windowHandle());
    }
}

// The screen as the program's windows are now, before a work goes on: the frames of windows closed just before
// are gone, and the windows under them drawn again and on the screen.
void BringScreenUpToDate()
{
    SyncX(); // the unmaps of the windows closed are carried out
    TClosedFrames::Instance().WaitForClosedFrames();
    RepaintShownWindows();
    SyncX();
    if (TLongWork::ScreenUpToDate)
        TLongWork::ScreenUpToDate();
}

// While a long work runs, a modal window or menu that closes (a box the work asked, answered in the middle of it)
// would leave its picture where it was until the work ends: the windows it covered are drawn again at
// once, as at the start of the work.
class TUncoverWatch : public QObject {
public:
    static void Start()
    {
        if (Works++ == 0 && qApp)
            qApp->installEventFilter(&Instance());
    }
    static void End()
    {
        if (Works > 0 && --Works == 0 && qApp)
            qApp->removeEventFilter(&Instance());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Hide || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        // Modal windows and menus only: the work's own closing of tool windows (bands' histograms) would
        // otherwise draw everything again for each.
        if (!w->isWindow() || !(w->isModal() || w->windowType() == Qt::Popup) ||
            w->testAttribute(Qt::WA_DontShowOnScreen))
            return false;
        // The window is out of its frame already (its hide event comes after): once the window manager has
        // taken the frame away too, what it covered is drawn. (This filter comes before the watch of closed
        // windows, which was installed first: the frame is noted here.)
        TClosedFrames::Instance().Note(w);
        BringScreenUpToDate();
        return false;
    }

private:
    static TUncoverWatch &Instance()
    {
        static TUncoverWatch *watch = new TUncoverWatch; // lives as long as the application's filters
        return *watch;
    }
    static inline int Works = 0;
};

QWidget *WorkWindow(QWidget *given)
{
    if (given)
        return given->window();
    if (QWidget *w = QApplication::activeWindow())
        return w;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isModal() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            return w;
    return nullptr;
}

} // namespace

TWaitCursorShown::TWaitCursorShown()
{
    // Qt asks the X server to change the cursor of each of the program's windows; the requests are sent now.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FlushX();
}

TWaitCursorShown::~TWaitCursorShown()
{
    QApplication::restoreOverrideCursor();
    FlushX();
}

bool TLongWork::DroppingInput()
{
    return TInputDropper::Instance().Dropping();
}

TLongWork::TLongWork(QWidget *window, int textId) : FWindow(WorkWindow(window)), FTextId(textId)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TInputDropper::Instance().Start();
    // A dialog that has just closed leaves its picture until its frame is gone and the windows under it are
    // drawn again: they are drawn then, and the work starts once the X server has put them on the screen.
    BringScreenUpToDate();
    TUncoverWatch::Start();
    FClock.start();
}

void TLongWork::LetEscapeThrough()
{
    if (FEscapePasses)
        return;
    FEscapePasses = true;
    TInputDropper::Instance().PassEscape(true);
}

TLongWork::~TLongWork()
{
    TUncoverWatch::End();
    if (FEscapePasses)
        TInputDropper::Instance().PassEscape(false);
    delete FBar.data();
    QApplication::restoreOverrideCursor();
    TInputDropper::Instance().End();
    FlushX();
}

void TLongWork::Step(qsizetype done, qsizetype total)
{
    if (FTextId == 0 || total <= 0 || !FWindow)
        return;
    total = std::min<qsizetype>(total, INT_MAX);
    done = std::clamp<qsizetype>(done, 0, total);
    if (!FBar) {
        if (done >= total || FClock.elapsed() < ProgressDelayMs || !FWindow->isVisible())
            return;
        auto *bar = new QProgressBar(FWindow);
        bar->setObjectName(QStringLiteral("LongWorkProgress"));
        const QRect place = FWindow->rect();
        const int w = std::max(300, place.width() / 2);
        bar->setGeometry(place.x() + (place.width() - w) / 2, place.y() + place.height() / 2 - 15, w, 30);
        bar->setAlignment(Qt::AlignCenter);
        bar->setTextVisible(true);
        bar->setFormat(LoadText(FTextId));
        bar->setStyleSheet(ProgressBarStyle());
        bar->setRange(0, int(total));
        bar->show();
        bar->raise();
        FBar = bar;
    }
    if (FBar->maximum() != int(total))
        FBar->setMaximum(int(total));
    // Repainted alone, at most once for each hundredth of the work (the bar repaints itself when the value
    // it is given changes its text).
    const qsizetype percent = done * 100 / total;
    if (done != FShownDone && (percent != FShownPercent || total <= 100)) {
        FShownDone = done;
        FShownPercent = percent;
        const QString before = FBar->text();
        FBar->setValue(int(done));
        if (FBar->text() == before)
            FBar->repaint();
        FlushX();
    }
}
