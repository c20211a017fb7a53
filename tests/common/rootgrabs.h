#pragma once
// Pictures of the whole X screen (the root window) taken by a thread of the test over its own X connection,
// at set times after Start(): they show what the screen holds while the program's GUI thread is busy and
// cannot be asked. Only for a test that has the X screen to itself (the input tests run alone).
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// The root window's picture now, over a connection of its own (null when there is no X screen).
inline QImage GrabRootWindow(xcb_connection_t *c)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return {};
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    xcb_get_image_reply_t *r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
    if (!r)
        return {};
    QImage image;
    // Depth 24 in 32 bits a pixel, little-endian: the layout of Format_RGB32.
    if (xcb_get_image_data_length(r) >= w * h * 4) {
        image = QImage(w, h, QImage::Format_RGB32);
        const uint8_t *data = xcb_get_image_data(r);
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), data + size_t(y) * size_t(w) * 4, size_t(w) * 4);
    }
    std::free(r);
    return image;
}

inline QImage GrabRootWindow()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QImage image = xcb_connection_has_error(c) ? QImage() : GrabRootWindow(c);
    xcb_disconnect(c);
    return image;
}

class TimedRootGrabs {
public:
    explicit TimedRootGrabs(std::vector<int> afterMs) : After(std::move(afterMs)), Pictures(After.size()) {}
    ~TimedRootGrabs() { Wait(); }
    TimedRootGrabs(const TimedRootGrabs &) = delete;
    TimedRootGrabs &operator=(const TimedRootGrabs &) = delete;

    // The clock starts now; the pictures are taken at the given times after it.
    void Start()
    {
        const auto start = std::chrono::steady_clock::now();
        Thread = std::thread([this, start] {
            xcb_connection_t *c = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(c))
                for (size_t i = 0; i < After.size(); ++i) {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(After[i]));
                    Pictures[i] = GrabRootWindow(c);
                }
            xcb_disconnect(c);
        });
    }
    // Waits for the last picture; the pictures in the order of the times.
    const std::vector<QImage> &Wait()
    {
        if (Thread.joinable())
            Thread.join();
        return Pictures;
    }

private:
    std::vector<int> After;
    std::vector<QImage> Pictures;
    std::thread Thread;
};

// Of the pixels where the dialog's picture differs from what was on the screen before it opened, the share
// that still shows the dialog in `now` (area: the dialog's place on the screen; pixels in `besides`, such as
// a progress sign drawn since, are left out). 0 when the dialog is gone.
inline double DialogPixelsLeft(const QImage &before, const QImage &dialog, const QImage &now, const QRect &area,
                               const QRegion &besides = {})
{
    qint64 own = 0, left = 0;
    const QRect a = area.intersected(before.rect()).intersected(dialog.rect()).intersected(now.rect());
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const auto *b = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *d = reinterpret_cast<const QRgb *>(dialog.constScanLine(y));
        const auto *n = reinterpret_cast<const QRgb *>(now.constScanLine(y));
        for (int x = a.left(); x <= a.right(); ++x) {
            if ((b[x] & 0xFFFFFF) == (d[x] & 0xFFFFFF) || besides.contains(QPoint(x, y)))
                continue;
            ++own;
            left += (n[x] & 0xFFFFFF) == (d[x] & 0xFFFFFF);
        }
    }
    return own ? double(left) / double(own) : 0.0;
}

// The pixels that differ between two pictures of the screen.
inline qint64 ChangedPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    qint64 n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            n += (p[x] & 0xFFFFFF) != (q[x] & 0xFFFFFF);
    }
    return n;
}

// The share of the window's drawn pixels (those that are not black: its frame, texts, lists and buttons) that
// the X server shows at the window's place: 0 for a window left black or covered by another window, 1 for one
// that is all on the screen. part: only that rectangle of the window (its own coordinates), such as a control
// as the window draws it over its background. tolerance: how far (in each colour) a screen pixel may be from the
// window's own and count as the same (a gradient background is drawn a step apart where it is drawn in parts).
inline double DrawnOnScreen(QWidget *window, QRect part = {}, int tolerance = 0)
{
    if (part.isNull())
        part = window->rect();
    const QImage own = window->grab(part).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = GrabRootWindow();
    const QRect place(window->mapToGlobal(part.topLeft()), own.size());
    if (own.isNull() || screen.isNull() || !screen.rect().contains(place))
        return 0.0;
    qint64 drawn = 0, same = 0;
    for (int y = 0; y < own.height(); ++y) {
        const auto *o = reinterpret_cast<const QRgb *>(own.constScanLine(y));
        const auto *s = reinterpret_cast<const QRgb *>(screen.constScanLine(place.top() + y)) + place.left();
        for (int x = 0; x < own.width(); ++x) {
            if ((o[x] & 0xFFFFFF) == 0)
                continue;
            ++drawn;
            same += std::abs(qRed(o[x]) - qRed(s[x])) <= tolerance &&
                    std::abs(qGreen(o[x]) - qGreen(s[x])) <= tolerance &&
                    std::abs(qBlue(o[x]) - qBlue(s[x])) <= tolerance;
        }
    }
    return drawn ? double(same) / double(drawn) : 0.0;
}
