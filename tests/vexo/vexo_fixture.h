#pragma once
// Helpers of the reconstruction library's tests: a raw matrix from the phantom model run through the
// library's calls, and the places of maxima in the stored orientations.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/phantom.h"
#include "platform/vexo/vexo.h"

namespace vexo_test {

inline constexpr const char *kModel = "gqnj_dc_gho_26";

struct Result {
    int Init = -100, Sections = -100;
    double Noise = -1;
    std::vector<int32_t> Flags = std::vector<int32_t>(324);
    std::vector<float> Preview = std::vector<float>(1296);
    std::vector<float> Layers = std::vector<float>(9072);
    float At(int layer, int row, int column) const { return Layers[layer * 1296 + row * 36 + column]; }
};

// Runs the library's call sequence on a raw matrix with the given variant.
Result Reconstruct(const int16_t (*raw)[256], int variant = 1);
Result Reconstruct(const phantom::PhantomSpec &spec, int variant = 1);

// A single inclusion about 1 cm across, three times the background conductivity, under mask cell
// (row, column) at the given depth.
phantom::PhantomSpec WithInclusion(int row, int column, double depthMm);

// True when the stored layer cell (row, column) lies inside the electrode disc.
inline bool InsideDisc(int layerRow, int column)
{
    return IsElectrodeCell(phantom::MaskRowOfLayerRow(layerRow), column / 2);
}

struct Peak {
    int Layer = -1, Row = -1, Column = -1;
    float Value = -1e30f;
};
// Largest value of one layer (layer >= 0) or of all layers (layer -1).
Peak LayerPeak(const Result &r, int layer);

// Mean of a layer over the 1024 cells inside the disc (the panels' layer key).
double LayerKey(const Result &r, int layer);

// Distance in electrode pitches between a stored layer cell and the centre of mask cell (row, column).
inline double PitchesFromCell(int layerRow, int layerColumn, int maskRow, int maskColumn)
{
    const double maskRowOfCell = (35 - layerRow + 0.5) / 2.0, maskColumnOfCell = (layerColumn + 0.5) / 2.0;
    return std::hypot(maskRowOfCell - (maskRow + 0.5), maskColumnOfCell - (maskColumn + 0.5));
}

} // namespace vexo_test
