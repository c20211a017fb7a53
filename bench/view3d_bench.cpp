// The 3D view's work without GL: the height grids and quads of the seven layers against the panel's
// rendering of the seven layer pictures of the same measurement; and one Motion JPEG film frame against a
// plain copy of the frame. Prints the times and both ratios.
#include "analysis/view3d.h"
#include "measurement/layerrender.h"
#include "platform/avi.h"

#include "benchsupport.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

int NearestResample(float *dst, int dw, int dh, const float *src, int sw, int sh)
{
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            dst[y * dw + x] = src[(y * sh / dh) * sw + x * sw / dw];
    return 0;
}

const char *NoError() { return ""; }

struct Measurement {
    std::unique_ptr<IZMER_DATA> data = std::make_unique<IZMER_DATA>();
    CLayerImages images{false, LayerResampler{&NearestResample, &NoError}};
    LayerDisplayState state;

    Measurement()
    {
        data->Clear();
        data->Header.DataPresent = 1;
        std::memset(data->ElectrodeFlags, 1, sizeof data->ElectrodeFlags);
        data->ElectrodeFlags[9][4] = 0;
        for (int l = 0; l < kLayerCount; ++l)
            for (int r = 0; r < kLayerSide; ++r)
                for (int c = 0; c < kLayerSide; ++c)
                    data->LayerImages[l][r][c] =
                        0.5f + 0.2f * std::sin(0.3f * float(r + l)) * std::cos(0.2f * float(c));
        images.BuildLayerImages(*data, 0.0);
        state.ColorCount = 2;
        images.RenderLayerImages(*data, state, {}, true);
    }
};

Measurement &Shared()
{
    static Measurement m;
    return m;
}

// BuildData and the quads of the seven layers (everything the view compiles into its lists).
void BM_SevenLayerGridsAndQuads(benchmark::State &state)
{
    Measurement &m = Shared();
    std::array<const float *, kLayerCount> values{};
    for (int l = 0; l < kLayerCount; ++l)
        values[size_t(l)] = m.images.ResampledLayer(l);
    std::array<std::vector<CPoint3D>, kLayerCount> grids;
    CQuadMesh mesh;
    for (auto _ : state) {
        BuildSevenLayerGrids(values, grids);
        for (int j = 0; j < kLayerCount; ++j)
            EmitQuads(grids[size_t(6 - j)], m.images.LayerBitmaps288[size_t(6 - j)], &m.data->ElectrodeFlags[0][0],
                      true, StackedLayerLift(j), kLayerAlpha3D, mesh);
        benchmark::DoNotOptimize(mesh.Vertices.data());
    }
}
BENCHMARK(BM_SevenLayerGridsAndQuads)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The panel's rendering of the seven pictures: the baseline of the grids and quads.
void BM_PanelRendersSevenPictures(benchmark::State &state)
{
    Measurement &m = Shared();
    for (auto _ : state) {
        m.images.RenderLayerImages(*m.data, m.state, {}, true);
        benchmark::DoNotOptimize(m.images.LayerBitmaps288[6].constBits());
    }
}
BENCHMARK(BM_PanelRendersSevenPictures)->Unit(benchmark::kMillisecond)->Repetitions(5);

std::vector<uint8_t> SceneFrame()
{
    std::vector<uint8_t> frame(600 * 600 * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        const size_t p = i / 4;
        frame[i] = uint8_t(p % 600 / 3);
        frame[i + 1] = uint8_t(p / 600 / 3);
        frame[i + 2] = uint8_t((p / 7) & 0x3F);
        frame[i + 3] = 0xFF;
    }
    return frame;
}

// One 600 x 600 Motion JPEG frame added to a film.
void BM_MotionJpegAddFrame(benchmark::State &state)
{
    QTemporaryDir dir;
    CAviFile film(dir.filePath(QStringLiteral("bench.avi")), 10, 600, 600, 32);
    film.Start(AviCodec::MotionJpeg);
    const std::vector<uint8_t> frame = SceneFrame();
    std::memcpy(film.FrameBuffer(), frame.data(), frame.size());
    for (auto _ : state)
        film.AddFrame();
}
BENCHMARK(BM_MotionJpegAddFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The baseline: a plain copy of the frame.
void BM_FrameCopy(benchmark::State &state)
{
    const std::vector<uint8_t> frame = SceneFrame();
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    bench::UseOwnTemporaryFolder();
    benchmark::Initialize(&argc, argv);
    bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char *measured, const char *base) {
        const auto m = reporter.Times.find(measured), b = reporter.Times.find(base);
        if (m == reporter.Times.end() || b == reporter.Times.end() || b->second <= 0.0)
            return;
        std::printf("%s: %.2f ms; %s: %.2f ms; ratio %.2f\n", measured, m->second * 1e3, base, b->second * 1e3,
                    m->second / b->second);
    };
    std::printf("\nbest of the repetitions\n");
    ratio("BM_SevenLayerGridsAndQuads", "BM_PanelRendersSevenPictures");
    ratio("BM_MotionJpegAddFrame", "BM_FrameCopy");
    benchmark::Shutdown();
    return 0;
}
