#include "platform/phantom_fdm/phantom_fdm.h"

#include <Eigen/CholmodSupport>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace phantom {
namespace {

constexpr double kPi = 3.14159265358979323846;

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Solver = Eigen::ConjugateGradient<SparseMatrix, Eigen::Lower | Eigen::Upper, Eigen::IncompleteCholesky<double>>;

// Node coordinates of one axis: uniform spacing h on [coreLow, coreHigh] through the point `anchor`,
// then spacing growing by `growth` per node outwards until the ends lie `wall` beyond the array's
// extent [arrayLow, arrayHigh]. Without a low side (the depth axis) the axis starts at coreLow.
std::vector<double> Axis(double anchor, double h, double coreLow, double coreHigh, double arrayLow, double arrayHigh,
                         double growth, double wall, bool lowSide)
{
    std::vector<double> low, core;
    const int first = int(std::ceil((coreLow - anchor) / h - 1e-9));
    const int last = int(std::floor((coreHigh - anchor) / h + 1e-9));
    for (int i = first; i <= last; ++i)
        core.push_back(anchor + i * h);
    std::vector<double> axis;
    if (lowSide) {
        double x = core.front(), step = h;
        while (x > arrayLow - wall) {
            step *= growth;
            x -= step;
            low.push_back(x);
        }
        axis.assign(low.rbegin(), low.rend());
    }
    axis.insert(axis.end(), core.begin(), core.end());
    double x = core.back(), step = h;
    while (x < arrayHigh + wall) {
        step *= growth;
        x += step;
        axis.push_back(x);
    }
    return axis;
}

} // namespace

struct FiniteDifferenceModel::Impl {
    FiniteDifferenceOptions Options;
    std::vector<double> X, Y, Z; // node coordinates, mm
    int Nx = 0, Ny = 0, Nz = 0;
    SparseMatrix A;
    // Per electrode: unknowns of its disc and their weights (summing to 1).
    std::vector<int> ElectrodeNodes[kElectrodes];
    std::vector<double> ElectrodeWeights[kElectrodes];
    double Scale = 0.0; // raw units per potential of a unit current at unit conductivity

    std::mutex SolverMutex;
    std::unique_ptr<Solver> SharedSolver;

    // Unknowns are the nodes off the grounded walls (x and y ends, the bottom); the top plane is insulating.
    int Index(int i, int j, int k) const { return ((k * (Ny - 2)) + (j - 1)) * (Nx - 2) + (i - 1); }
    bool IsUnknown(int i, int j, int k) const { return i > 0 && i < Nx - 1 && j > 0 && j < Ny - 1 && k < Nz - 1; }

    std::unique_ptr<Solver> MakeSolver() const
    {
        auto solver = std::make_unique<Solver>();
        solver->setTolerance(Options.Tolerance);
        solver->setMaxIterations(20000);
        solver->compute(A);
        if (solver->info() != Eigen::Success)
            throw std::runtime_error("forward model: the preconditioner could not be built");
        return solver;
    }

    std::vector<double> Solve(Solver &solver, int f) const
    {
        Eigen::VectorXd b = Eigen::VectorXd::Zero(A.rows());
        for (size_t n = 0; n < ElectrodeNodes[f].size(); ++n)
            b[ElectrodeNodes[f][n]] += ElectrodeWeights[f][n];
        const Eigen::VectorXd u = solver.solve(b);
        if (solver.info() != Eigen::Success)
            throw std::runtime_error("forward model: no convergence for electrode " + std::to_string(f));
        std::vector<double> row(kElectrodes, 0.0);
        Measure(u, f, row.data());
        return row;
    }

    // Transfer impedances of the potential u of injection electrode f at every electrode (0 at f).
    template <typename Vector>
    void Measure(const Vector &u, int f, double *row) const
    {
        for (int m = 0; m < kElectrodes; ++m) {
            double v = 0.0;
            if (m != f)
                for (size_t n = 0; n < ElectrodeNodes[m].size(); ++n)
                    v += ElectrodeWeights[m][n] * u[ElectrodeNodes[m][n]];
            row[m] = v * Scale;
        }
    }
};

