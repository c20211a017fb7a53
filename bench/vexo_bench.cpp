// Cost of one reconstruction (vexo_get_sections on one thread, the shared operator of its electrodes
// built beforehand, as for every measurement after the first with the same usable electrodes) against a
// plain float matrix product of the size of a back-projection onto all grid points, the 256 x 256
// deviation matrix times the 256 x (3 x 9072) gradients, written the way a compiler vectorises it.
// Also the first reconstruction of a new set of usable electrodes, which builds the operator (the raw
// matrices simulated beforehand, outside the timing).
// Prints the times and the ratio. Goal: the ratio at most 3, one reconstruction under 1 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/phantom.h"
#include "platform/vexo/vexo.h"

namespace {

void BM_VexoGetSections(benchmark::State &state)
{
    std::vector<int16_t> raw(256 * 256);
    phantom::PhantomSpec spec = phantom::ExamplePhantom(7);
    phantom::SimulateRawMatrix(spec, reinterpret_cast<int16_t(*)[256]>(raw.data()));
    int32_t handle = 0;
    if (vexo_init(&handle, "gqnj_dc_gho_26", raw.data(), nullptr, 0) != 0) {
        state.SkipWithError(errmsg());
        return;
    }
    std::vector<float> layers(9072);
    if (vexo_get_sections(handle, layers.data(), 9072, 0) != 0) // builds the shared operator
        state.SkipWithError(errmsg());
    for (auto _ : state) {
        if (vexo_get_sections(handle, layers.data(), 9072, 0) != 0)
            state.SkipWithError(errmsg());
        benchmark::DoNotOptimize(layers.data());
    }
    vexo_done(handle);
}
BENCHMARK(BM_VexoGetSections)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A new set of usable electrodes every time (another electrode without contact each round). The raw
// matrices are simulated before the timing.
constexpr int kNewSetRounds = 3;
void BM_VexoNewElectrodeSet(benchmark::State &state)
{
    phantom::PhantomSpec spec = phantom::ExamplePhantom(7);
    std::vector<std::vector<int16_t>> raws(kNewSetRounds, std::vector<int16_t>(256 * 256));
    for (int round = 0; round < kNewSetRounds; ++round) {
        spec.PoorContacts = {(round * 53 + 11) % 256};
        phantom::SimulateRawMatrix(spec, reinterpret_cast<int16_t(*)[256]>(raws[size_t(round)].data()));
    }
    std::vector<float> layers(9072);
    size_t round = 0;
    for (auto _ : state) {
        int32_t handle = 0;
        if (vexo_init(&handle, "gqnj_dc_gho_26", raws[round++ % raws.size()].data(), nullptr, 0) != 0 ||
            vexo_get_sections(handle, layers.data(), 9072, 0) != 0)
            state.SkipWithError(errmsg());
        vexo_done(handle);
    }
}
BENCHMARK(BM_VexoNewElectrodeSet)->Unit(benchmark::kMillisecond)->Iterations(kNewSetRounds);

// C (256 x 27216) = A (256 x 256) * B (256 x 27216), in column blocks of 108 like the back-projection.
void BM_PlainMatrixProduct(benchmark::State &state)
{
    constexpr int n = 256, cols = 3 * 9072, block = 108;
    std::vector<float> a(size_t(n) * n), b(size_t(n) * block), c(size_t(n) * block);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = float(int(i % 97) - 48) * 1e-3f;
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = float(int(i % 89) - 44) * 1e-2f;
    for (auto _ : state) {
        for (int start = 0; start < cols; start += block) {
            std::fill(c.begin(), c.end(), 0.0f);
            for (int i = 0; i < n; ++i) {
                float *ci = &c[size_t(i) * block];
                const float *ai = &a[size_t(i) * n];
                for (int k = 0; k < n; ++k) {
                    const float aik = ai[k];
                    const float *bk = &b[size_t(k) * block];
                    for (int j = 0; j < block; ++j)
                        ci[j] += aik * bk[j];
                }
            }
            benchmark::DoNotOptimize(c.data());
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_PlainMatrixProduct)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                Seconds[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Seconds;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto s = reporter.Seconds.find("BM_VexoGetSections"), p = reporter.Seconds.find("BM_PlainMatrixProduct");
    const auto n = reporter.Seconds.find("BM_VexoNewElectrodeSet");
    if (s != reporter.Seconds.end() && p != reporter.Seconds.end())
        std::printf("vexo_get_sections %.3f s, plain matrix product %.3f s, ratio %.2f (goal <= 3, and < 1 s)\n",
                    s->second, p->second, s->second / p->second);
    if (n != reporter.Seconds.end() && p != reporter.Seconds.end())
        std::printf("first reconstruction with new usable electrodes %.3f s, ratio %.2f\n", n->second,
                    n->second / p->second);
    benchmark::Shutdown();
    return 0;
}
