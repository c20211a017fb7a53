/*
 * Turns one measurement file into the numbers and flags that the screening report prints.
 * ReadOtchetRecord reads the header fields and the seven layers with positioned reads, then hands
 * the layers to ComputeZoneStatistics and the finished record to SetPercentileFlags. That order
 * matters, since the flags compare the second layer's mean with a norm row chosen by age and
 * depend on the side. Zones come from two masks that are built on first use and then shared.
 * ReadOtchetData wraps the whole run and turns an EOSError into a message and false.
 */
#include "reports/screeningrecord.h"

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/recorddates.h"
#include "platform/codepage.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString OTCHET_DATA::Code() const
{
    // Read as the patients list reads a code.
    const QByteArray bytes = FieldText(PatientCode, int(sizeof PatientCode));
    // The cast to uchar matters where char is signed: a byte such as 0xB0 would be negative there
    // and pass as ASCII.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    return ascii ? QString::fromLatin1(bytes) : cp936::ToUnicode(bytes);
}

QString OTCHET_DATA::Name() const
{
    return cp936::ToUnicode(PatientName, int(sizeof PatientName));
}

namespace {
ZoneMask MakeSinusMask()
{
    ZoneMask m{};
    for (int r = 13; r <= 22; ++r)
        for (int c = 13; c <= 22; ++c)
            m[size_t(r)][size_t(c)] = 1;
    return m;
}

ZoneMask MakeCornerMask()
{
    ZoneMask m{};
    for (int r = 0; r < kLayerGrid; ++r) {
        // Row 33 gives h = 2 and so a = 8, the same as row 2: columns 0 to 8 and 27 to 35 are set.
        // From h = 11 on, a stays -1 and the row gets no corner cell.
        const int h = r < kLayerGrid / 2 ? r : kLayerGrid - 1 - r; // the mirror row of the top half
        int a = -1;
        if (h <= 1)
            a = 10;
        else if (h <= 3)
            a = 8;
        else if (h <= 5)
            a = 5;
        else if (h <= 8)
            a = 3;
        else if (h <= 10)
            a = 1;
        for (int c = 0; c <= a; ++c) {
            m[size_t(r)][size_t(c)] = 1;
            m[size_t(r)][size_t(kLayerGrid - 1 - c)] = 1;
        }
    }
    return m;
}
} // namespace

const ZoneMask &SinusZoneMask()
{
    static const ZoneMask mask = MakeSinusMask();
    return mask;
}

const ZoneMask &CornerMask()
{
    static const ZoneMask mask = MakeCornerMask();
    return mask;
}

// Both indexes must lie in 0 to kLayerGrid - 1; they are not checked. Nor is the disc, so callers
// test IsDiscCell first, as ZoneTable does.
int CellZone(int row, int column)
{
    if (SinusZoneMask()[size_t(row)][size_t(column)])
        return kZoneSinus;
    if (CornerMask()[size_t(row)][size_t(column)])
        return kZoneOutsideWithCorners;
    return kZoneOutsideSinus;
}

// Rows must stay in ascending order of FromAge, because AgeNormRowOf searches from the end and
// takes the first row that fits.
const std::array<AgeNormRow, 6> AgeConductivityNorms = {{
    {20, 0.18f, 0.44f},
    {30, 0.16f, 0.53f},
    {40, 0.22f, 0.63f},
    {50, 0.32f, 0.72f},
    {60, 0.43f, 0.78f},
    {70, 0.50f, 0.64f},
}};

const AgeNormRow &AgeNormRowOf(int age)
{
    // The index runs from 5 down to 1, leaving row 0 as the fallback. Age 45 fails 70, 60 and 50
    // and stops at the row from 40.
    for (size_t i = AgeConductivityNorms.size(); i-- > 1;)
        if (age >= AgeConductivityNorms[i].FromAge)
            return AgeConductivityNorms[i];
    return AgeConductivityNorms[0];
}

namespace {
// The zone of every display cell, -1 outside the disc.
struct ZoneTable {
    int8_t Zone[kLayerGrid][kLayerGrid];
    ZoneTable()
    {
        for (int r = 0; r < kLayerGrid; ++r)
            for (int c = 0; c < kLayerGrid; ++c)
                Zone[r][c] = IsDiscCell(r, c) ? int8_t(CellZone(r, c)) : int8_t(-1);
    }
};
} // namespace

