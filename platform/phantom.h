#pragma once
// The electrode geometry and the forward model of the breast under the electrode plate: a conducting
// half-space with 256 point electrodes on its plane surface, optional spherical inclusions, small
// electrode errors and poor contacts. The reconstruction library inverts the same geometry and the
// device simulator uses the model to produce raw matrices. Qt-free and self-contained.
//
// Coordinates in millimetres: x to the right along the mask columns, y downwards along the mask rows
// (the mask's own top-down order), z the depth below the surface. The mask's cell (row, column) has its
// centre at x = (column + 0.5) * pitch, y = (row + 0.5) * pitch.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/electrodemask.h"

namespace phantom {

// The 18 cells of the electrode grid span 12.2 cm.
inline constexpr double kGridSpanMm = 122.0;
inline constexpr double kElectrodePitchMm = kGridSpanMm / 18.0;

// The seven reconstructed layers: depths below the surface and their 36 x 36 grid at half the pitch.
inline constexpr int kLayerCount = 7;
inline constexpr std::array<double, kLayerCount> kLayerDepthsMm = {4.0, 11.0, 18.0, 25.0, 32.0, 39.0, 46.0};
inline constexpr int kLayerSize = 36;
inline constexpr double kLayerPitchMm = kElectrodePitchMm / 2.0;

inline constexpr int kElectrodes = 256;
inline constexpr int16_t kPoorContact = 0x7FFF;

struct Point3 {
    double x = 0, y = 0, z = 0;
};

// Centre of electrode k (the k-th electrode cell in row-major order) on the surface.
constexpr Point3 ElectrodePosition(int k)
{
    return {(ElectrodeColumns[k] + 0.5) * kElectrodePitchMm, (ElectrodeRows[k] + 0.5) * kElectrodePitchMm, 0.0};
}

// Centre of mask cell (row, column), top-down, at the given depth. Fractional cells are allowed.
constexpr Point3 CellCentre(double row, double column, double depthMm)
{
    return {(column + 0.5) * kElectrodePitchMm, (row + 0.5) * kElectrodePitchMm, depthMm};
}

// Grid point (row, column) of a stored layer. Layers are stored bottom-up against the mask: grid row r
// lies under mask row (35 - r) div 2.
constexpr Point3 LayerPoint(int layer, int row, int column)
{
    return {(column + 0.5) * kLayerPitchMm, (kLayerSize - 1 - row + 0.5) * kLayerPitchMm, kLayerDepthsMm[layer]};
}

// Grid point (row, column) of the 36 x 36 preview, which is stored top-down like the mask.
constexpr Point3 PreviewPoint(int row, int column, double depthMm)
{
    return {(column + 0.5) * kLayerPitchMm, (row + 0.5) * kLayerPitchMm, depthMm};
}

// Mask row of stored layer row r.
constexpr int MaskRowOfLayerRow(int r) { return (kLayerSize - 1 - r) / 2; }

// A sphere of another conductivity than the surrounding tissue.
struct Inclusion {
    Point3 Centre;                 // mm; Centre.z is the depth of the centre
    double DiameterMm = 10.0;
    double ConductivityRatio = 3.0; // inclusion / background; below 1 for a resistive inclusion
};

struct PhantomSpec {
    std::vector<Inclusion> Inclusions;
    // Raw value of the transfer impedance between two electrodes one pitch apart in the homogeneous
    // medium; the value falls with 1 / distance.
    double ReferenceValue = 12000.0;
    // Relative gain errors of each electrode's current source and of its voltage channel (standard
    // deviation); they make the matrix slightly non-reciprocal, as a real device is.
    double ElectrodeErrorRms = 0.002;
    // Random noise added to every sample, in raw units (standard deviation).
    double NoiseRms = 0.0;
    // Electrodes without contact: their sample reads 0x7FFF in every frame (their own frame's too), so a
    // frame holds one poor sample per such electrode, as the device delivers it. Their own frame carries
    // the transfer impedances to the other electrodes (the current source drives through any contact).
    std::vector<int> PoorContacts;
    uint32_t Seed = 1;
};

// Fills a raw matrix as the device delivers it: frame f = current injected at electrode f (return far
// away), sample m = transfer impedance to electrode m, signed 16 bits, diagonal 0, 0x7FFF = poor contact.
// Deterministic for a given spec (the seed drives electrode errors and noise).
void SimulateRawMatrix(const PhantomSpec &spec, int16_t out[256][256]);

// The same without rounding, electrode errors, noise or poor contacts: the ideal transfer impedances
// in raw units (diagonal 0).
void IdealTransferImpedances(const PhantomSpec &spec, double out[256][256]);

// Turns ideal transfer impedances (raw units, from IdealTransferImpedances or another forward model) into
// the matrix the device delivers, with the spec's electrode errors, noise and poor contacts.
void RawFromIdeal(const PhantomSpec &spec, const double ideal[256][256], int16_t out[256][256]);

// A plausible examination: background tissue with a few weak structures, for the device simulator.
PhantomSpec ExamplePhantom(uint32_t seed);

} // namespace phantom
