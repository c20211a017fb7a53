// Rendering of the seven layer pictures of one measurement (288 and 144 pixels) against a plain loop
// that writes the same number of pixels from a lookup table. Prints both and their ratio.
#include "measurement/layerrender.h"

#include "benchsupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the drawing step alone: a synthetic measurement is filled and prepared once, then the
// timed loop renders the same layers again and again. The baseline writes as many pixels, so the
// two times compare directly, and both benchmarks report kPixels items per iteration. main runs
// them through one reporter, looks up the baseline's time by name and divides the other times by
// it. With seven layers of 288 and 144 pixels a side, kPixels is 7 * (82944 + 20736) = 725760.
constexpr int kPixels = kLayerCount * (kLayerPictureSide * kLayerPictureSide + kLayerThumbnailSide * kLayerThumbnailSide);

// Bilinear stand-in for the library's resampling (only the rendering is measured).
int BilinearResample(float *dst, int dw, int dh, const float *src, int sw, int sh)
{
    for (int y = 0; y < dh; ++y) {
        // Pixel centres are mapped, and the edges repeat. From 4 source rows to 8 target rows, y =
        // 3 gives fy = 1.25, so rows 1 and 2 weigh 0.75 and 0.25; y = 0 gives -0.25, where the
        // clamps on index and weight leave row 0 alone.
        const float fy = (float(y) + 0.5f) * float(sh) / float(dh) - 0.5f;
        const int y0 = std::max(0, std::min(sh - 1, int(std::floor(fy))));
        const int y1 = std::min(sh - 1, y0 + 1);
        const float wy = std::max(0.0f, std::min(1.0f, fy - float(y0)));
        for (int x = 0; x < dw; ++x) {
            const float fx = (float(x) + 0.5f) * float(sw) / float(dw) - 0.5f;
            const int x0 = std::max(0, std::min(sw - 1, int(std::floor(fx))));
            const int x1 = std::min(sw - 1, x0 + 1);
            const float wx = std::max(0.0f, std::min(1.0f, fx - float(x0)));
            const float top = src[y0 * sw + x0] * (1 - wx) + src[y0 * sw + x1] * wx;
            const float bottom = src[y1 * sw + x0] * (1 - wx) + src[y1 * sw + x1] * wx;
            dst[y * dw + x] = top * (1 - wy) + bottom * wy;
        }
    }
    return 0;
}

const char *NoError() { return ""; }

struct Measurement {
    std::unique_ptr<IZMER_DATA> data = std::make_unique<IZMER_DATA>();
    CLayerImages images{false, LayerResampler{&BilinearResample, &NoError}};

    Measurement()
    {
        data->Clear();
        data->Header.DataPresent = 1;
        std::memset(data->ElectrodeFlags, 1, sizeof data->ElectrodeFlags);
        data->ElectrodeFlags[9][4] = 0;
        data->ElectrodeFlags[2][8] = 0;
        // Smooth conductivity between 0.3 and 1.1 with a bright inclusion in each layer.
        for (int l = 0; l < kLayerCount; ++l)
            for (int r = 0; r < kLayerSide; ++r)
                for (int c = 0; c < kLayerSide; ++c) {
                    // The inclusion's centre moves down one row per layer, from row 12 in layer 0
                    // to row 18 in layer 6, so the pictures differ. Its peak of 0.4 falls to about
                    // 0.05 at a distance of 4 cells.
                    const float d = std::hypot(float(r - 12 - l), float(c - 20));
                    data->LayerImages[l][r][c] = 0.5f + 0.2f * std::sin(0.3f * float(r + l)) *
                                                            std::cos(0.2f * float(c)) +
                                                 0.4f * std::exp(-d * d / 8.0f);
                }
        // Done once here, before any timing, with the same correction value that the render
        // settings carry later.
        images.BuildLayerImages(*data, -0.15);
    }
};

LayerDisplayState TypicalState()
{
    LayerDisplayState state;
    state.ColorCount = 2;
    state.ContrastLeft = 0.1;
    state.ContrastRight = 0.9;
    state.HighlightArea = true;
    state.BenignChanges = true;
    state.SuspiciousChanges = true;
    return state;
}

void BM_RenderSevenLayers(benchmark::State &state)
{
    Measurement m;
    LayerRenderSettings settings;
    settings.ConductivityCorrection = -0.15;
    // The registration's Arg(0) and Arg(1) reach this flag, so each scale mode is timed as its own
    // run.
    settings.RelativeScale = state.range(0) != 0;
    const LayerDisplayState display = TypicalState();
    for (auto _ : state) {
        m.images.RenderLayerImages(*m.data, display, settings, true);
        benchmark::DoNotOptimize(m.images.LayerBitmaps144[6].constBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_RenderSevenLayers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// The baseline: the same number of pixels, each one looked up in a colour table by a byte.
void BM_PlainLookupLoop(benchmark::State &state)
{
    std::vector<uint8_t> index(kPixels);
    // The mask keeps each index within 0 to 63, and i / 288 shifts the pattern by one per row of
    // 288: i = 288 gives 2017 & 63 = 33 instead of 32.
    for (int i = 0; i < kPixels; ++i)
        index[size_t(i)] = uint8_t((i * 7 + i / 288) & 63);
    std::vector<uint32_t> out(kPixels);
    for (auto _ : state) {
        const uint8_t *in = index.data();
        uint32_t *dst = out.data();
        for (int i = 0; i < kPixels; ++i)
            dst[i] = Palette64[in[i]] | 0xFF000000u;
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume the written pixels are read, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}
BENCHMARK(BM_PlainLookupLoop)->Unit(benchmark::kMicrosecond)->Repetitions(9);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto base = reporter.Times.find("BM_PlainLookupLoop");
    // Without a positive baseline time, as when a filter leaves it out, there is nothing to divide
    // by.
    if (base == reporter.Times.end() || base->second <= 0.0)
        return 0;
    std::printf("\nbest of the repetitions; plain lookup loop: %.1f us for %d pixels\n", base->second * 1e6, kPixels);
    for (const auto &[name, seconds] : reporter.Times) {
        if (name == base->first)
            continue;
        std::printf("%s: %.1f us, %.2f x the plain loop\n", name.c_str(), seconds * 1e6, seconds / base->second);
        if (seconds > 3.0 * base->second)
            std::printf("  above the goal of 3 x the plain loop\n");
    }
    benchmark::Shutdown();
    return 0;
}