void ComputeZoneStatistics(OTCHET_DATA &rec, const float *layers, double correction)
{
    static const ZoneTable table;
    // Ranges restart at Min 1 and Max 0, so a reused record keeps nothing old. Min therefore never
    // ends above 1 nor Max below 0, and a zone maximum of the second layer is never below 0.
    for (auto &z : rec.ZoneRange)
        z = OTCHET_DATA::Range{};
    rec.Layer2ZoneMax.fill(0.0f);
    for (int l = 0; l < kLayerCount; ++l) {
        const float *grid = layers + size_t(l) * kLayerCells;
        for (int r = 0; r < kLayerGrid; ++r)
            for (int c = 0; c < kLayerGrid; ++c) {
                const int z = table.Zone[r][c];
                if (z < 0)
                    continue;
                // Stored rows run opposite to the zone table's rows: table row 0 takes its values
                // from stored row 35. Without the flip, values would be counted in the zone of the
                // mirrored row.
                const float v = float(double(grid[(kLayerGrid - 1 - r) * kLayerGrid + c]) + correction);
                // Each disc cell counts twice, once for the whole disc (index 0) and once for its
                // own zone.
                for (int pair : {0, z}) {
                    OTCHET_DATA::Range &range = rec.ZoneRange[size_t(pair)];
                    if (v < range.Min)
                        range.Min = v;
                    if (v > range.Max)
                        range.Max = v;
                }
                if (l == 1)
                    for (int entry : {0, z})
                        if (v > rec.Layer2ZoneMax[size_t(entry)])
                            rec.Layer2ZoneMax[size_t(entry)] = v;
            }
    }
    // Zone 2 is zone 1 together with the corner cells gathered in pair 2.
    OTCHET_DATA::Range &withCorners = rec.ZoneRange[kZoneOutsideWithCorners];
    const OTCHET_DATA::Range &outside = rec.ZoneRange[kZoneOutsideSinus];
    if (outside.Max > withCorners.Max)
        withCorners.Max = outside.Max;
    if (outside.Min < withCorners.Min)
        withCorners.Min = outside.Min;
    if (rec.Layer2ZoneMax[kZoneOutsideSinus] > rec.Layer2ZoneMax[kZoneOutsideWithCorners])
        rec.Layer2ZoneMax[kZoneOutsideWithCorners] = rec.Layer2ZoneMax[kZoneOutsideSinus];
    // The second layer's mean and histogram over every disc cell, by the rules every window shares.
    const LayerStatistics s =
        ComputeLayerStatistics(layers + kLayerCells, CellRect{}, correction, HistogramRange::ClampToEnds);
    rec.Layer2Mean = s.Mean;
    rec.Layer2Histogram = s.Histogram;
}

void SetPercentileFlags(OTCHET_DATA &rec)
{
    const AgeNormRow &row = AgeNormRowOf(rec.Age);
    // Both comparisons are strict, so a mean equal to a bound sets no flag. At age 45 the bounds
    // are 0.22 and 0.63: a mean of 0.20 sets BelowP5, and 0.70 sets AboveP95.
    rec.BelowP5 = rec.Layer2Mean < row.P5 ? 1 : 0;
    rec.AboveP95 = rec.Layer2Mean > row.P95 ? 1 : 0;
    if (rec.Side == 0) {
        rec.BelowP5 = 0;
        rec.AboveP95 = 0;
    }
}

