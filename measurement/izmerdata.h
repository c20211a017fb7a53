#pragma once
// The measurement record IZMER_DATA (42,186 bytes) with its header IZMER_HEADER (390 bytes), the patient
// identity PATIENT_KEY (249 bytes) and the measurement time stamp.
//
// The record is written into the measurement file byte for byte, so its layout is a file format shared with
// other programs: every field sits at a fixed offset, many at odd offsets, and every number is little-endian.
// The structures below are therefore plain byte layouts (alignment 1, no padding): texts are char arrays,
// numbers are LittleEndian<T> fields that read and write their bytes explicitly. A field converts to its value
// and takes assignments:
//     data.Header.BirthDay = 12;  int day = data.Header.BirthDay;  float v = data.LayerImages[2][35][0];
// Where an overload set makes the conversion ambiguous (QString::arg, printf), call .Get().
// Layer grids and the preview are also available as float arrays for renderers (GetLayer, GetPreview ...).
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstring>
#include <type_traits>

// A number of type T stored as sizeof(T) little-endian bytes at any offset.
template <typename T>
struct LittleEndian {
    static_assert(std::is_arithmetic_v<T>, "LittleEndian holds numbers only");
    using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                 std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

    uint8_t Bytes[sizeof(T)];

    T Get() const
    {
        Bits bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits = Bits(bits | Bits(Bits(Bytes[i]) << (8 * i)));
        return std::bit_cast<T>(bits);
    }
    void Set(T value)
    {
        const Bits bits = std::bit_cast<Bits>(value);
        for (size_t i = 0; i < sizeof(T); ++i)
            Bytes[i] = uint8_t(bits >> (8 * i));
    }
    operator T() const { return Get(); }
    LittleEndian &operator=(T value)
    {
        Set(value);
        return *this;
    }
};

using le_u16 = LittleEndian<uint16_t>;
using le_i32 = LittleEndian<int32_t>;
using le_u32 = LittleEndian<uint32_t>;
using le_f32 = LittleEndian<float>;

inline constexpr int kIzmerHeaderSize = 390;
inline constexpr int kIzmerBodySize = 41796;
inline constexpr int kIzmerDataSize = kIzmerHeaderSize + kIzmerBodySize; // 42,186
inline constexpr int kLayerCount = 7;
inline constexpr int kLayerSide = 36;
inline constexpr int kLayerCells = kLayerSide * kLayerSide; // 1,296 values of one layer grid
inline constexpr int kFlagSide = 18;
// The magic of the record, 11 characters and the terminating zero.
inline constexpr char kIzmerMagic[12] = "ZIRUDO v2.0";

struct IZMER_HEADER {
    char Magic[12];             //   0 "ZIRUDO v2.0" and its zero
    char PatientName[98];       //  12 code page 936, zero-terminated
    uint8_t BirthMonth;         // 110 1 to 12
    le_u16 BirthDay;            // 111
    le_i32 BirthYear;           // 113 (its low 16 bits serve as the year of a date)
    char PatientCode[12];       // 117 zero-terminated, system code page
    char Comment[128];          // 129 code page 936, zero-terminated
    le_i32 Phase1;              // 257 1 when examined in the first phase of the cycle
    le_i32 Phase1Days;          // 261
    le_i32 Phase2;              // 265
    le_i32 Phase2Days;          // 269
    le_i32 Postmenopause;       // 273
    le_i32 PostmenopauseYears;  // 277
    le_i32 Pregnancy;           // 281
    le_i32 PregnancyWeeks;      // 285
    le_i32 Lactation;           // 289
    le_i32 LactationDays;       // 293
    le_i32 LactationMonths;     // 297
    uint8_t Position;           // 301 1 standing, 2 lying, 0 not given
    uint8_t Side;               // 302 1 left breast, 2 right breast, 0 not given
    uint8_t Shift;              // 303 expert finding: 0 none, 1 left, 2 right
    uint8_t Asymmetry;          // 304 expert finding: 0 none, 1 left, 2 right
    uint8_t Modality;           // 305 expert finding: 0 none, 1 uni-, 2 bi-, 3 multimodal
    le_f32 FindingMean;         // 306
    le_f32 FindingRMSD;         // 310
    le_f32 FindingMax;          // 314
    le_f32 FindingMin;          // 318
    le_f32 FocusPresent;        // 322 1.0 when a focus was found, else 0.0
    le_f32 FocusMin;            // 326
    le_f32 FocusMax;            // 330
    le_f32 FocusMean;           // 334
    le_f32 FindingExtremum;     // 338
    le_f32 FindingDx;           // 342
    le_f32 FindingDifference;   // 346
    le_u16 Births;              // 350 1 when the patient has given birth
    uint8_t FindingLayer;       // 352
    le_i32 LastMensesDate;      // 353 whole days of the date serial (day 0 = 1899-12-30)
    uint8_t Segment;            // 357 1 upper, 2 external, 3 lower, 4 internal, 0 not given
    uint8_t Periods;            // 358 generator periods
    uint8_t Frequency;          // 359 generator frequency
    uint8_t Current;            // 360 generator current
    uint8_t Reserved[24];       // 361 zero
    le_u32 MeasurementStamp;    // 385 identity and local time of the measurement
    uint8_t DataPresent;        // 389 1 once the reconstruction has filled the body
};

