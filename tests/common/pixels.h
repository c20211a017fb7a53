#pragma once
// Pixels of pictures in tests: a pixel's colour without alpha, and how many pixels of a colour an area holds.
#include <QImage>
#include <QRect>

#include <cstdint>

inline uint32_t At(const QImage &image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// The pixels of `colour` in `area` (the whole picture when it is null).
inline int CountColour(const QImage &image, uint32_t colour, QRect area = {})
{
    if (area.isNull())
        area = image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += At(image, x, y) == colour;
    return n;
}
