// Scan of an archive folder of 10,000 measurement files against the least work any scan must do:
// open each file, read its 390-byte header, close it. The goal is a ratio of at most 1.5.
// And LIST on that folder unchanged since its scan (the look that finds no file changed and reads none)
// against the count of its measurement files that once decided it, at 10,000 and at 40,000 files; the goal
// is a ratio of at most 1.2.
// Run: build/<dir>/bench/scan_bench [--benchmark_repetitions=5]   (prints both timings and the ratio)
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientlogic.h"
#include "measurement/patientslist.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kFilesPerPatient = 5;

// The generated archive: a temporary folder, removed at exit.
struct Archive {
    bench::TempFolder Folder{"zira_scan_bench_XXXXXX"};
    std::vector<std::string> Paths;

    explicit Archive(int files = kFiles)
    {
        IZMER_HEADER header = bench::BlankHeader();
        for (int i = 0; i < files; ++i) {
            // Patients interleave, so consecutive files rarely share a code.
            const int patient = i % (files / kFilesPerPatient);
            SetFieldText(header.PatientCode, QByteArray::number(100000 + patient));
            SetFieldText(header.PatientName, "Patient " + QByteArray::number(patient));
            SetFieldText(header.Comment, QByteArray("Standing, left breast, first phase, day 9"));
            header.BirthDay = uint16_t(1 + patient % 28);
            header.BirthMonth = uint8_t(1 + patient % 12);
            header.BirthYear = 1940 + patient % 50;
            header.MeasurementStamp = 1700000000u + uint32_t(i) * 600u;
            header.DataPresent = 1;
            Paths.push_back(bench::WriteStampedMeasurement(Folder.Path, header));
        }
        std::sort(Paths.begin(), Paths.end());
    }
};

Archive *TheArchive = nullptr;
// Four times the files, for the look of LIST at an unchanged folder (made only when those benchmarks run).
Archive *TheLargeArchive = nullptr;


void BM_MinimalHeaderLoop(benchmark::State &state)
{
    uint8_t header[kIzmerHeaderSize];
    for (auto _ : state) {
        unsigned sum = 0;
        for (const std::string &p : TheArchive->Paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::read(fd, header, sizeof header) == ssize_t(sizeof header))
                sum += header[117];
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ScanFolder(benchmark::State &state)
{
    const QString folder = QString::fromStdString(TheArchive->Folder.Path);
    TPatientsList list;
    for (auto _ : state) {
        list.ScanFolder(folder, kStartFlagPatientsBaseMissing);
        benchmark::DoNotOptimize(list.Count());
    }
    if (list.FileCount != kFiles || list.Count() != kFiles / kFilesPerPatient)
        state.SkipWithError("the scan did not list the archive");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// The former look of LIST at an unchanged folder: the number of its measurement files against the scan's.
void UnchangedListByCount(benchmark::State &state, const Archive &archive)
{
    const QString folder = QString::fromStdString(archive.Folder.Path);
    TPatientsList list;
    list.ScanFolder(folder, kStartFlagPatientsBaseMissing);
    for (auto _ : state)
        benchmark::DoNotOptimize(CountMeasurementFiles(folder) == list.FileCount);
    state.SetItemsProcessed(state.iterations() * list.FileCount);
}

// LIST at an unchanged folder: the look finds no change and scans nothing.
void UnchangedList(benchmark::State &state, const Archive &archive)
{
    const QString folder = QString::fromStdString(archive.Folder.Path);
    TPatientsList list;
    list.ScanFolder(folder, kStartFlagPatientsBaseMissing);
    bool scanned = false;
    for (auto _ : state)
        scanned = RescanWhenFilesChanged(list, folder) || scanned;
    if (scanned)
        state.SkipWithError("an unchanged folder was scanned again");
    state.SetItemsProcessed(state.iterations() * list.FileCount);
}

void BM_UnchangedListByCount(benchmark::State &state) { UnchangedListByCount(state, *TheArchive); }
void BM_UnchangedList(benchmark::State &state) { UnchangedList(state, *TheArchive); }
void BM_UnchangedListByCount4x(benchmark::State &state) { UnchangedListByCount(state, *TheLargeArchive); }
void BM_UnchangedList4x(benchmark::State &state) { UnchangedList(state, *TheLargeArchive); }

BENCHMARK(BM_MinimalHeaderLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedListByCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedListByCount4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedList4x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Archive archive;
    TheArchive = &archive;
    Archive large(4 * kFiles);
    TheLargeArchive = &large;
    bench::MedianTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto r = reporter.RatioOf("BM_ScanFolder", "BM_MinimalHeaderLoop"))
        std::printf("scan of %d files: %.2f ms, minimal header loop: %.2f ms, ratio %.2f (goal <= 1.50)\n", kFiles,
                    r->Measured, r->Base, r->Value);
    for (const int times : {1, 4}) {
        const std::string suffix = times == 1 ? "" : "4x";
        if (const auto r = reporter.RatioOf("BM_UnchangedList" + suffix, "BM_UnchangedListByCount" + suffix))
            std::printf("%sunchanged-list ratio: %.2f (LIST on %d unchanged files: %.2f ms, by their count: %.2f ms; "
                        "goal <= 1.20)\n",
                        times == 1 ? "" : "4x ", r->Value, times * kFiles, r->Measured, r->Base);
    }
    benchmark::Shutdown();
    TheLargeArchive = nullptr;
    TheArchive = nullptr;
    return 0;
}
