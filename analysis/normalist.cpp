#include "analysis/normalist.h"

#include <QHash>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/measurementfolder.h"
#include "measurement/patientslist.h"
#include "measurement/recorddates.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

namespace {

constexpr int kNormLayerFloats = kLayerCount * kLayerCells;
constexpr int kNormLayerBytes = kNormLayerFloats * 4; // 36,288

template <typename... Args>
QString FormatText(int id, Args... args)
{
    return FormatNumberedText(LoadText(id), {QVariant(args)...});
}

class FileHandle {
public:
    explicit FileHandle(int fd) : Fd(fd) {}
    ~FileHandle()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int Fd;
};

bool HasMagic(const char *bytes) { return std::memcmp(bytes, kIzmerMagic, sizeof kIzmerMagic) == 0; }

// The messages shown since the last command began (path and text): each at most once per command.
struct NormMessages {
    std::mutex Lock;
    QSet<QString> Shown;
};

NormMessages &TheNormMessages()
{
    static NormMessages messages;
    return messages;
}

// The file's message is due unless it was shown in this command for the same file as it stands now (a
// file written anew since is told again). dirFd and name reach the file as `path` names it.
bool NormMessageDue(int dirFd, const char *name, const QString &path, const QString &text)
{
    struct stat st {};
    QString identity;
    if (::fstatat(dirFd, name, &st, 0) == 0)
        identity = QStringLiteral("%1/%2/%3/%4/%5")
                       .arg(qulonglong(st.st_dev))
                       .arg(qulonglong(st.st_ino))
                       .arg(qlonglong(st.st_size))
                       .arg(qlonglong(st.st_mtim.tv_sec))
                       .arg(qlonglong(st.st_mtim.tv_nsec));
    NormMessages &m = TheNormMessages();
    const std::lock_guard<std::mutex> lock(m.Lock);
    const QString key = path + QChar(u'\n') + text + QChar(u'\n') + identity;
    if (m.Shown.contains(key))
        return false;
    m.Shown.insert(key);
    return true;
}

// The key's fields that need no date, from the header bytes.
void DeriveConditions(COMPARE_NORMA_DATA &k, const IZMER_HEADER &h)
{
    k.Childbirths = uint8_t(h.Births.Get()) != 0;
    k.Phase1 = h.Phase1.Get() != 0;
    k.Phase2 = h.Phase2.Get() != 0;
    k.Postmenopause = h.Postmenopause.Get() != 0;
    k.Lactation = h.Lactation.Get() != 0;
    k.Pregnancy = h.Pregnancy.Get() != 0;
    k.Position = h.Position;
    k.Side = h.Side;
}

void ReadKey(COMPARE_NORMA_DATA &k, int dirFd, const char *name, const QString &path)
{
    try {
        RegularFileStatus status;
        FileHandle file(OpenRegularFileDescriptor(dirFd, name, status));
        if (file.Fd < 0)
            RaiseOSErrorText(158, path);
        // The header in one read; each field then fails exactly where its own read would find no bytes.
        IZMER_HEADER h;
        std::memset(static_cast<void *>(&h), 0, sizeof h);
        const qint64 size = ReadFileAt(file.Fd, 0, &h, sizeof h);
        // A file of another kind never enters a norm.
        if (size < qint64(sizeof h.Magic) || !HasMagic(h.Magic))
            RaiseOSErrorText(2634, path);
        auto need = [&](int offset, int width, int text) {
            if (size < offset + width)
                RaiseOSErrorText(text, path);
        };
        auto needPhase = [&](int offset, int phase) {
            if (size < offset + 4)
                throw EOSError(FormatText(2611, phase, path));
        };
        need(385, 4, 2601);
        const SYSTEMTIME t = StampToSystemTime(h.MeasurementStamp);
        k.Season = SeasonOfMonth(t.wMonth);
        need(110, 1, 2604);
        need(111, 2, 2603);
        need(113, 4, 2605);
        const QDate measured = RecordCalendarDate(t.wYear, t.wMonth, t.wDay);
        if (!measured.isValid())
            RaiseOSErrorText(2606, path);
        const QDate birth = RecordBirthDate(h);
        if (!birth.isValid())
            RaiseOSErrorText(2607, path);
        k.Age = CompletedYears(birth, measured);
        k.AgeKnown = true;
        need(350, 1, 2609);
        needPhase(257, 1);
        needPhase(265, 2);
        need(273, 4, 2613);
        need(289, 4, 2615);
        need(281, 4, 2617);
        need(301, 1, 2619);
        need(302, 1, 2620);
        DeriveConditions(k, h);
    } catch (const EOSError &e) {
        k.Valid = false;
        // Once per command: a list scanned again (a tick of the norm form) does not repeat it.
        if (NormMessageDue(dirFd, name, path, e.Text))
            ShowMessageBox(e.Text);
    }
}

const float *LayerOf(const float *layers, int L) { return layers + L * kLayerCells; }

// Value of display cell (row r, column c): grid row 35 - r.
inline float CellValue(const float *layer, int r, int c) { return layer[(kLayerSide - 1 - r) * kLayerSide + c]; }

bool InRect(const CellRect &rect, int r, int c)
{
    return r >= rect.FirstRow && r <= rect.LastRow && c >= rect.FirstColumn && c <= rect.LastColumn;
}

using LayerBlock = std::shared_ptr<const float[]>;
using LayerBlocks = std::vector<LayerBlock>;

// Every counted cell's value as stored: file after file, layer after layer, in display-row order.
template <typename F>
void ForEachCountedCell(const LayerBlocks &blocks, const CellRect &cells, F f)
{
    for (const auto &block : blocks)
        for (int L = 0; L < kLayerCount; ++L) {
            const float *layer = LayerOf(block.get(), L);
            for (int r = 0; r < kLayerSide; ++r)
                for (int c = 0; c < kLayerSide; ++c)
                    if (InRect(cells, r, c) && IsDiscCell(r, c))
                        f(L, CellValue(layer, r, c));
        }
}

// The norm files' layers kept in memory: a file is read again only when its path, size, modification time
// or file (inode) changed. A file that failed keeps its message until it changes. The statistics over them
// are computed at every call.
struct CachedNormFile {
    bool Exists = false;
    qint64 Size = 0, MTimeNs = 0;
    quint64 Inode = 0, Device = 0;
    LayerBlock Layers; // null: the file failed
    QString Error;
    quint64 LastUse = 0;
};

struct NormFileCache {
    std::mutex Lock;
    QHash<QString, CachedNormFile> Files;
    quint64 Pass = 0;
    quint64 Reads = 0;
};

NormFileCache &TheNormFileCache()
{
    static NormFileCache cache;
    return cache;
}

// Enough for a large norm base; beyond it the files no list used in the last pass are dropped.
constexpr int kMaxCachedNormFiles = 8192;

void Identify(const QString &path, CachedNormFile &id)
{
    struct stat st {};
    id.Exists = ::stat(FileNameBytes(path).constData(), &st) == 0;
    if (!id.Exists)
        return;
    id.Size = qint64(st.st_size);
    id.MTimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    id.Inode = quint64(st.st_ino);
    id.Device = quint64(st.st_dev);
}

bool SameFile(const CachedNormFile &a, const CachedNormFile &b)
{
    return a.Exists == b.Exists && a.Size == b.Size && a.MTimeNs == b.MTimeNs && a.Inode == b.Inode &&
           a.Device == b.Device;
}

// The files of the list that read whole, each layer block in memory; the message of every file that fails
// is appended to `errors`, in list order, unless it was already shown in this command.
LayerBlocks ReadListedLayers(const QStringList &files, QStringList &errors)
{
    NormFileCache &cache = TheNormFileCache();
    const std::lock_guard<std::mutex> lock(cache.Lock);
    const quint64 pass = ++cache.Pass;
    LayerBlocks blocks;
    blocks.reserve(size_t(files.size()));
    for (const QString &path : files) {
        CachedNormFile now;
        Identify(path, now);
        auto it = cache.Files.find(path);
        if (it == cache.Files.end() || !SameFile(*it, now)) {
            ++cache.Reads;
            auto block = std::make_unique<float[]>(kNormLayerFloats);
            try {
                ReadNormLayers(path, block.get());
                now.Layers = LayerBlock(std::move(block));
            } catch (const EOSError &e) {
                now.Error = e.Text;
            }
            it = cache.Files.insert(path, now);
        }
        it->LastUse = pass;
        if (it->Layers)
            blocks.push_back(it->Layers);
        else if (NormMessageDue(AT_FDCWD, FileNameBytes(path).constData(), path, it->Error))
            errors << it->Error;
    }
    if (cache.Files.size() > kMaxCachedNormFiles)
        for (auto i = cache.Files.begin(); i != cache.Files.end();)
            i = i->LastUse == pass ? std::next(i) : cache.Files.erase(i);
    return blocks;
}

// Shows collected messages once the computation is over, so nothing re-enters it.
void ShowCollected(const QStringList &errors)
{
    for (const QString &text : errors)
        ShowMessageBox(text);
}

} // namespace

