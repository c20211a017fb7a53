/*
 * Reads the pointer and the cursor picture from the X server over a display connection opened in
 * the constructor and closed in the destructor. Pointer and PointerOver need only that connection,
 * while Now also needs XFixes. Comes polls Now until the picture equals the wanted one. Without a
 * display the queries return empty values or false.
 */
#include "tests/analysis/gl/screencursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <thread>

namespace {
Display *Dpy(void *x) { return static_cast<Display *>(x); }
} // namespace

ScreenCursor::ScreenCursor() : X(XOpenDisplay(nullptr))
{
    int eventBase = 0, errorBase = 0;
    Fixes = X && XFixesQueryExtension(Dpy(X), &eventBase, &errorBase);
}

ScreenCursor::~ScreenCursor()
{
    if (X)
        XCloseDisplay(Dpy(X));
}

bool ScreenCursor::Usable() const { return X && Fixes; }

QPoint ScreenCursor::Pointer() const
{
    if (!X)
        return {};
    Window root = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(Dpy(X), DefaultRootWindow(Dpy(X)), &root, &child, &px, &py, &wx, &wy, &mask);
    return {px, py};
}

bool ScreenCursor::PointerOver(unsigned long window) const
{
    if (!X || !window)
        return false;
    Display *d = Dpy(X);
    const Window rootWindow = DefaultRootWindow(d);
    Window root = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // The child is 0 when the pointer lies on the bare root, so no window is under it.
    if (!XQueryPointer(d, rootWindow, &root, &child, &px, &py, &wx, &wy, &mask) || !child)
        return false;
    // The window's ancestor that is a child of the root.
    Window frame = window;
    // Climbs until the parent is the root. A window inside a window manager's frame takes two
    // rounds: the first moves to the frame, the second finds the root above it and stops.
    for (int depth = 0; depth < 8; ++depth) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, frame, &r, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == rootWindow || !parent)
            break;
        frame = parent;
    }
    return frame == child;
}

ShownCursor ScreenCursor::Now() const
{
    ShownCursor shown;
    if (!Usable())
        return shown;
    if (XFixesCursorImage *c = XFixesGetCursorImage(Dpy(X))) {
        shown.Width = c->width;
        shown.Height = c->height;
        shown.HotX = c->xhot;
        shown.HotY = c->yhot;
        // Xlib holds each pixel in an unsigned long, so the count is width times height, not
        // bytes.
        shown.Pixels.assign(c->pixels, c->pixels + size_t(c->width) * size_t(c->height));
        XFree(c);
    }
    return shown;
}

bool ScreenCursor::Comes(const ShownCursor &wanted, int boundMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // The cursor is compared before the clock, so even a bound of 0 gets one look.
    while (!(Now() == wanted)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
