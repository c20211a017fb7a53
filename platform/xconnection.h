#pragma once
// The program's own connection to the X server, when it runs on Qt's xcb platform, the atoms asked of it, the
// properties of windows read through it, and the events of the root window the X server tells it: for what Qt
// does not do itself (owners of windows, windows of other programs, marks sent through the server). Without
// xcb (offscreen, Wayland, a program without a GUI) there is no connection, no property and no event.
#include <cstdint>
#include <functional>
#include <vector>

class QObject;
struct xcb_connection_t;

// The connection of the running QGuiApplication on the xcb platform, else null.
xcb_connection_t *XConnection();

// The atom of the name (interned, made when missing; asked of the server once); 0 (None) when the server
// does not answer.
std::uint32_t XAtom(xcb_connection_t *c, const char *name);

// The root window of the screen the program shows its windows on (0 without one): the root whose properties the
// program reads and whose events it hears (WatchXEvents). A server may have several screens, each with a root of
// its own, its own window manager's lists and active window: the program's is the one its display names, as Qt
// took it (DISPLAY=:0.1: the second); with one screen, that one, asked of nobody. The root of a window that may
// lie on another screen is the one xcb_query_tree tells of it.
std::uint32_t XRootWindow(xcb_connection_t *c);

// True when the window is one this connection made (one of the program's own, Qt's).
bool XOwnWindow(xcb_connection_t *c, std::uint32_t window);

// A property of a window (its 32-bit values), asked of the server when made and read when its values are
// first wanted: several made one after the other cost one round trip. The program reads every property of a
// window through this class; XPropertyReads counts them.
class TXProperty {
public:
    // At most count values; type: the property's type (an atom: XCB_ATOM_ATOM, XCB_ATOM_WINDOW, ...).
    TXProperty(xcb_connection_t *c, std::uint32_t window, std::uint32_t atom, std::uint32_t type,
               std::uint32_t count);
    TXProperty(TXProperty &&other) noexcept;
    TXProperty(const TXProperty &) = delete;
    TXProperty &operator=(const TXProperty &) = delete;
    TXProperty &operator=(TXProperty &&) = delete;
    ~TXProperty();

    // The values; empty when the window or the property is missing or is of another type or format.
    const std::vector<std::uint32_t> &Values();
    // The first value, 0 without one.
    std::uint32_t First();
    bool Contains(std::uint32_t value);

private:
    xcb_connection_t *Connection = nullptr;
    unsigned int Sequence = 0;
    std::uint32_t Type = 0;
    bool Asked = false;
    std::vector<std::uint32_t> Read;
};

// The properties the program reads, one reader each.
// _NET_WM_STATE: the window's states (atoms).
TXProperty XNetWmState(xcb_connection_t *c, std::uint32_t window);
// _NET_WM_WINDOW_TYPE: the window's types (atoms), the preferred first.
TXProperty XNetWmWindowType(xcb_connection_t *c, std::uint32_t window);
// _NET_WM_PID: the process id of the window's program.
TXProperty XNetWmPid(xcb_connection_t *c, std::uint32_t window);
// WM_TRANSIENT_FOR: the window's owner.
TXProperty XTransientFor(xcb_connection_t *c, std::uint32_t window);
// _NET_CLIENT_LIST_STACKING of the root (XRootWindow): the windows the window manager manages, bottom first.
TXProperty XStackingOrder(xcb_connection_t *c);
// _NET_CLIENT_LIST of the root (XRootWindow): the windows the window manager manages, oldest first.
TXProperty XClientList(xcb_connection_t *c);
// _NET_ACTIVE_WINDOW of the root (XRootWindow): the window that has the keyboard (none: 0).
TXProperty XActiveWindow(xcb_connection_t *c);
// WM_STATE: the state the window manager gives a window it manages (ICCCM), first its state: 1 normal, 3 iconic.
TXProperty XWmState(xcb_connection_t *c, std::uint32_t window);

// How many window properties the program has asked of the X server so far.
std::uint64_t XPropertyReads();

// Who made a window, in the X server's own word (its X-Resource extension, 1.2 or later), not in a property
// any program may write. A window's id carries the part of the client that made it (XWindowClient); the
// server tells the process id of a client that runs on its own machine. XWindowClientPid: the process id of
// the client that made the window, 0 when the server does not say (no such extension, a client from another
// machine or one gone). One question per client in each pass of the event loop: the answers of a pass are
// kept until the events before them are handled, and asked anew after (a client that ends leaves its part
// to the next one).
std::uint32_t XWindowClient(xcb_connection_t *c, std::uint32_t window);
std::uint32_t XWindowClientPid(xcb_connection_t *c, std::uint32_t window);
// Every client of the server that runs on its machine: its part of the ids and its process id (one question).
struct TXClient {
    std::uint32_t Client;
    std::uint32_t Pid;
};
std::vector<TXClient> XClients(xcb_connection_t *c);
// True when the server tells the process ids of its clients.
bool XClientPidsKnown(xcb_connection_t *c);
// How many questions on clients the program has asked of the X server so far.
std::uint64_t XClientQueries();

// The time of the latest X event the program was told of that carries one (a key, a click, a property
// change), as the X server counts it; 0 before any. What a request to the window manager made now names.
std::uint32_t XLastEventTime();

// Asks the X server for its time now: a property of a window of the program's own, unmapped and watched by no
// other program, is changed (nothing is written), and the time of the change, as the server tells it, is handed
// to told on the GUI thread as Qt reads the event, while owner lives. The server carries out a program's
// requests in order: what the program sent before the question (a window's picture) is done at that time.
// False without an X connection.
bool AskXServerTime(QObject *owner, std::function<void(std::uint32_t)> told);

// One event of the X server: a property changed (of the root, or of a window watched with WatchXWindow), or
// one of the root's windows was made, mapped, moved into another window (a window manager's frame) or
// destroyed (these also for a watched window wherever it is: its map inside a frame).
struct TXEvent {
    enum Kind { PropertyChanged, Created, Mapped, Reparented, Destroyed };
    Kind What;
    std::uint32_t Window;
    std::uint32_t Atom; // PropertyChanged: the property
};

// Calls the handler for every property change while owner lives, on the GUI thread as Qt reads them (the
// event goes on to Qt). The first call adds property changes to the events this program's connection
// selected on the root: Qt's own mask is read and added to, never replaced. False without an X connection.
bool WatchXEvents(QObject *owner, std::function<void(const TXEvent &)> handler);

// The same, and besides the windows of the root as they are made, mapped, moved into frames and destroyed: the
// root's substructure is selected while the owner of such a watch lives, and no longer once the last one
// has ended (unless Qt had selected it itself).
bool WatchXWindows(QObject *owner, std::function<void(const TXEvent &)> handler);

// True while the program's connection has the root's substructure selected.
bool XRootWindowsWatched();

// Asks for the property changes and the map and destruction of a window of another program (each program
// selects its own events on a window: the other program's stay as they are). False for a window of this
// program (whose events Qt selects) or without a connection.
bool WatchXWindow(xcb_connection_t *c, std::uint32_t window);
// Asks for no more events of a window WatchXWindow watched.
void UnwatchXWindow(xcb_connection_t *c, std::uint32_t window);