FiniteDifferenceModel::FiniteDifferenceModel(const PhantomSpec &spec, const FiniteDifferenceOptions &options)
    : D(std::make_unique<Impl>())
{
    Impl &d = *D;
    d.Options = options;
    if (options.SubdivisionsPerPitch < 1 || !(options.GrowthFactor > 1.0) || !(options.WallDistanceMm > 0.0) ||
        !(options.CoreDepthMm > 0.0) || !(options.CoreMarginMm >= 0.0) || !(options.ElectrodeDiameterMm >= 0.0))
        throw std::invalid_argument("forward model: invalid grid options");

    // Electrode centres are at (c + 0.5) * pitch for c = 0..17; the core spans them plus the margin.
    const double h = kElectrodePitchMm / options.SubdivisionsPerPitch;
    const double anchor = 0.5 * kElectrodePitchMm;
    const double lowCentre = anchor, highCentre = 17.5 * kElectrodePitchMm;
    d.X = Axis(anchor, h, lowCentre - options.CoreMarginMm, highCentre + options.CoreMarginMm, 0.0, kGridSpanMm,
               options.GrowthFactor, options.WallDistanceMm, true);
    d.Y = d.X;
    d.Z = Axis(0.0, h, 0.0, options.CoreDepthMm, 0.0, 0.0, options.GrowthFactor, options.WallDistanceMm, false);
    d.Nx = int(d.X.size());
    d.Ny = int(d.Y.size());
    d.Nz = int(d.Z.size());
    const int nx = d.Nx, ny = d.Ny, nz = d.Nz;

    // Conductivity of every cell (background 1): each inclusion adds (ratio - 1) times the fraction of
    // the cell it fills, sampled on 4 x 4 x 4 points.
    const auto cell = [&](int i, int j, int k) { return (size_t(k) * (ny - 1) + j) * (nx - 1) + i; };
    std::vector<double> sigma(size_t(nx - 1) * (ny - 1) * (nz - 1), 1.0);
    for (const Inclusion &inc : spec.Inclusions) {
        const double r = inc.DiameterMm / 2.0;
        if (!(r > 0.0))
            continue;
        const auto range = [](const std::vector<double> &axis, double lo, double hi, int &a, int &b) {
            a = int(std::upper_bound(axis.begin(), axis.end(), lo) - axis.begin()) - 1;
            b = int(std::lower_bound(axis.begin(), axis.end(), hi) - axis.begin());
            a = std::max(a, 0);
            b = std::min(b, int(axis.size()) - 1);
        };
        int i0, i1, j0, j1, k0, k1;
        range(d.X, inc.Centre.x - r, inc.Centre.x + r, i0, i1);
        range(d.Y, inc.Centre.y - r, inc.Centre.y + r, j0, j1);
        range(d.Z, inc.Centre.z - r, inc.Centre.z + r, k0, k1);
        constexpr int s = 4;
        for (int k = k0; k < k1; ++k)
            for (int j = j0; j < j1; ++j)
                for (int i = i0; i < i1; ++i) {
                    int inside = 0;
                    for (int c = 0; c < s; ++c)
                        for (int b = 0; b < s; ++b)
                            for (int a = 0; a < s; ++a) {
                                const double px = d.X[i] + (a + 0.5) / s * (d.X[i + 1] - d.X[i]) - inc.Centre.x;
                                const double py = d.Y[j] + (b + 0.5) / s * (d.Y[j + 1] - d.Y[j]) - inc.Centre.y;
                                const double pz = d.Z[k] + (c + 0.5) / s * (d.Z[k + 1] - d.Z[k]) - inc.Centre.z;
                                inside += px * px + py * py + pz * pz <= r * r;
                            }
                    sigma[cell(i, j, k)] += (inc.ConductivityRatio - 1.0) * inside / double(s * s * s);
                }
    }
    for (double &v : sigma)
        if (!(v > 1e-6))
            v = 1e-6; // a sphere of ratio 0 is an insulator, kept barely conducting so the system stays definite

    // Conductances of the grid edges (finite volumes on the nodes): every cell passes a quarter of its
    // cross-section to each of its four edges along an axis. Edge arrays are indexed by the lower node.
    const auto node = [&](int i, int j, int k) { return (size_t(k) * ny + j) * nx + i; };
    std::vector<double> gx(size_t(nx) * ny * nz, 0.0), gy(gx.size(), 0.0), gz(gx.size(), 0.0);
    for (int k = 0; k < nz - 1; ++k)
        for (int j = 0; j < ny - 1; ++j)
            for (int i = 0; i < nx - 1; ++i) {
                const double s = sigma[cell(i, j, k)];
                const double hx = d.X[i + 1] - d.X[i], hy = d.Y[j + 1] - d.Y[j], hz = d.Z[k + 1] - d.Z[k];
                const double cx = s * hy * hz / 4.0 / hx, cy = s * hx * hz / 4.0 / hy, cz = s * hx * hy / 4.0 / hz;
                for (int b = 0; b < 2; ++b)
                    for (int a = 0; a < 2; ++a) {
                        gx[node(i, j + a, k + b)] += cx;
                        gy[node(i + a, j, k + b)] += cy;
                        gz[node(i + a, j + b, k)] += cz;
                    }
            }

    // The symmetric system: rows and columns in unknown order, so every column is filled in row order.
    const int n = (nx - 2) * (ny - 2) * (nz - 1);
    d.A.resize(n, n);
    d.A.reserve(Eigen::VectorXi::Constant(n, 7));
    for (int k = 0; k < nz - 1; ++k)
        for (int j = 1; j < ny - 1; ++j)
            for (int i = 1; i < nx - 1; ++i) {
                const int p = d.Index(i, j, k);
                const double gxm = gx[node(i - 1, j, k)], gxp = gx[node(i, j, k)];
                const double gym = gy[node(i, j - 1, k)], gyp = gy[node(i, j, k)];
                const double gzm = k > 0 ? gz[node(i, j, k - 1)] : 0.0, gzp = gz[node(i, j, k)];
                const auto add = [&](int ii, int jj, int kk, double g) {
                    if (d.IsUnknown(ii, jj, kk))
                        d.A.insert(d.Index(ii, jj, kk), p) = -g;
                };
                if (k > 0)
                    add(i, j, k - 1, gzm);
                add(i, j - 1, k, gym);
                add(i - 1, j, k, gxm);
                d.A.insert(p, p) = gxm + gxp + gym + gyp + gzm + gzp;
                add(i + 1, j, k, gxp);
                add(i, j + 1, k, gyp);
                add(i, j, k + 1, gzp);
            }
    d.A.makeCompressed();

    // Electrode discs: surface nodes within the disc, weighted by their share of the surface; a disc
    // smaller than the grid spacing is its centre node.
    const auto dual = [](const std::vector<double> &axis, int i) {
        const double lo = i > 0 ? axis[i] - axis[i - 1] : 0.0;
        const double hi = i + 1 < int(axis.size()) ? axis[i + 1] - axis[i] : 0.0;
        return (lo + hi) / 2.0;
    };
    const double radius = options.ElectrodeDiameterMm / 2.0;
    for (int e = 0; e < kElectrodes; ++e) {
        const Point3 c = ElectrodePosition(e);
        const int ci = int(std::lower_bound(d.X.begin(), d.X.end(), c.x - 1e-6) - d.X.begin());
        const int cj = int(std::lower_bound(d.Y.begin(), d.Y.end(), c.y - 1e-6) - d.Y.begin());
        double total = 0.0;
        for (int j = 1; j < ny - 1; ++j)
            for (int i = 1; i < nx - 1; ++i) {
                const double dx = d.X[i] - c.x, dy = d.Y[j] - c.y;
                if ((i != ci || j != cj) && dx * dx + dy * dy > radius * radius)
                    continue;
                const double w = dual(d.X, i) * dual(d.Y, j);
                d.ElectrodeNodes[e].push_back(d.Index(i, j, 0));
                d.ElectrodeWeights[e].push_back(w);
                total += w;
            }
        for (double &w : d.ElectrodeWeights[e])
            w /= total;
    }
    // A unit current into a half-space of unit conductivity gives 1 / (2 pi r); raw units give
    // ReferenceValue at one pitch.
    d.Scale = 2.0 * kPi * spec.ReferenceValue * kElectrodePitchMm;
}

