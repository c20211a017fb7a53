#pragma once
// An independent forward model of the electrode plate on the breast, for test data of the reconstruction.
// Unlike the first-order model in phantom.h (which shares its sensitivity with the reconstruction), this
// one solves the full problem div(sigma grad u) = -source by finite volumes on a non-uniform 3D grid:
//  - a box under the array plane (z = 0, insulating) whose other walls are grounded far away (the
//    current returns there), reached by a geometrically growing grid spacing;
//  - a uniform core grid under the array at a whole fraction of the electrode pitch, aligned so every
//    electrode centre is a grid node;
//  - electrodes as discs of a stated diameter at the pitch of phantom.h: the injected current spreads
//    over the disc's surface nodes and the measured potential is their mean with the same weights, so
//    the solved matrix is reciprocal;
//  - spheres of any conductivity ratio, entered by their volume fraction in each grid cell.
// The result is in the raw units of phantom.h: a homogeneous half-space gives ReferenceValue at one
// pitch, falling with 1 / distance. A single frame is solved by Eigen's conjugate gradient with an
// incomplete Cholesky preconditioner; the whole matrix by one supernodal Cholesky factorisation
// (CHOLMOD through Eigen) and 256 back substitutions, which is many times faster. Qt-free.
#include <functional>
#include <memory>
#include <vector>

#include "platform/phantom.h"

namespace phantom {

struct FiniteDifferenceOptions {
    // Core grid spacing = pitch / SubdivisionsPerPitch (2: 3.39 mm, what the quality fixtures use: a
    // solve of all 256 frames then takes a minute or two).
    int SubdivisionsPerPitch = 2;
    // Uniform core spacing down to this depth and this far beyond the outer electrodes.
    double CoreDepthMm = 60.0;
    double CoreMarginMm = 12.0;
    // Spacing grows by this factor per node outside the core, until the walls are WallDistanceMm away
    // from the array. A grounded wall at distance R lowers every value by about ReferenceValue * pitch / R
    // (40 raw units at 2 m, 2 to 6 % of the far pairs). Much farther walls slow the solver down.
    double GrowthFactor = 1.5;
    double WallDistanceMm = 2000.0;
    // Diameter of an electrode's contact disc. The pitch is 6.78 mm; the plate's discs are taken as 4 mm,
    // which on the default grid lie within their centre node's share of the surface (a finer grid, from
    // 4 subdivisions on, spreads them over several nodes).
    double ElectrodeDiameterMm = 4.0;
    // Relative residual at which the conjugate gradient of Frame stops.
    double Tolerance = 1e-9;
};

class FiniteDifferenceModel {
public:
    // Builds the grid and the system for the inclusions of the spec (the spec's electrode errors, noise
    // and poor contacts are not part of the model: apply them with RawFromIdeal).
    FiniteDifferenceModel(const PhantomSpec &spec, const FiniteDifferenceOptions &options = {});
    ~FiniteDifferenceModel();
    FiniteDifferenceModel(const FiniteDifferenceModel &) = delete;
    FiniteDifferenceModel &operator=(const FiniteDifferenceModel &) = delete;

    int Unknowns() const;
    int NodesX() const;
    int NodesY() const;
    int NodesZ() const;

    // Transfer impedances of injection electrode f to every electrode (raw units; entry f is 0).
    // Throws std::runtime_error when the solve does not converge. Safe to call from several threads.
    std::vector<double> Frame(int f) const;

    // The whole ideal matrix, frame after frame, from one direct factorisation. progress (if set) is
    // called with the number of finished frames. Throws std::runtime_error when the factorisation fails.
    void AllFrames(double out[256][256], const std::function<void(int)> &progress = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

} // namespace phantom
