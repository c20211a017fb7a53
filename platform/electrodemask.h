#pragma once
// The 18 x 18 electrode grid: 256 electrode cells inside a disc. Electrode k is the k-th electrode
// cell in row-major order. Header-only and dependency-free so that the reconstruction library, the
// device simulator and the renderers share the one table.
#include <array>
#include <cstdint>

namespace electrode_grid {

inline constexpr int kGrid = 18;
inline constexpr int kElectrodes = 256;
inline constexpr uint8_t kInside = 0x00;
inline constexpr uint8_t kOutside = 0xFF;

// First electrode column of row r; the row's electrode cells are columns s .. 17 - s.
inline constexpr std::array<int, kGrid> kRowStart = {6, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 6};

constexpr std::array<uint8_t, kGrid * kGrid> MakeMask()
{
    std::array<uint8_t, kGrid * kGrid> m{};
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c)
            m[r * kGrid + c] = (c >= kRowStart[r] && c <= kGrid - 1 - kRowStart[r]) ? kInside : kOutside;
    return m;
}

struct ElectrodeCells {
    std::array<uint8_t, kElectrodes> Rows{};
    std::array<uint8_t, kElectrodes> Columns{};
};

constexpr ElectrodeCells MakeCells()
{
    ElectrodeCells cells{};
    int k = 0;
    for (int r = 0; r < kGrid; ++r)
        for (int c = kRowStart[r]; c <= kGrid - 1 - kRowStart[r]; ++c) {
            cells.Rows[k] = uint8_t(r);
            cells.Columns[k] = uint8_t(c);
            ++k;
        }
    return cells;
}

} // namespace electrode_grid

// 18 x 18 bytes, row after row: 0 = electrode cell, 0xFF = outside the disc.
inline constexpr std::array<uint8_t, 18 * 18> ElectrodeMask = electrode_grid::MakeMask();
inline constexpr electrode_grid::ElectrodeCells kElectrodeCells = electrode_grid::MakeCells();
// Row and column of electrode k.
inline constexpr const std::array<uint8_t, 256> &ElectrodeRows = kElectrodeCells.Rows;
inline constexpr const std::array<uint8_t, 256> &ElectrodeColumns = kElectrodeCells.Columns;

inline constexpr bool IsElectrodeCell(int r, int c)
{
    return r >= 0 && r < 18 && c >= 0 && c < 18 && ElectrodeMask[r * 18 + c] == electrode_grid::kInside;
}

static_assert(kElectrodeCells.Rows[255] == 17 && kElectrodeCells.Columns[255] == 11);
static_assert(kElectrodeCells.Rows[0] == 0 && kElectrodeCells.Columns[0] == 6);