uint32_t SeasonOfMonth(int month) { return month == 12 ? 0u : uint32_t(month / 3); }

std::optional<int> AgeDecade(const COMPARE_NORMA_DATA &key)
{
    if (!key.AgeKnown || key.Age < 0)
        return std::nullopt;
    return key.Age / 10;
}

COMPARE_NORMA_DATA::COMPARE_NORMA_DATA(const QString &path)
{
    ReadKey(*this, AT_FDCWD, FileNameBytes(path).constData(), path);
}

COMPARE_NORMA_DATA::COMPARE_NORMA_DATA(int dirFd, const char *name, const QString &path)
{
    ReadKey(*this, dirFd, name, path);
}

COMPARE_NORMA_DATA::COMPARE_NORMA_DATA(const IZMER_DATA &record)
{
    const IZMER_HEADER &h = record.Header;
    const SYSTEMTIME t = StampToSystemTime(h.MeasurementStamp);
    Season = SeasonOfMonth(t.wMonth);
    PATIENT_KEY code;
    code.FromHeader(h);
    try {
        const QDate measured = RecordCalendarDate(t.wYear, t.wMonth, t.wDay);
        if (!measured.isValid())
            RaiseOSErrorText(2639, PatientKeyCode(code));
        const QDate birth = RecordBirthDate(h);
        if (!birth.isValid())
            RaiseOSErrorText(2640, PatientKeyCode(code));
        Age = CompletedYears(birth, measured);
        AgeKnown = true;
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
    }
    DeriveConditions(*this, h);
}