struct IZMER_DATA {
    IZMER_HEADER Header;                                   //     0
    // 36 x 36 float32 row after row; files of an older kind hold 72 x 72 bytes (0 to 255) here instead.
    uint8_t PreviewImage[kLayerCells * 4];                 //   390
    // 18 x 18 bytes on the electrode grid: 1 where the library flagged the cell 0 or more, 0 where negative.
    uint8_t ElectrodeFlags[kFlagSide][kFlagSide];          // 5,574
    // 7 layers x 36 rows x 36 columns of float32; stored row 0 is the bottom row of the displayed image.
    le_f32 LayerImages[kLayerCount][kLayerSide][kLayerSide]; // 5,898

    void Clear() { std::memset(static_cast<void *>(this), 0, sizeof *this); }

    // The preview as 36 x 36 float32 values (row after row).
    void GetPreview(float out[kLayerCells]) const;
    void SetPreview(const float in[kLayerCells]);
    // One layer grid (layer 0 to 6) as 1,296 float32 values, row after row as stored.
    void GetLayer(int layer, float out[kLayerCells]) const;
    void SetLayer(int layer, const float in[kLayerCells]);
    // All seven layers, layer after layer.
    void GetLayers(float out[kLayerCount * kLayerCells]) const;
    void SetLayers(const float in[kLayerCount * kLayerCells]);
    // The flags as 324 bytes, row after row.
    const uint8_t *Flags() const { return &ElectrodeFlags[0][0]; }

    // The record as the 42,186 bytes that go into the file.
    const uint8_t *Bytes() const { return reinterpret_cast<const uint8_t *>(this); }
    uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(this); }
};

// The patient identity of a measurement file: a byte copy of header bytes 12 to 256 and 385 to 388.
struct PATIENT_KEY {
    char PatientName[98];      //   0 (file 12)
    uint8_t BirthMonth;        //  98 (file 110)
    le_u16 BirthDay;           //  99 (file 111)
    le_i32 BirthYear;          // 101 (file 113)
    char PatientCode[12];      // 105 (file 117)
    char Comment[128];         // 117 (file 129)
    le_u32 MeasurementStamp;   // 245 (file 385)

    // Fills the key from a record's header (the same bytes a file holds).
    void FromHeader(const IZMER_HEADER &header);
};

