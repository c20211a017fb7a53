/*
 * Takes a raw matrix, given or simulated from a phantom, through one cycle of library calls from
 * init to done, and reduces the layers to the peaks and means that the tests compare.
 */
#include "tests/vexo/vexo_fixture.h"

namespace vexo_test {

Result Reconstruct(const int16_t (*raw)[256], int variant)
{
    Result r;
    vexo_set_bp_par3(variant);
    int32_t handle = 0;
    r.Init = vexo_init(&handle, kModel, &raw[0][0], nullptr, 0);
    // Sections stays at -100 here, so a test that asserts only Sections == 0 also catches a failed
    // init.
    if (r.Init != 0)
        return r;
    vexo_calc_noise(handle, &r.Noise);
    vexo_get_flags(handle, r.Flags.data(), 324, 0);
    vexo_get_preview(handle, r.Preview.data(), 1296, 0);
    r.Sections = vexo_get_sections(handle, r.Layers.data(), 9072, 0);
    vexo_done(handle);
    vexo_set_bp_par3(0);
    return r;
}

Result Reconstruct(const phantom::PhantomSpec &spec, int variant)
{
    std::vector<int16_t> raw(256 * 256);
    auto *m = reinterpret_cast<int16_t(*)[256]>(raw.data());
    phantom::SimulateRawMatrix(spec, m);
    return Reconstruct(m, variant);
}

phantom::PhantomSpec WithInclusion(int row, int column, double depthMm)
{
    phantom::PhantomSpec spec;
    spec.Inclusions.push_back({phantom::CellCentre(row, column, depthMm), 10.0, 3.0});
    return spec;
}

Peak LayerPeak(const Result &r, int layer)
{
    Peak p;
    // A negative layer widens the loop to 0..6; otherwise it runs once. The strict comparison
    // keeps the first of equal maxima.
    for (int l = layer < 0 ? 0 : layer; l <= (layer < 0 ? 6 : layer); ++l)
        for (int row = 0; row < 36; ++row)
            for (int c = 0; c < 36; ++c)
                if (r.At(l, row, c) > p.Value)
                    p = {l, row, c, r.At(l, row, c)};
    return p;
}

double LayerKey(const Result &r, int layer)
{
    double sum = 0;
    int n = 0;
    // Each of the 256 electrode cells covers 2 x 2 layer cells, hence n = 1024.
    for (int row = 0; row < 36; ++row)
        for (int c = 0; c < 36; ++c)
            if (InsideDisc(row, c)) {
                sum += r.At(layer, row, c);
                ++n;
            }
    return sum / n;
}

} // namespace vexo_test