bool NormKeyMatches(const COMPARE_NORMA_DATA &a, const COMPARE_NORMA_DATA &b, const NormFilter &f)
{
    if (f[nfSeason] && a.Season != b.Season)
        return false;
    if (f[nfAge]) {
        const std::optional<int> da = AgeDecade(a), db = AgeDecade(b);
        if (!da || !db || *da != *db)
            return false;
    }
    if (f[nfChildbirths] && a.Childbirths != b.Childbirths)
        return false;
    if (f[nfPeriod] && (a.Phase1 != b.Phase1 || a.Phase2 != b.Phase2 || a.Postmenopause != b.Postmenopause ||
                        a.Lactation != b.Lactation || a.Pregnancy != b.Pregnancy))
        return false;
    if (f[nfPosition] && a.Position != b.Position)
        return false;
    if (f[nfSide] && a.Side != b.Side)
        return false;
    return true;
}

TNormaList::TNormaList(const IZMER_DATA &record, bool allFilters)
    : ReferenceKey(std::make_unique<COMPARE_NORMA_DATA>(record))
{
    Filters.fill(allFilters);
    Filters[nfSeason] = false;
}

TNormaList::~TNormaList() { ClearEntries(); }

void TNormaList::ClearEntries()
{
    Paths.clear();
    Keys.clear();
    TotalFiles = 0;
}

