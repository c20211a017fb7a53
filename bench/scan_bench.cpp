// Scan of an archive folder of 10,000 measurement files against the least work any scan must do:
// open each file, read its 390-byte header, close it. The goal is a ratio of at most 1.5.
// Run: build/<dir>/bench/scan_bench [--benchmark_repetitions=5]   (prints both timings and the ratio)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "settings/messagesink.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kFilesPerPatient = 5;

// The generated archive: a temporary folder, removed at exit.
struct Archive {
    std::string Folder;
    std::vector<std::string> Paths;

    Archive()
    {
        char templ[] = "/tmp/zira_scan_bench_XXXXXX";
        if (!mkdtemp(templ)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Folder = templ;
        IZMER_HEADER header;
        std::memset(static_cast<void *>(&header), 0, sizeof header);
        SetIzmerMagic(header);
        for (int i = 0; i < kFiles; ++i) {
            // Patients interleave, so consecutive files rarely share a code.
            const int patient = i % (kFiles / kFilesPerPatient);
            SetFieldText(header.PatientCode, QByteArray::number(100000 + patient));
            SetFieldText(header.PatientName, "Patient " + QByteArray::number(patient));
            SetFieldText(header.Comment, QByteArray("Standing, left breast, first phase, day 9"));
            header.BirthDay = uint16_t(1 + patient % 28);
            header.BirthMonth = uint8_t(1 + patient % 12);
            header.BirthYear = 1940 + patient % 50;
            header.MeasurementStamp = 1700000000u + uint32_t(i) * 600u;
            header.DataPresent = 1;
            const std::string path =
                Folder + "/" + QString::number(header.MeasurementStamp.Get()).toStdString() + ".tdb";
            // Full-size files whose zero regions stay holes, so the archive costs little disk.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, &header, sizeof header) != ssize_t(sizeof header) ||
                ::ftruncate(fd, kMeasurementFileSize) != 0) {
                std::perror(path.c_str());
                std::exit(1);
            }
            ::close(fd);
            Paths.push_back(path);
        }
        std::sort(Paths.begin(), Paths.end());
    }
    ~Archive()
    {
        for (const std::string &p : Paths)
            ::unlink(p.c_str());
        ::rmdir(Folder.c_str());
    }
};

Archive *TheArchive = nullptr;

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
    const QString folder = QString::fromStdString(TheArchive->Folder);
    TPatientsList list;
    for (auto _ : state) {
        list.ScanFolder(folder, kStartFlagPatientsBaseMissing);
        benchmark::DoNotOptimize(list.Count());
    }
    if (list.FileCount != kFiles || list.Count() != kFiles / kFilesPerPatient)
        state.SkipWithError("the scan did not list the archive");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_MinimalHeaderLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of each benchmark so that the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With --benchmark_repetitions the median stands for the benchmark, else its one run.
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration ? !Medians.count(r.run_name.function_name)
                                                : r.aggregate_name == "median") {
                Times[r.run_name.function_name] = r.GetAdjustedRealTime();
                if (r.run_type != Run::RT_Iteration)
                    Medians.insert(r.run_name.function_name);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
    std::set<std::string> Medians;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SetMessageSink([](MessageKind, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Archive archive;
    TheArchive = &archive;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto base = reporter.Times.find("BM_MinimalHeaderLoop");
    const auto scan = reporter.Times.find("BM_ScanFolder");
    if (base != reporter.Times.end() && scan != reporter.Times.end() && base->second > 0)
        std::printf("scan of %d files: %.2f ms, minimal header loop: %.2f ms, ratio %.2f (goal <= 1.50)\n", kFiles,
                    scan->second, base->second, scan->second / base->second);
    benchmark::Shutdown();
    TheArchive = nullptr;
    return 0;
}
