// The histogram window's norm histogram over 1,000 norm files (each layer read once, pooled statistics,
// averaged histogram, both curves and the discrepancy) against a plain loop that opens each file and reads
// the same magic and layer block. Prints both and their ratio.
#include "analysis/histogramwindow.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "settings/messagesink.h"

#include <QApplication>
#include <QImage>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kLayer = 2;

// Sparse measurement files: the header with its magic and the layer blocks, the rest holes.
struct NormFolder {
    std::string Folder;
    QStringList Files;
    std::vector<std::string> Paths;

    NormFolder()
    {
        char pattern[] = "/tmp/histnorm_benchXXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (!made) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Folder = made;
        IZMER_HEADER header;
        std::memset(&header, 0, sizeof header);
        SetIzmerMagic(header);
        std::vector<float> layers(size_t(kLayerCount) * kLayerCells);
        for (int i = 0; i < kFiles; ++i) {
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = 0.3f + 0.5f * float((k * 7 + size_t(i) * 13) % 97) / 97.0f;
            const std::string path = Folder + "/" + std::to_string(1600000000 + i) + ".tdb";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::pwrite(fd, &header, sizeof header, 0) != ssize_t(sizeof header) ||
                ::pwrite(fd, layers.data(), layers.size() * sizeof(float), kLayerImagesFileOffset) !=
                    ssize_t(layers.size() * sizeof(float)) ||
                ::ftruncate(fd, kMeasurementFileSize) != 0) {
                std::perror(path.c_str());
                std::exit(1);
            }
            ::close(fd);
            Paths.push_back(path);
            Files << QString::fromStdString(path);
        }
    }
    ~NormFolder()
    {
        for (const std::string &p : Paths)
            ::unlink(p.c_str());
        ::rmdir(Folder.c_str());
    }
};

NormFolder *TheFolder = nullptr;

void BM_PlainLayerLoop(benchmark::State &state)
{
    char magic[12];
    std::vector<float> grid(kLayerCells);
    for (auto _ : state) {
        double sum = 0;
        for (const std::string &p : TheFolder->Paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::pread(fd, magic, sizeof magic, 0) == ssize_t(sizeof magic) &&
                ::pread(fd, grid.data(), grid.size() * sizeof(float), kLayerImagesFileOffset + kLayer * 5184) ==
                    ssize_t(grid.size() * sizeof(float)))
                sum += grid[600];
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ComputeNormHistogram(benchmark::State &state)
{
    LayerHistogram selection{};
    for (int k = 0; k < kHistogramBins; ++k)
        selection[size_t(k)] = (k * 37) % 23;
    QStringList errors;
    for (auto _ : state) {
        QImage picture(kHistogramPictureWidth, kHistogramPictureHeight, QImage::Format_RGB32);
        picture.fill(0xA0A0A0);
        const SecondHistogram h = ComputeNormHistogram(TheFolder->Files, kLayer, CellRect{0, 0, 36, 36}, selection,
                                                       CurveStyle{true, 5}, picture, errors);
        benchmark::DoNotOptimize(h.Histogram);
    }
    if (!errors.isEmpty())
        state.SkipWithError("a norm file could not be read");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_PlainLayerLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeNormHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the curves are painted with QPainter
    SetMessageSink([](MessageKind, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NormFolder folder;
    TheFolder = &folder;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto base = reporter.Times.find("BM_PlainLayerLoop");
    const auto norm = reporter.Times.find("BM_ComputeNormHistogram");
    if (base != reporter.Times.end() && norm != reporter.Times.end() && base->second > 0)
        std::printf("norm histogram of %d files: %.2f ms, plain layer loop: %.2f ms, ratio %.2f\n", kFiles,
                    norm->second, base->second, norm->second / base->second);
    benchmark::Shutdown();
    TheFolder = nullptr;
    return 0;
}
