#pragma once
// Where the window manager has put the program's windows, as Qt knows it. Qt learns a window's place on the
// screen from the X server's configure events: at a real one (the window's size or its place inside its parent
// changed) it asks the server where the window lies on the screen, and a window manager that moves the frame it
// has put the window in is to tell the window with a sent one. A window manager that moves the frame without
// telling (openbox places a new window's frame after it has put the window in it) leaves Qt with the place the
// frame had at the moment Qt asked, on a busy machine the frame's first place at the screen's corner: the dialog
// then opens its lists, menus and tips there, and Qt maps the pointer's place into it wrongly. The keeping below
// listens to the frames (every window between a window of the program and the root) and, after one moved, tells
// Qt the window's true place as the window manager should have: a sent configure event, which Qt takes as it
// stands. It tells nothing while Qt's place is the true one, and a telling that a later word on the window's
// place overtook (the frame moved on, the window manager told the window, while the keeping asked where it lies)
// never reaches Qt: Qt never goes back to a place older than what it was told last. Each window's place is the
// one on the root of its own screen (a server may have several).
#include <cstdint>

// Starts the keeping (once per application; nothing without the xcb platform). Idempotent.
void KeepWindowPlacesKnown();

// How many times the program has told Qt the place of one of its windows since it started.
std::uint64_t WindowPlacesTold();

// A test seam: called with the window each time the keeping has asked the X server where one of the program's
// windows lies, before it reads the answer (null: none). A test lets a window manager act in that instant.
// Returns the one replaced.
using TPlaceAskedHook = void (*)(std::uint32_t window);
TPlaceAskedHook SetPlaceAskedHook(TPlaceAskedHook hook);
