#pragma once
// The limits of the report's logo picture, wherever it comes from (a picture file chosen in the settings,
// the JPEG a protocol stores); the picture itself is platform/logopicture.h.
#include <QtGlobal>

// The largest logo picture (width x height, 8 megapixels): one that declares more is refused from its
// header when read from a protocol, and scaled down to fit when taken from a picture file.
inline constexpr qint64 kLogoMaxPixels = 8LL * 1024 * 1024;
// The largest logo JPEG stored: its base64 (12 MiB) leaves a protocol room for its fields within the 16 MiB
// a protocol file may have. A larger JPEG taken from a picture file is encoded again, scaled down as needed.
inline constexpr qint64 kLogoMaxJpegBytes = 9LL * 1024 * 1024;
// The largest picture file read for a logo.
inline constexpr qint64 kLogoMaxFileBytes = 16LL * 1024 * 1024;