FiniteDifferenceModel::~FiniteDifferenceModel() = default;

int FiniteDifferenceModel::Unknowns() const { return int(D->A.rows()); }
int FiniteDifferenceModel::NodesX() const { return D->Nx; }
int FiniteDifferenceModel::NodesY() const { return D->Ny; }
int FiniteDifferenceModel::NodesZ() const { return D->Nz; }

std::vector<double> FiniteDifferenceModel::Frame(int f) const
{
    if (f < 0 || f >= kElectrodes)
        throw std::out_of_range("forward model: no electrode " + std::to_string(f));
    std::lock_guard<std::mutex> lock(D->SolverMutex);
    if (!D->SharedSolver)
        D->SharedSolver = D->MakeSolver();
    return D->Solve(*D->SharedSolver, f);
}

void FiniteDifferenceModel::AllFrames(double out[256][256], const std::function<void(int)> &progress) const
{
    Eigen::CholmodSupernodalLLT<SparseMatrix> llt;
    llt.compute(D->A);
    if (llt.info() != Eigen::Success)
        throw std::runtime_error("forward model: the factorisation failed");
    // Right-hand sides in blocks: the back substitution of a block runs on the supernodes' dense kernels.
    constexpr int kBlock = 32;
    for (int f0 = 0; f0 < kElectrodes; f0 += kBlock) {
        Eigen::MatrixXd b = Eigen::MatrixXd::Zero(D->A.rows(), kBlock);
        for (int c = 0; c < kBlock; ++c)
            for (size_t n = 0; n < D->ElectrodeNodes[f0 + c].size(); ++n)
                b(D->ElectrodeNodes[f0 + c][n], c) += D->ElectrodeWeights[f0 + c][n];
        const Eigen::MatrixXd u = llt.solve(b);
        if (llt.info() != Eigen::Success)
            throw std::runtime_error("forward model: the back substitution failed");
        for (int c = 0; c < kBlock; ++c)
            D->Measure(u.col(c), f0 + c, out[f0 + c]);
        if (progress)
            progress(f0 + kBlock);
    }
}

} // namespace phantom
