// The histogram window's norm histogram over 1,000 norm files (each layer read once, pooled statistics,
// averaged histogram, both curves and the discrepancy) against a plain loop that opens each file and reads
// the same magic and layer block. Prints both and their ratio.
#include "benchsupport.h"

#include "analysis/histogramwindow.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"

#include <QApplication>
#include <QImage>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kLayer = 2;

// Sparse measurement files: the header with its magic and the layer blocks, the rest holes.
struct NormFolder {
    // Declared before the lists because the constructor body writes the files into this folder
    // while it fills them.
    bench::TempFolder Folder{"histnorm_benchXXXXXX"};
    // The same paths are kept in two string types: ComputeNormHistogram takes the QStringList,
    // ::open takes the std::string, so neither benchmark spends timed work on conversion.
    QStringList Files;
    std::vector<std::string> Paths;

    NormFolder()
    {
        IZMER_HEADER header = bench::BlankHeader();
        std::vector<float> layers(size_t(kLayerCount) * kLayerCells);
        for (int i = 0; i < kFiles; ++i) {
            // The pattern runs from 0.3 to just under 0.8. Cell 0 of file 1 gives 13 % 97 = 13, so
            // 0.3 + 0.5 * 13 / 97, about 0.367. The shift by file repeats after 97 files.
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = 0.3f + 0.5f * float((k * 7 + size_t(i) * 13) % 97) / 97.0f;
            const std::string path = Folder.Path + "/" + std::to_string(1600000000 + i) + ".tdb";
            bench::WriteSparseMeasurement(path, &header, sizeof header, layers.data(), layers.size() * sizeof(float));
            Paths.push_back(path);
            Files << QString::fromStdString(path);
        }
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
            // The magic is read for its cost and not compared. A layer is 36 * 36 cells of 4
            // bytes, 5184 bytes, so layer 2 starts 10368 bytes into the layer block. A short read
            // leaves the file out of the sum, but the descriptor is still closed.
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
    // Filled before the timed loop, so only the histogram work is measured. The bins get uneven
    // counts: 0, 14, 5 for the first three.
    LayerHistogram selection{};
    for (int k = 0; k < kHistogramBins; ++k)
        selection[size_t(k)] = (k * 37) % 23;
    QStringList errors;
    for (auto _ : state) {
        // A new picture for each pass, since the curves are painted into it. QImage leaves its
        // pixels uninitialised, hence the fill; both are part of the measured time.
        QImage picture(kHistogramPictureWidth, kHistogramPictureHeight, QImage::Format_RGB32);
        picture.fill(0xA0A0A0);
        const SecondHistogram h = ComputeNormHistogram(TheFolder->Files, kLayer, CellRect{0, 0, 36, 36}, selection,
                                                       CurveStyle{true, 5}, picture, errors);
        benchmark::DoNotOptimize(h.Histogram);
    }
    // The errors gather over the passes, so one unreadable file in any of them marks the whole run
    // as failed instead of reporting a time for less work.
    if (!errors.isEmpty())
        state.SkipWithError("a norm file could not be read");
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_PlainLayerLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeNormHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the curves are painted with QPainter
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    NormFolder folder;
    // Set once the files exist and before the run, because the registered functions receive only
    // the state and reach the folder through this pointer.
    TheFolder = &folder;
    bench::RunWithRatio("BM_ComputeNormHistogram", "BM_PlainLayerLoop",
                        "norm histogram of " + std::to_string(kFiles) + " files", "plain layer loop");
    TheFolder = nullptr;
    return 0;
}