void TNormaList::AssignFiles(const QStringList &paths)
{
    ClearEntries();
    Paths = paths;
    Keys.assign(size_t(paths.size()), COMPARE_NORMA_DATA());
    TotalFiles = int(paths.size());
}

void TNormaList::ScanFolder(const QString &folder) { ScanFolder(folder, CurrentStartFlags()); }

void TNormaList::ScanFolder(const QString &folder, unsigned startFlags)
{
    Folder = folder;
    const MeasurementFolder dir(FileNameBytes(folder));
    if (folder.isEmpty() || !dir.IsOpen()) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // The folder is there but cannot be read: no norm file can be listed from it.
            ClearEntries();
            return;
        }
        if (!(startFlags & kStartFlagNormBaseMissing))
            ShowMessageBox(LoadText(133));
        return;
    }
    const MeasurementFolder::Names names = dir.List();
    ClearEntries();
    QByteArray pathBytes = FileNameBytes(folder);
    if (!pathBytes.endsWith('/'))
        pathBytes.append('/');
    const qsizetype prefixSize = pathBytes.size();
    for (size_t n = 0; n < names.size(); ++n) {
        const char *name = names.At(n);
        ++TotalFiles;
        pathBytes.truncate(prefixSize);
        pathBytes.append(name);
        const QString path = FileNameFromBytes(pathBytes);
        const COMPARE_NORMA_DATA key(dir.Handle(), name, path);
        if (!key.Valid || !NormKeyMatches(*ReferenceKey, key, Filters))
            continue;
        Paths.append(path);
        Keys.push_back(key);
    }
}

void ReadNormLayers(const QString &path, float *layers)
{
    static_assert(std::endian::native == std::endian::little, "layer blocks are stored little-endian");
    RegularFileStatus status;
    FileHandle file(OpenRegularFileDescriptor(AT_FDCWD, FileNameBytes(path).constData(), status));
    if (file.Fd < 0)
        RaiseOSErrorText(158, path);
    char magic[sizeof kIzmerMagic];
    if (ReadFileAt(file.Fd, 0, magic, sizeof magic) != qint64(sizeof magic) || !HasMagic(magic))
        RaiseOSErrorText(2634, path);
    if (ReadFileAt(file.Fd, kLayerImagesFileOffset, layers, kNormLayerBytes) != kNormLayerBytes)
        RaiseOSErrorText(156, path);
    // A value that is no number (or infinite) would spoil every statistic of the norm: such a file cannot
    // be read as a norm.
    for (int i = 0; i < kNormLayerFloats; ++i)
        if (!std::isfinite(layers[i]))
            RaiseOSErrorText(156, path);
}

void BeginNormCommand()
{
    NormMessages &m = TheNormMessages();
    const std::lock_guard<std::mutex> lock(m.Lock);
    m.Shown.clear();
}

quint64 NormLayerFileReads()
{
    NormFileCache &cache = TheNormFileCache();
    const std::lock_guard<std::mutex> lock(cache.Lock);
    return cache.Reads;
}

