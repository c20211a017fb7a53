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
// stands. It tells nothing while Qt's place is the true one.
#include <cstdint>

// Starts the keeping (once per application; nothing without the xcb platform). Idempotent.
void KeepWindowPlacesKnown();

// How many times the program has told Qt the place of one of its windows since it started.
std::uint64_t WindowPlacesTold();