static_assert(std::is_standard_layout_v<IZMER_DATA> && std::is_trivially_copyable_v<IZMER_DATA>);
static_assert(alignof(IZMER_DATA) == 1 && alignof(PATIENT_KEY) == 1);
static_assert(sizeof(IZMER_HEADER) == 390);
static_assert(sizeof(IZMER_DATA) == 42186);
static_assert(sizeof(PATIENT_KEY) == 249);
static_assert(offsetof(IZMER_HEADER, BirthMonth) == 110 && offsetof(IZMER_HEADER, BirthDay) == 111 &&
              offsetof(IZMER_HEADER, BirthYear) == 113 && offsetof(IZMER_HEADER, PatientCode) == 117 &&
              offsetof(IZMER_HEADER, Comment) == 129 && offsetof(IZMER_HEADER, Phase1) == 257 &&
              offsetof(IZMER_HEADER, LactationMonths) == 297 && offsetof(IZMER_HEADER, Position) == 301 &&
              offsetof(IZMER_HEADER, Modality) == 305 && offsetof(IZMER_HEADER, FindingMean) == 306 &&
              offsetof(IZMER_HEADER, FindingDifference) == 346 && offsetof(IZMER_HEADER, Births) == 350 &&
              offsetof(IZMER_HEADER, FindingLayer) == 352 && offsetof(IZMER_HEADER, LastMensesDate) == 353 &&
              offsetof(IZMER_HEADER, Segment) == 357 && offsetof(IZMER_HEADER, Current) == 360 &&
              offsetof(IZMER_HEADER, Reserved) == 361 && offsetof(IZMER_HEADER, MeasurementStamp) == 385 &&
              offsetof(IZMER_HEADER, DataPresent) == 389);
static_assert(offsetof(IZMER_DATA, PreviewImage) == 390 && offsetof(IZMER_DATA, ElectrodeFlags) == 5574 &&
              offsetof(IZMER_DATA, LayerImages) == 5898);
static_assert(offsetof(PATIENT_KEY, BirthMonth) == 98 && offsetof(PATIENT_KEY, BirthDay) == 99 &&
              offsetof(PATIENT_KEY, BirthYear) == 101 && offsetof(PATIENT_KEY, PatientCode) == 105 &&
              offsetof(PATIENT_KEY, Comment) == 117 && offsetof(PATIENT_KEY, MeasurementStamp) == 245);

// True when the magic, as a zero-terminated text, is "ZIRUDO v2.0".
bool HasIzmerMagic(const IZMER_HEADER &header);
// Writes "ZIRUDO v2.0" and its zero into the magic.
void SetIzmerMagic(IZMER_HEADER &header);

// The bytes of a zero-terminated text field, up to its zero and never beyond the field.
QByteArray FieldText(const char *field, int size);
template <size_t N>
QByteArray FieldText(const char (&field)[N]) { return FieldText(field, int(N)); }
// Stores bytes in a text field: at most size - 1 bytes (not splitting a code page 936 character), then zeros.
void SetFieldText(char *field, int size, const QByteArray &bytes);
template <size_t N>
void SetFieldText(char (&field)[N], const QByteArray &bytes) { SetFieldText(field, int(N), bytes); }

// The measurement time stamp: seconds since 1970-01-01 00:00:00 of the local wall clock (no time zone,
// no daylight-saving shift). Its decimal text names the measurement file.

// A calendar time as the stamp functions give it (field names of the classic system time record;
// DayOfWeek 0 = Sunday).
struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
    QDate Date() const { return QDate(wYear, wMonth, wDay); }
    QTime Time() const { return QTime(wHour, wMinute, wSecond, wMilliseconds); }
};

// The calendar time of a stamp: 1970-01-01 00:00:00 plus the stamp's seconds, by calendar arithmetic.
SYSTEMTIME StampToSystemTime(uint32_t stamp);
// The stamp of a wall-clock date and time (the date and time fields as they stand; no zone conversion).
// Times before 1970 give 0; the count is kept to its low 32 bits.
uint32_t StampFromWallClock(const QDate &date, const QTime &time);
// The current local wall-clock time as a stamp.
uint32_t NowStamp();
// For tests: the clock NowStamp reads from now on (empty: the wall clock again); returns the one replaced.
std::function<uint32_t()> SetStampClock(std::function<uint32_t()> clock);