NormComparison CompareCellsWithNorm(const QStringList &files, const CellRect &cells, QStringList *errors)
{
    if (!errors) {
        QStringList collected;
        NormComparison out = CompareCellsWithNorm(files, cells, &collected);
        ShowCollected(collected);
        return out;
    }
    NormComparison out;
    out.Min.fill(1.0f);
    out.Max.fill(0.0f);
    const auto blocks = ReadListedLayers(files, *errors);
    out.FilesRead = int(blocks.size());
    std::array<float, 7> sum{};
    std::array<LayerHistogram, 7> sums{};
    // First pass: count, sums, extremes and the histogram counts of every file read.
    ForEachCountedCell(blocks, cells, [&](int L, float v) {
        if (L == 0)
            ++out.Cells;
        sum[L] += v;
        if (!(out.Max[L] >= v))
            out.Max[L] = v;
        if (out.Min[L] > v)
            out.Min[L] = v;
        const int bin = HistogramBin(v);
        if (bin >= 0)
            ++sums[L][bin];
    });
    const int N = out.Cells;
    for (int L = 0; L < kLayerCount; ++L)
        out.Mean[L] = N > 0 ? sum[L] / float(N) : 0.0f;
    // Second pass over the same values.
    std::array<float, 7> squared{};
    ForEachCountedCell(blocks, cells, [&](int L, float v) {
        const float d = v - out.Mean[L];
        squared[L] += d * d;
    });
    for (int L = 0; L < kLayerCount; ++L) {
        out.RMSD[L] = N > 1 ? std::sqrt(squared[L] / float(N - 1)) : 0.0f;
        out.Histogram[L] = AverageHistogram(sums[L], out.FilesRead);
        out.Extremum[L] = HistogramExtremum(out.Histogram[L]);
    }
    return out;
}

NormLayerStatistics ComputeNormLayerStatistics(const QStringList &files)
{
    NormLayerStatistics out;
    out.Min.fill(1.0);
    out.Max.fill(0.0);
    QStringList errors;
    const auto blocks = ReadListedLayers(files, errors);
    ShowCollected(errors);
    const int N = int(blocks.size());
    out.FilesRead = N;
    // Per file and layer the mean of the disc cells of the whole grid.
    std::vector<std::array<float, 7>> means(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        for (int L = 0; L < kLayerCount; ++L) {
            const float *layer = LayerOf(blocks[size_t(i)].get(), L);
            double s = 0.0;
            for (int r = 0; r < kLayerSide; ++r)
                for (int c = 0; c < kLayerSide; ++c)
                    if (IsDiscCell(r, c))
                        s += double(CellValue(layer, r, c));
            means[size_t(i)][L] = float(s) / 1024.0f;
        }
    for (int L = 0; L < kLayerCount; ++L) {
        float lo = 1.0f, hi = 0.0f;
        double total = 0.0;
        std::array<int, 101> bins{};
        for (const auto &m : means) {
            const float v = m[L];
            if (!(v >= lo))
                lo = v;
            if (v > hi)
                hi = v;
            total += double(v);
            // A value that is no number counts in bin 0.
            const double scaled = double(v) * 100.0;
            const int bin = scaled >= 100.0 ? 100 : scaled > 0.0 ? int(scaled) : 0;
            ++bins[size_t(bin)];
        }
        const double mean = N > 0 ? total / N : 0.0;
        int best = 0, bin = -1;
        for (int k = 0; k <= 100; ++k) {
            if (bins[size_t(k)] > best) {
                best = bins[size_t(k)];
                bin = k;
            } else if (bins[size_t(k)] == best) {
                bin = -1;
            }
        }
        float squared = 0.0f;
        const float fm = float(mean);
        for (const auto &m : means) {
            const float d = m[L] - fm;
            squared += d * d;
        }
        out.Min[L] = double(lo);
        out.Max[L] = double(hi);
        out.Mean[L] = mean;
        out.RMSD[L] = N > 0 ? double(std::sqrt(squared / float(N))) : 0.0;
        out.Extremum[L] = bin >= 0 ? bin * 0.01 : 0.0;
    }
    return out;
}

BandNormComparison CompareBandWithNorm(const QStringList &files, const CellRect &cells,
                                       const std::array<LayerHistogram, 7> &own, const CurveStyle &style)
{
    BandNormComparison out;
    out.Norm = CompareCellsWithNorm(files, cells);
    for (size_t k = 0; k < size_t(kLayerCount); ++k) {
        const LayerHistogram &normCounts = out.Norm.Histogram[k];
        out.OwnCurve[k] = CurveOf(own[k], style);
        out.NormCurve[k] = CurveOf(normCounts, style);
        if (LargestCount(normCounts) > 0)
            out.Discrepancy[k] = HistDiscrepancy(own[k], normCounts);
    }
    return out;
}
