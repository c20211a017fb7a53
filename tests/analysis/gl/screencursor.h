#pragma once
// The cursor the X server shows now (wherever the pointer is), read over a connection of the test's own through
// XFixes: what the user sees, not what the program believes it asked for.
#include <QPoint>

#include <vector>

struct ShownCursor {
    int Width = 0, Height = 0, HotX = 0, HotY = 0;
    std::vector<unsigned long> Pixels;
    bool operator==(const ShownCursor &) const = default;
};

class ScreenCursor {
public:
    ScreenCursor();
    ~ScreenCursor();
    ScreenCursor(const ScreenCursor &) = delete;
    ScreenCursor &operator=(const ScreenCursor &) = delete;

    // False without an X server that tells its cursor.
    bool Usable() const;
    // Where the pointer is on the screen.
    QPoint Pointer() const;
    // Whether the pointer is over the window (its frame is the root's child the pointer lies in): the cursor
    // shown is then the window's.
    bool PointerOver(unsigned long window) const;
    ShownCursor Now() const;
    // Waits, without running the program's event queue, until the server shows the cursor (at most boundMs).
    bool Comes(const ShownCursor &wanted, int boundMs = 10000) const;

private:
    void *X = nullptr; // the Xlib display
    bool Fixes = false;
};
