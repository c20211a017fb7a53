#pragma once
// The program's own connection to the X server, when it runs on Qt's xcb platform, the atoms asked of it, and
// the events of the root window the X server tells it: for what Qt does not do itself (owners of windows,
// windows of other programs, marks sent through the server). Without xcb (offscreen, Wayland, a program
// without a GUI) there is no connection and no event comes.
#include <cstdint>
#include <functional>

class QObject;
struct xcb_connection_t;

// The connection of the running QGuiApplication on the xcb platform, else null.
xcb_connection_t *XConnection();

// The atom of the name (interned, made when missing); 0 (None) when the server does not answer.
std::uint32_t XAtom(xcb_connection_t *c, const char *name);

// The root window of the connection's first screen (0 without one).
std::uint32_t XRootWindow(xcb_connection_t *c);

// One event of the X server: a property of a window changed (of the root, or of a window whose properties
// are watched), a window was made on the root, a window of the root was mapped, or a window was moved from
// the root into another (a window manager's frame).
struct TXEvent {
    enum Kind { PropertyChanged, Created, Mapped, Reparented };
    Kind What;
    std::uint32_t Window;
    std::uint32_t Atom; // PropertyChanged: the property
};

// Calls the handler for every such event while owner lives, on the GUI thread as Qt reads them (the event
// goes on to Qt). The first call adds property changes and the root's substructure to the events this
// program's connection selected on the root: Qt's own mask is read and added to, never replaced. False
// without an X connection.
bool WatchXEvents(QObject *owner, std::function<void(const TXEvent &)> handler);

// Asks for the property changes of a window of another program too (each program selects its own events on
// a window: the other program's stay as they are). The events this connection selected on the window before
// are kept: the window may be one of this program's own.
void WatchXWindowProperties(xcb_connection_t *c, std::uint32_t window);
