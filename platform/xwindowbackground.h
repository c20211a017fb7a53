#pragma once
// The background the X server paints a window of the program with where the program has not drawn it yet: by
// default (Qt's) none, so that a window just mapped shows what lay beneath it until its first picture is on the
// screen, which for a window Qt composes with OpenGL takes a while after the map. Without an X connection
// nothing is done.
#include <QImage>
#include <cstdint>

// The window's background becomes the picture (at its top left; the window's size in device pixels): the X
// server shows it at the map and at every exposure until the program draws. A null picture gives the window
// no background again. False when it could not be set (no connection, a window of another depth than 24 or
// 32 bits, a server whose pixels are not 32-bit words with the low byte first).
bool SetXWindowBackground(std::uint32_t window, const QImage &picture);
