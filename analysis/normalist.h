#pragma once
// The norm base: the conditions of a measurement (COMPARE_NORMA_DATA), the list of norm-base measurement
// files whose conditions match a reference under six filter flags (TNormaList), and what is computed over
// the layers of such a list: the comparison of a band's cells with the norm and the norm's statistics of
// whole layers. Computations only: the band and the windows show their results.
#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/layerhistogram.h"
#include "measurement/normcomparison.h"

struct IZMER_DATA;

// The conditions under which a measurement was taken. Fields stay 0 until set; Valid is cleared when the
// key could not be built whole (its message was shown), AgeKnown is set once both dates were valid.
struct COMPARE_NORMA_DATA {
    uint32_t Season = 0; // 0 winter (Dec-Feb), 1 spring, 2 summer, 3 autumn
    int32_t Age = 0;     // completed years at the measurement; negative when born after it
    uint8_t Childbirths = 0;
    // The physiological period: compared as one group.
    uint8_t Phase1 = 0, Phase2 = 0, Postmenopause = 0, Lactation = 0, Pregnancy = 0;
    uint8_t Position = 0; // as stored: 1 standing, 2 lying
    uint8_t Side = 0;     // as stored: 1 left, 2 right
    bool Valid = true;
    bool AgeKnown = false;

    COMPARE_NORMA_DATA() = default;
    // From a measurement file (relative to the folder handle dirFd when given, else the path itself). A file
    // that cannot be read whole, or holds no measurement, shows one message with the path; the key is then
    // not Valid.
    explicit COMPARE_NORMA_DATA(const QString &path);
    COMPARE_NORMA_DATA(int dirFd, const char *name, const QString &path);
    // From a measurement record. A measurement or birth date that is no date shows 2639 or 2640 with the
    // patient code; the other fields are still derived, the age stays unknown.
    explicit COMPARE_NORMA_DATA(const IZMER_DATA &record);
};

// Season of a month 1..12.
uint32_t SeasonOfMonth(int month);
// The age decade of a key: Age div 10, none when the age is unknown or negative.
std::optional<int> AgeDecade(const COMPARE_NORMA_DATA &key);

// Filter flags in this order: season, age, childbirths, period, position, side.
enum NormFilterIndex { nfSeason, nfAge, nfChildbirths, nfPeriod, nfPosition, nfSide };
using NormFilter = std::array<bool, 6>;

// A key matches the reference under the filters: every filter that is on finds its field(s) equal (the age
// by its decade, which both must have).
bool NormKeyMatches(const COMPARE_NORMA_DATA &reference, const COMPARE_NORMA_DATA &key, const NormFilter &filters);

// Bit of the main window's start-up flags: the missing norm base was already reported at start.
inline constexpr unsigned kStartFlagNormBaseMissing = 0x02;

class TNormaList {
public:
    // Reference key from the record; the season filter off, the other five = allFilters; empty list.
    TNormaList(const IZMER_DATA &record, bool allFilters);
    virtual ~TNormaList();
    TNormaList(const TNormaList &) = delete;
    TNormaList &operator=(const TNormaList &) = delete;

    // Replaces the list by the "*.tdb" files of the folder (any letter case, in name order) whose keys
    // match the reference under Filters; TotalFiles counts every such file. A missing folder shows text 133
    // (unless startFlags holds kStartFlagNormBaseMissing) and leaves the list as it was.
    void ScanFolder(const QString &folder, unsigned startFlags);
    void ScanFolder(const QString &folder);
    // Empties the list; TotalFiles 0.
    void ClearEntries();
    // Makes the list these files as they stand, without reading their keys (a paired list built elsewhere).
    void AssignFiles(const QStringList &paths);

    int Count() const { return int(Paths.size()); }
    const QString &Path(int i) const { return Paths.at(i); }
    const COMPARE_NORMA_DATA &Key(int i) const { return Keys.at(size_t(i)); }
    const QStringList &Files() const { return Paths; }

    QString Folder;
    std::unique_ptr<COMPARE_NORMA_DATA> ReferenceKey;
    NormFilter Filters{};
    int TotalFiles = 0;

private:
    QStringList Paths;
    std::vector<COMPARE_NORMA_DATA> Keys;
};

// The seven layers of a norm file (36 x 36 float32 each, as stored) after its magic is checked. Throws
// EOSError 158 (cannot be opened, no regular file), 2634 (no measurement file), 156 (too short, or a value
// that is no finite number).
void ReadNormLayers(const QString &path, float *layers);

// The computations below keep every norm file's layers in memory and read a file again only when its
// path, size, modification time or inode changed. A file that fails is left out; its message (as a norm
// file's key that cannot be read) is given once per command while the file stays as it is:
// BeginNormCommand starts the next command (each command of the main window, the norm selection); until
// then a repeated computation (a tick of the norm form, a press on a histogram picture) is silent about it.
void BeginNormCommand();
// How many times a norm file's layers were read from disk (for tests).
quint64 NormLayerFileReads();

// Reads every file once, its seven layers for both passes (values as stored, no correction); a file that
// fails is left out and its message appended to `errors` in list order, or, without `errors`, shown once
// the computation is over. Float32 sums; R.M.S.D. with divisor N - 1 (0 when N <= 1); with N = 0 mean 0,
// minimum 1, maximum 0.
NormComparison CompareCellsWithNorm(const QStringList &files, const CellRect &cells, QStringList *errors = nullptr);

// The norm's statistics of whole layers over a list of files: per file and layer the mean of its 1,024 disc
// cells, then per layer over the files read: minimum (from 1), maximum (from 0), mean, R.M.S.D. (divisor N)
// and the extremum of the means' 101-bin histogram (bin x 0.01, 0 when none).
struct NormLayerStatistics {
    int FilesRead = 0;
    std::array<double, 7> Min{}, Max{}, Mean{}, RMSD{}, Extremum{};
};
NormLayerStatistics ComputeNormLayerStatistics(const QStringList &files);

// Compares a band's cells (display rows and columns, both ends included, disc cells only) with the norm
// files: the norm's statistics (CompareCellsWithNorm), per layer the distributions discrepancy of the
// band's histogram `own` and the norm's (none without a norm histogram) and both curves in `style`. A file
// that fails is left out and its message shown once the computation is over.
BandNormComparison CompareBandWithNorm(const QStringList &files, const CellRect &cells,
                                       const std::array<LayerHistogram, 7> &own, const CurveStyle &style);
