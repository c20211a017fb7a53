// The norm base: the scan of a norm list against the patients list's scan of the same folder, and the
// comparison of a panel's cells with the norm against a plain read of the files' layer blocks.
// Run: build/<dir>/bench/norm_bench [--benchmark_repetitions=5]   (prints the timings and both ratios)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/normalist.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "settings/messagesink.h"

namespace {

constexpr int kFiles = 400;

// The generated norm base: a temporary folder of full-size files (header and layers written, the rest
// holes), removed at exit.
struct NormBase {
    std::string Folder;
    QStringList Paths;
    IZMER_DATA Reference;

    NormBase()
    {
        char templ[] = "/tmp/zira_norm_bench_XXXXXX";
        if (!mkdtemp(templ)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Folder = templ;
        Reference.Clear();
        IZMER_HEADER &h = Reference.Header;
        SetIzmerMagic(h);
        std::vector<float> layers(7 * 36 * 36);
        for (int i = 0; i < kFiles; ++i) {
            SetFieldText(h.PatientCode, "N" + QByteArray::number(i + 1));
            h.BirthDay = uint16_t(1 + i % 28);
            h.BirthMonth = uint8_t(1 + i % 12);
            h.BirthYear = 1940 + i % 50;
            h.Position = uint8_t(1 + i % 2);
            h.Side = uint8_t(1 + (i / 2) % 2);
            h.Phase1 = i % 3 == 0;
            h.MeasurementStamp = 1700000000u + uint32_t(i) * 86400u;
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = 0.2f + 0.5f * float((k * 7 + size_t(i) * 13) % 101) / 101.0f;
            const std::string path = Folder + "/" + std::to_string(h.MeasurementStamp.Get()) + ".tdb";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::pwrite(fd, &h, sizeof h, 0) != ssize_t(sizeof h) ||
                ::pwrite(fd, layers.data(), layers.size() * 4, kLayerImagesFileOffset) != ssize_t(layers.size() * 4) ||
                ::ftruncate(fd, kMeasurementFileSize) != 0) {
                std::perror(path.c_str());
                std::exit(1);
            }
            ::close(fd);
            Paths << QString::fromStdString(path);
        }
    }
    ~NormBase()
    {
        for (const QString &p : Paths)
            ::unlink(p.toLocal8Bit().constData());
        ::rmdir(Folder.c_str());
    }
};

NormBase *TheBase = nullptr;

void BM_PatientsListScan(benchmark::State &state)
{
    const QString folder = QString::fromStdString(TheBase->Folder);
    TPatientsList list;
    for (auto _ : state) {
        list.ScanFolder(folder, kStartFlagPatientsBaseMissing);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_NormListScan(benchmark::State &state)
{
    const QString folder = QString::fromStdString(TheBase->Folder);
    TNormaList list(TheBase->Reference, false);
    for (auto _ : state) {
        list.ScanFolder(folder, kStartFlagNormBaseMissing);
        benchmark::DoNotOptimize(list.Count());
    }
    if (list.Count() != kFiles || list.TotalFiles != kFiles)
        state.SkipWithError("the scan did not list the norm base");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_LayerBlockRead(benchmark::State &state)
{
    std::vector<float> block(7 * 36 * 36);
    std::vector<std::string> paths;
    for (const QString &p : TheBase->Paths)
        paths.push_back(p.toStdString());
    for (auto _ : state) {
        float sum = 0;
        for (const std::string &p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::pread(fd, block.data(), block.size() * 4, kLayerImagesFileOffset) == ssize_t(block.size() * 4))
                sum += block[600];
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_CompareCellsWithNorm(benchmark::State &state)
{
    for (auto _ : state) {
        const NormComparison n = CompareCellsWithNorm(TheBase->Paths, CellRect{});
        benchmark::DoNotOptimize(n.Mean[0]);
        if (n.FilesRead != kFiles)
            state.SkipWithError("a norm file was not read");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_PatientsListScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormListScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompareCellsWithNorm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of each benchmark so that the ratios can be printed after the run.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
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

void PrintRatio(const TimesReporter &r, const char *what, const char *measured, const char *base)
{
    const auto m = r.Times.find(measured), b = r.Times.find(base);
    if (m != r.Times.end() && b != r.Times.end() && b->second > 0)
        std::printf("%s of %d files: %.2f ms against %.2f ms, ratio %.2f\n", what, kFiles, m->second, b->second,
                    m->second / b->second);
}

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
    NormBase base;
    TheBase = &base;
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, "norm list scan", "BM_NormListScan", "BM_PatientsListScan");
    PrintRatio(reporter, "norm comparison", "BM_CompareCellsWithNorm", "BM_LayerBlockRead");
    benchmark::Shutdown();
    TheBase = nullptr;
    return 0;
}
