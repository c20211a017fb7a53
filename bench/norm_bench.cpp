// The norm base: the scan of a norm list against the patients list's scan of the same folder, and the
// comparison of a panel's cells with the norm against a plain read of the files' layer blocks.
// Run: build/<dir>/bench/norm_bench [--benchmark_repetitions=5]   (prints the timings and both ratios)
#include "benchsupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/normalist.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"

namespace {

constexpr int kFiles = 400;

// The generated norm base: a temporary folder of full-size files (header and layers written, the rest
// holes), removed at exit.
struct NormBase {
    bench::TempFolder Folder{"zira_norm_bench_XXXXXX"};
    QStringList Paths;
    // Serves twice: its header is the template rewritten for each file, and the whole object is
    // later handed to TNormaList. After construction it still holds the last file's fields, with
    // patient code N400.
    IZMER_DATA Reference;

    NormBase()
    {
        Reference.Clear();
        // A reference, not a copy: the fields set in the loop change Reference itself.
        IZMER_HEADER &h = Reference.Header;
        SetIzmerMagic(h);
        std::vector<float> layers(7 * 36 * 36);
        for (int i = 0; i < kFiles; ++i) {
            SetFieldText(h.PatientCode, "N" + QByteArray::number(i + 1));
            h.BirthDay = uint16_t(1 + i % 28);
            h.BirthMonth = uint8_t(1 + i % 12);
            h.BirthYear = 1940 + i % 50;
            // Position changes with each file and Side with each second one, so four files in a
            // row cover the four pairs: (1,1), (2,1), (1,2), (2,2). Phase1 has period 3, so twelve
            // files cover them with and without it.
            h.Position = uint8_t(1 + i % 2);
            h.Side = uint8_t(1 + (i / 2) % 2);
            h.Phase1 = i % 3 == 0;
            // One day, 86400 seconds, between files, so no two share a stamp.
            h.MeasurementStamp = 1700000000u + uint32_t(i) * 86400u;
            // Values run from 0.2 to just under 0.7. Cell 0 of file 1 gets 0.2 + 0.5 * 13 / 101,
            // about 0.264; file 101 has the same layers as file 0.
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = 0.2f + 0.5f * float((k * 7 + size_t(i) * 13) % 101) / 101.0f;
            Paths << QString::fromStdString(
                bench::WriteStampedMeasurement(Folder.Path, h, layers.data(), layers.size() * 4));
        }
    }
};

NormBase *TheBase = nullptr;

void BM_PatientsListScan(benchmark::State &state)
{
    const QString folder = QString::fromStdString(TheBase->Folder.Path);
    // Built once outside the loop, so the passes time the scan and not the construction of the
    // list.
    TPatientsList list;
    for (auto _ : state) {
        list.ScanFolder(folder, kStartFlagPatientsBaseMissing);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_NormListScan(benchmark::State &state)
{
    const QString folder = QString::fromStdString(TheBase->Folder.Path);
    TNormaList list(TheBase->Reference, false);
    for (auto _ : state) {
        list.ScanFolder(folder, kStartFlagNormBaseMissing);
        benchmark::DoNotOptimize(list.Count());
    }
    // The list is reused over the passes, so these counts hold only if a scan replaces the earlier
    // entries instead of adding to them.
    if (list.Count() != kFiles || list.TotalFiles != kFiles)
        state.SkipWithError("the scan did not list the norm base");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_LayerBlockRead(benchmark::State &state)
{
    std::vector<float> block(7 * 36 * 36);
    // Converted before the timed loop, which keeps the QString conversion out of the baseline.
    std::vector<std::string> paths;
    for (const QString &p : TheBase->Paths)
        paths.push_back(p.toStdString());
    for (auto _ : state) {
        float sum = 0;
        for (const std::string &p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // One read takes the seven layers together, 7 * 36 * 36 * 4 = 36288 bytes. Adding one
            // cell to the sum, which goes to DoNotOptimize, gives the data a use the compiler must
            // keep.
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
        // A comparison that read fewer files would look faster than it is, so it is marked as an
        // error.
        if (n.FilesRead != kFiles)
            state.SkipWithError("a norm file was not read");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// Real time is used because waiting for the disk belongs to the cost, and CPU time would leave it
// out.
BENCHMARK(BM_PatientsListScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormListScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerBlockRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompareCellsWithNorm)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    // Created only after the arguments are accepted, so a refused command line writes no files.
    NormBase base;
    TheBase = &base;
    bench::MedianTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // RatioOf may give no value, and then the line is left out. The names passed must match the
    // registered function names exactly.
    const auto print = [&reporter](const char *what, const char *measured, const char *baseline) {
        if (const auto r = reporter.RatioOf(measured, baseline))
            std::printf("%s of %d files: %.2f ms against %.2f ms, ratio %.2f\n", what, kFiles, r->Measured, r->Base,
                        r->Value);
    };
    // Only valid after the run, since the reporter collects its times during it.
    print("norm list scan", "BM_NormListScan", "BM_PatientsListScan");
    print("norm comparison", "BM_CompareCellsWithNorm", "BM_LayerBlockRead");
    benchmark::Shutdown();
    // Cleared while base is still alive; its destructor runs on return.
    TheBase = nullptr;
    return 0;
}
