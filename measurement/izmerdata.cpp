/*
 * Translates between the packed bytes of a measurement record and ordinary floats, texts and
 * dates. The preview and layer accessors all pass through one pair of float converters, which work
 * from a start address and a count. Identity, magic and text fields are copied as raw bytes at
 * fixed offsets. Stamps are plain second counts, and the current one comes from a replaceable
 * clock held in a function-level static that has no lock.
 */
#include "measurement/izmerdata.h"

#include "platform/codepage.h"

namespace {

// The value is put together from single bytes, so neither host byte order nor alignment matters:
// 00 00 80 3F becomes 0x3F800000, which is 1.0.
void GetFloats(const uint8_t *bytes, float *out, int count)
{
    for (int i = 0; i < count; ++i, bytes += 4) {
        const uint32_t bits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                              uint32_t(bytes[3]) << 24;
        out[i] = std::bit_cast<float>(bits);
    }
}

void SetFloats(uint8_t *bytes, const float *in, int count)
{
    for (int i = 0; i < count; ++i, bytes += 4) {
        const uint32_t bits = std::bit_cast<uint32_t>(in[i]);
        bytes[0] = uint8_t(bits);
        bytes[1] = uint8_t(bits >> 8);
        bytes[2] = uint8_t(bits >> 16);
        bytes[3] = uint8_t(bits >> 24);
    }
}

// Layers lie back to back, 5,184 bytes each, so the address of layer 0 also serves for reading or
// writing all seven in one run. The layer index is not checked.
uint8_t *LayerBytes(IZMER_DATA &data, int layer) { return data.LayerImages[layer][0][0].Bytes; }
const uint8_t *LayerBytes(const IZMER_DATA &data, int layer) { return data.LayerImages[layer][0][0].Bytes; }

} // namespace

void IZMER_DATA::GetPreview(float out[kLayerCells]) const { GetFloats(PreviewImage, out, kLayerCells); }
void IZMER_DATA::SetPreview(const float in[kLayerCells]) { SetFloats(PreviewImage, in, kLayerCells); }

void IZMER_DATA::GetLayer(int layer, float out[kLayerCells]) const
{
    GetFloats(LayerBytes(*this, layer), out, kLayerCells);
}

void IZMER_DATA::SetLayer(int layer, const float in[kLayerCells]) { SetFloats(LayerBytes(*this, layer), in, kLayerCells); }

void IZMER_DATA::GetLayers(float out[kLayerCount * kLayerCells]) const
{
    GetFloats(LayerBytes(*this, 0), out, kLayerCount * kLayerCells);
}

void IZMER_DATA::SetLayers(const float in[kLayerCount * kLayerCells])
{
    SetFloats(LayerBytes(*this, 0), in, kLayerCount * kLayerCells);
}

void PATIENT_KEY::FromHeader(const IZMER_HEADER &header)
{
    const auto *h = reinterpret_cast<const uint8_t *>(&header);
    auto *k = reinterpret_cast<uint8_t *>(this);
    // Three runs skip what is not identity: header bytes 12 to 128, 129 to 256 and 385 to 388.
    // Their lengths 117 + 128 + 4 fill the 249 bytes of the key exactly.
    std::memcpy(k, h + 12, 117);
    std::memcpy(k + 117, h + 129, 128);
    std::memcpy(k + 245, h + 385, 4);
}

bool HasIzmerMagic(const IZMER_HEADER &header) { return std::memcmp(header.Magic, kIzmerMagic, sizeof kIzmerMagic) == 0; }

void SetIzmerMagic(IZMER_HEADER &header) { std::memcpy(header.Magic, kIzmerMagic, sizeof kIzmerMagic); }

QByteArray FieldText(const char *field, int size)
{
    int n = 0;
    while (n < size && field[n] != 0)
        ++n;
    return QByteArray(field, n);
}

void SetFieldText(char *field, int size, const QByteArray &bytes)
{
    if (size <= 0)
        return;
    // A text stops at its first zero byte.
    const int len = int(qstrnlen(bytes.constData(), size_t(bytes.size())));
    const QByteArray cut = cp936::Cut(bytes.left(len), size - 1);
    // Clearing the whole field first supplies the terminating zero and leaves no remains of a
    // longer earlier text.
    std::memset(field, 0, size_t(size));
    std::memcpy(field, cut.constData(), size_t(cut.size()));
}

SYSTEMTIME StampToSystemTime(uint32_t stamp)
{
    // Stamp 90061 is one day and 3661 seconds, which gives 1970-01-02 01:01:01.
    const QDate date = QDate(1970, 1, 1).addDays(qint64(stamp / 86400));
    const uint32_t secs = stamp % 86400;
    SYSTEMTIME t{};
    t.wYear = uint16_t(date.year());
    t.wMonth = uint16_t(date.month());
    t.wDay = uint16_t(date.day());
    t.wDayOfWeek = uint16_t(date.dayOfWeek() % 7); // Qt: Monday 1 .. Sunday 7
    t.wHour = uint16_t(secs / 3600);
    t.wMinute = uint16_t(secs / 60 % 60);
    t.wSecond = uint16_t(secs % 60);
    t.wMilliseconds = 0;
    return t;
}

uint32_t StampFromWallClock(const QDate &date, const QTime &time)
{
    if (!date.isValid())
        return 0;
    // An invalid time counts as midnight, and milliseconds are dropped.
    const int64_t days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    const int64_t secs = days * 86400 + (time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0);
    return secs < 0 ? 0u : uint32_t(uint64_t(secs));
}

namespace {
std::function<uint32_t()> &StampClock()
{
    static std::function<uint32_t()> clock;
    return clock;
}
} // namespace

std::function<uint32_t()> SetStampClock(std::function<uint32_t()> clock)
{
    // After the swap the parameter holds the former clock, which is handed back so that a caller
    // can restore it.
    std::swap(StampClock(), clock);
    return clock;
}

uint32_t NowStamp()
{
    if (const std::function<uint32_t()> &clock = StampClock())
        return clock();
    // The wall clock as the user sees it; only its fields are used, so no zone rule enters the count.
    const QDateTime now = QDateTime::currentDateTime();
    return StampFromWallClock(now.date(), now.time());
}
