#pragma once
// One archived measurement as the screening report sees it: dates, age, patient, side and image type,
// the conductivity extremes per zone over all seven layers, the second layer's mean, zone maxima and
// histogram, the age-percentile flags and the left/right divergence. Filled from a measurement file at
// its fixed offsets; the file is never written.
#include <QString>
#include <array>
#include <cstdint>

#include "measurement/layerhistogram.h"

// Zone codes: the index of ZoneRange and Layer2ZoneMax and the localisation of the report criteria.
enum Localisation : int {
    kZoneDisc = 0,             // every disc cell
    kZoneOutsideSinus = 1,     // outside the lacteal sinus zone, corner cells left out
    kZoneOutsideWithCorners = 2, // outside the lacteal sinus zone with the corner cells
    kZoneSinus = 3,            // inside the lacteal sinus zone
};
inline constexpr int kZoneCount = 4;
inline constexpr float kNoDivergence = 999.0f;

struct OTCHET_DATA {
    int32_t MeasurementYear = 0;
    int32_t MeasurementMonth = 0;
    int32_t MeasurementDay = 0;
    int32_t Age = 0;
    int32_t BirthYear = 0;
    int32_t BirthMonth = 0;
    int32_t BirthDay = 0;
    char PatientCode[12] = {}; // NUL-terminated as in the file, not cut at its '.'
    char PatientName[98] = {}; // NUL-terminated, code page 936
    uint8_t Side = 0;          // 1 left, 2 right, 0 for a segment image
    uint8_t Segment = 0;       // 0 frontal image, 1 upper, 2 external, 3 lower, 4 internal segment
    struct Range {
        float Min = 1.0f;
        float Max = 0.0f;
    };
    std::array<Range, kZoneCount> ZoneRange{};
    float Layer2Mean = 0.0f;
    std::array<float, kZoneCount> Layer2ZoneMax{};
    uint8_t AboveP95 = 0;
    uint8_t BelowP5 = 0;
    LayerHistogram Layer2Histogram{};
    float Divergence = kNoDivergence; // a fraction 0..1; kNoDivergence when unpaired
    uint8_t Focal = 0;

    QString Code() const; // the code as text
    QString Name() const; // the name from code page 936
};

// 36 x 36 byte masks (1 = member), symmetric top to bottom.
using ZoneMask = std::array<std::array<uint8_t, kLayerGrid>, kLayerGrid>;
const ZoneMask &SinusZoneMask(); // rows and columns 13 to 22
const ZoneMask &CornerMask();    // the four corners, 16 of their cells inside the disc
// The zone of a disc cell: kZoneSinus, kZoneOutsideWithCorners for a corner cell, else kZoneOutsideSinus.
int CellZone(int row, int column);

// The percentiles of the second layer's mean by age.
struct AgeNormRow {
    int FromAge;
    float P5;
    float P95;
};
extern const std::array<AgeNormRow, 6> AgeConductivityNorms;
// The row of an age: ages below 20 (and negative ones) take the first row, 70 and over the last.
const AgeNormRow &AgeNormRowOf(int age);

// The zone statistics of the seven layers (layer after layer, stored row after row), each value plus
// correction (formed in double, stored as float32): ZoneRange, Layer2Mean, Layer2ZoneMax, Layer2Histogram.
void ComputeZoneStatistics(OTCHET_DATA &rec, const float *layers, double correction);
// AboveP95 and BelowP5 from Layer2Mean and Age; both 0 for Side 0.
void SetPercentileFlags(OTCHET_DATA &rec);

// Fills rec from the measurement file at path. Throws EOSError with the user's text (158 opening, 156,
// 2603-2605, 2620 reading, 2606 and 2607 for dates that are none), formatted with the path.
void ReadOtchetRecord(OTCHET_DATA &rec, const QString &path, double correction);
// The same with the settings' correction; a failure is shown in the message box and gives false.
bool ReadOtchetData(OTCHET_DATA &rec, const QString &path);