namespace {
// Reads up to n bytes at offset; the count read.
qint64 ReadUpTo(int fd, qint64 offset, void *into, qint64 n)
{
    // One pread may deliver less than asked, so the loop continues behind the bytes already read.
    // An interrupted call is repeated; end of file or another error ends the loop, and callers see
    // it only as a count below n.
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, static_cast<char *>(into) + done, size_t(n - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Closes the descriptor on every way out, including the exceptions ReadOtchetRecord throws. A copy
// would close the same descriptor twice.
struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

// Fills rec in place, so after an exception it holds a mixture of new and earlier values and must
// not be used.
void ReadOtchetRecord(OTCHET_DATA &rec, const QString &path, double correction)
{
    // 1. Presets.
    rec.Divergence = kNoDivergence;
    // Divergence and Focal are not computed from the file here; the presets keep a reused record
    // from carrying over those of another measurement.
    rec.Focal = 0;
    rec.Layer2Histogram.fill(0);
    // 2. Opened for reading only, and only a regular file (never a FIFO's writer waited for).
    RegularFileStatus status;
    const FileDescriptor file{OpenRegularFileDescriptor(AT_FDCWD, FileNameBytes(path).constData(), status)};
    if (file.fd < 0)
        RaiseOSErrorText(158, path);
    // The header at once; each field is there when the file reaches its end.
    uint8_t header[kIzmerHeaderSize];
    const qint64 have = ReadUpTo(file.fd, 0, header, kIzmerHeaderSize);
    // Checks a field against the bytes actually read before handing out its address, so a
    // truncated file raises the field's own text instead of yielding uninitialised bytes.
    auto need = [&](qint64 offset, qint64 size, int textId) {
        if (have < offset + size)
            RaiseOSErrorText(textId, path);
        return header + offset;
    };
    // 3. Name, birth fields and code (bytes 12 to 128).
    need(12, 117, 156);
    std::memcpy(rec.PatientName, header + 12, sizeof rec.PatientName);
    // The last byte is overwritten with NUL, so a field filled to its end loses that byte but
    // still ends inside the array.
    rec.PatientName[sizeof rec.PatientName - 1] = 0;
    std::memcpy(rec.PatientCode, header + 117, sizeof rec.PatientCode);
    rec.PatientCode[sizeof rec.PatientCode - 1] = 0;
    // 4. The measurement date.
    le_u32 stamp;
    std::memcpy(stamp.Bytes, need(385, 4, 156), 4);
    const SYSTEMTIME t = StampToSystemTime(stamp);
    rec.MeasurementYear = t.wYear;
    rec.MeasurementMonth = t.wMonth;
    rec.MeasurementDay = t.wDay;
    const QDate measured = RecordCalendarDate(t.wYear, t.wMonth, t.wDay);
    if (!measured.isValid())
        RaiseOSErrorText(2606, path);
    // 5. The birth date.
    const uint8_t month = *need(110, 1, 2604);
    le_u16 day;
    std::memcpy(day.Bytes, need(111, 2, 2603), 2);
    le_i32 year;
    std::memcpy(year.Bytes, need(113, 4, 2605), 4);
    rec.BirthMonth = month;
    rec.BirthDay = day.Get();
    rec.BirthYear = year.Get();
    // The date is formed from the low 16 bits of the year, while BirthYear keeps all 32.
    const QDate birth = RecordCalendarDate(int(uint16_t(year.Get())), month, day.Get());
    if (!birth.isValid())
        RaiseOSErrorText(2607, path);
    // 6. Completed years at the measurement.
    rec.Age = CompletedYears(birth, measured);
    // 7. Side and image type: a segment image belongs to no side.
    rec.Side = *need(302, 1, 2620);
    rec.Segment = *need(357, 1, 156);
    // Must come before SetPercentileFlags, which clears both flags when Side is 0.
    if (rec.Segment != 0)
        rec.Side = 0;
    // 8. The seven layers.
    std::array<le_f32, kLayerCount * kLayerCells> raw;
    if (ReadUpTo(file.fd, kLayerImagesFileOffset, raw.data(), qint64(sizeof raw)) != qint64(sizeof raw))
        RaiseOSErrorText(156, path);
    std::array<float, kLayerCount * kLayerCells> layers;
    for (size_t i = 0; i < raw.size(); ++i)
        layers[i] = raw[i].Get();
    // 9.-12.
    ComputeZoneStatistics(rec, layers.data(), correction);
    SetPercentileFlags(rec);
}

bool ReadOtchetData(OTCHET_DATA &rec, const QString &path)
{
    try {
        // Without loaded settings the correction is 0.0, leaving the layer values as stored. Only
        // EOSError is caught; other exceptions pass through to the caller.
        ReadOtchetRecord(rec, path, ProgramSettings ? ProgramSettings->ConductivityCorrection : 0.0);
        return true;
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        return false;
    }
}
