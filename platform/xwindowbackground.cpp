#include "platform/xwindowbackground.h"

#include "platform/xconnection.h"

#include <algorithm>
#include <cstdlib>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_XBACKGROUND_XCB 1
#endif

bool SetXWindowBackground(std::uint32_t window, const QImage &picture)
{
#ifdef ZIRA_XBACKGROUND_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !window)
        return false;
    if (picture.isNull()) {
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &none);
        xcb_flush(c);
        return true;
    }
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return false;
    const std::uint8_t depth = geometry->depth;
    std::free(geometry);
    if (depth != 24 && depth != 32)
        return false;
    // The picture's rows are sent as they lie in memory: 32-bit words, 0xAARRGGBB, the low byte first.
    const xcb_setup_t *setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool words = false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            words = f.data->bits_per_pixel == 32;
    if (!words)
        return false;
    // Opaque: a window of 32 bits takes the top byte as its alpha.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int w = std::min(image.width(), 32767), h = std::min(image.height(), 32767);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, pixmap, window, std::uint16_t(w), std::uint16_t(h));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // In pieces of rows that fit a request (the server's largest, in 4-byte units; a margin for the header).
    const std::size_t largest = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    const std::size_t rowBytes = std::size_t(w) * 4;
    const int rowsEach = int(std::clamp<std::size_t>(largest / rowBytes, 1, std::size_t(h)));
    for (int y = 0; y < h; y += rowsEach) {
        const int rows = std::min(rowsEach, h - y);
        // Each row sent whole: a scan line of a 32-bit picture has no padding (its width in words).
        QImage piece = image.copy(0, y, w, rows);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(w), std::uint16_t(rows), 0,
                      std::int16_t(y), 0, depth, std::uint32_t(rowBytes * std::size_t(rows)), piece.constBits());
    }
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pixmap);
    // The window keeps the pixmap as long as it needs it.
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    return true;
#else
    Q_UNUSED(window)
    Q_UNUSED(picture)
    return false;
#endif
}
