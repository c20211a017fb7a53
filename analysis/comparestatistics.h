#pragma once
// What the comparison of two measurements computes, without the window: the selection of each
// measurement on its 144-pixel pictures, its selection text, and per layer both regions' statistics, the
// two region histograms drawn in one small picture and their distribution discrepancy.
#include <QImage>
#include <QString>

#include <array>

#include "analysis/histogramwindow.h"
#include "measurement/Upatientdata.h"
#include "measurement/layerhistogram.h"
#include "measurement/layerrender.h"

inline constexpr int kComparePictureSide = 144;

// The seven 36 x 36 float32 layers of one measurement, layer after layer, row after row.
using MeasurementLayers = std::array<float, kLayerCount * kLayerCells>;

// The record's layers, read out of the packed record.
MeasurementLayers LayersOf(const IZMER_DATA &record);

// A position on a picture floored to a multiple of 4 (the two low bits cleared, so -3 becomes -4).
inline int FloorToCellEdge(int v) { return v & ~3; }

// The rectangle with its corners ordered (Left <= Right, Top <= Bottom), not clamped.
TPanelRect OrderedRect(const TPanelRect &r);
// The rubber band between the anchor (Left, Top of `anchor`) and the pointer: ordered and held within
// 0..144.
TPanelRect RubberBand(const TPanelRect &anchor, int x, int y);

// Text 1700 for a measurement (1 or 2) and an ordered rectangle of 144-pixel picture: X from the left and
// Y upwards from the lower edge in cm (the picture spans 12.2 cm), each product pixels x 12.2 kept in
// float32 before it is divided by 144.
QString AllocationText(int measurement, const TPanelRect &ordered);

// The cells of a rectangle of 144-pixel picture (4 pixels a cell, any corner order, both ends
// included). A rectangle of no width or height in cells is the whole grid (cells 0..36) and sets `whole`.
CellRect CompareCells(const TPanelRect &r, bool *whole = nullptr);

// One measurement's region over its seven layers. A region with fewer than two disc cells is empty:
// Valid is false and its statistics are not shown.
struct RegionStatistics {
    std::array<LayerStatistics, kLayerCount> Layers{};
    bool Valid = false;
};
// The statistics of the cells of every layer, each value plus the correction (float32); only
// 0 <= v <= 1 enters a histogram bin.
RegionStatistics CalcRegionStatistics(const MeasurementLayers &layers, const CellRect &cells, double correction);

// What the window shows per layer.
struct ComparisonView {
    std::array<StatisticsTexts, kLayerCount> First, Second;
    std::array<QString, kLayerCount> Discrepancy;  // text 1701
    std::array<QImage, kLayerCount> Histograms;    // 144 x 60
};

// Both regions per layer: the statistics texts of each (all 0.00, the extremum included, for an empty
// region), the curves on a copy of `background` (measurement 1 yellow, then measurement 2 blue, on one
// scale; an empty region has no curve) and the discrepancy of the raw histograms (0.00 unless both regions
// hold cells).
ComparisonView UpdateComparison(const RegionStatistics &first, const RegionStatistics &second,
                                const CurveStyle &style, const QImage &background);
