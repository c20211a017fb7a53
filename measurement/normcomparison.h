#pragma once
// What comparing a band's cells with the norm files yields: the norm's statistics of the cell rectangle
// and, per layer, the discrepancy of the two distributions and the two curves the band draws. Computed by
// the norm list (analysis/normalist.h), shown by the band (TIzmerPanel::ShowNormComparison). Plain values.
#include <array>
#include <optional>

#include "measurement/layerhistogram.h"

// The norm's statistics of one cell rectangle in each layer, pooled over the files read.
struct NormComparison {
    int FilesRead = 0;
    int Cells = 0; // N: counted cells of one layer over all files read
    std::array<float, 7> Mean{}, RMSD{}, Min{}, Max{};
    std::array<LayerHistogram, 7> Histogram{}; // averaged over the files read
    std::array<int, 7> Extremum{};             // bin of Histogram, -1 when none
};

// A band's cells against the norm.
struct BandNormComparison {
    NormComparison Norm;
    // The distributions discrepancy (0..1) of the band's histogram and the norm's; none where the norm has
    // no histogram (no file read, no cell counted): there is nothing to compare with.
    std::array<std::optional<double>, 7> Discrepancy{};
    // The curves as drawn (smoothed when the settings say so), both on the scale of the larger one.
    std::array<LayerHistogram, 7> OwnCurve{}, NormCurve{};
};
