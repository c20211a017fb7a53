#include "settings/windowlisting.h"

#include "platform/xconnection.h"
#include "settings/Ucommon.h"
#include "settings/windowstacking.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_WINDOW_LISTING_XCB 1
#endif

namespace {
// The windows by their class: the heading a form shows where it has one, else words of ours.
struct TitleEntry {
    const char *ClassName;
    int TextId;
};
const TitleEntry Titles[] = {
    {"TfmMain", 30900},
    {"TfmSplash", 30900},
    {"capture::TfmMain", 30901},
    {"TfmPatientSelect", 300},
    {"TfmPatientSearch", 407},
    {"TfmPatientData", 500},
    {"capture::TfmPatientData", 500},
    {"TfmMedCard", 30902},
    {"TfmInformatia", 1100},
    {"TfmParametersInfo", 1300},
    {"TfmParameters", 1000},
    {"TfmSelectRegion", 900},
    {"TfmIN", 30904},
    {"TfmHistogram", 30905},
    {"Tfm3DList", 30906},
    {"TfmCompareIzmer", 30907},
    {"TfmCompareNorma", 1600},
    {"TfmFilmCodec", 30140},
    {"TfmOtchet", 30908},
    {"TfmOtchetResult", 30909},
    {"TfmOtchetShablon", 30910},
    {"TfmReport", 30911},
    {"TfmAbout", 30912},
    {"TfmErrorMessage", 30913},
    {"TfmINISettings", 30914},
    {"capture::TfmINISettings", 30914},
    {"TfmCopy", 30915},
    {"TfmIzmerSettings", 200},
    {"TfmTestContact", 30916},
    {"TfmOldIzmer", 30919},
    {"TfmReconstruct", 705},
    {"TfmVexoBPPar2", 30917},
    {"TfmSetProto", 30918},
};

// A window that is not mapped yet states itself in its own _NET_WM_STATE (the window manager reads it when
// the window is mapped; Qt merges its own states into it then, keeping ours); a mapped one asks the window
// manager, as EWMH says.
void SkipTaskbar(QWidget *window)
{
#ifdef ZIRA_WINDOW_LISTING_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !window->internalWinId())
        return;
    const auto id = xcb_window_t(window->internalWinId());
    const xcb_atom_t state = XAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = XAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    TXProperty states = XNetWmState(c, id);
    const bool present = states.Contains(skip);
    if (!present) {
        std::vector<xcb_atom_t> atoms = states.Values();
        atoms.push_back(skip);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.data());
    }
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    if (mapped && !present) {
        const xcb_window_t root = XRootWindow(c);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = state;
        message.data.data32[0] = 1; // _NET_WM_STATE_ADD
        message.data.data32[1] = skip;
        message.data.data32[3] = 1; // a normal application
        if (root)
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&message));
    }
    xcb_flush(c);
#else
    (void)window;
#endif
}

// Sees every window of the program as it is shown (the show event comes before the native window is
// mapped) and every native window Qt makes anew for a window (an OpenGL view added to it).
class TWindowListing : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::WinIdChange) || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isWindow())
            return false;
        if (type == QEvent::Show)
            if (const int id = WindowTitleText(window))
                window->setWindowTitle(LoadText(id));
        QWidget *main = MainWindow();
        if (main && window != main && window->internalWinId() && !window->property(InTaskbarProperty).toBool())
            SkipTaskbar(window);
        return false;
    }
};
} // namespace

int WindowTitleText(const QWidget *window)
{
    if (!window)
        return 0;
    if (const int own = window->property(TitleTextProperty).toInt(); own > 0)
        return own;
    const char *name = window->metaObject()->className();
    for (const TitleEntry &e : Titles)
        if (std::strcmp(e.ClassName, name) == 0)
            return e.TextId;
    return 0;
}

QString WindowTitleOf(const QWidget *window)
{
    const int id = WindowTitleText(window);
    return id ? LoadText(id) : QString();
}

void InstallWindowListing()
{
    static QPointer<TWindowListing> listing;
    if (listing || !qApp)
        return;
    listing = new TWindowListing(qApp);
    qApp->installEventFilter(listing);
}

bool XSkipsTaskbar(const QWidget *window)
{
#ifdef ZIRA_WINDOW_LISTING_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !window || !window->internalWinId())
        return false;
    return XNetWmState(c, xcb_window_t(window->internalWinId())).Contains(XAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"));
#else
    (void)window;
#endif
    return false;
}
