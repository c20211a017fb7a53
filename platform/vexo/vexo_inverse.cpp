#include "platform/vexo/vexo_inverse.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "platform/phantom.h"

// The linearised model (see vexo_core.cpp): a relative conductivity change x_j in the volume V of node j
// changes the normalised transfer impedance of the pair (a, m) by
//     J(a, m; j) x_j = -V / (2 pi) g_a(j) . g_m(j) x_j,   g_e(p) = (p - e) / |p - e|^3 (lengths in pitches).
// The normal matrix needs no pair loop: over all ordered pairs,
//     sum_{a, m} (g_a(j) . g_m(j)) (g_a(k) . g_m(k)) = sum_{s, t} M_{js, kt}^2,   M = G^T G,
// with G the n x 3N matrix of the gradients' components (s, t = x, y, z), less the pairs a = m,
// sum_a |g_a(j)|^2 |g_a(k)|^2; each unordered pair is half of it. Pairs without data count as measured
// with no deviation (there are few: whole electrodes without contact are left out of G).

namespace vexo_core {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Nodes per block of the normal matrix and of the back-projection.
constexpr int kBuildBlock = 64;
constexpr int kSolveBlock = 24;
// Operators kept at once (each about 30 MB).
constexpr size_t kKeptOperators = 3;

// Regularisation relative to each node's own sensitivity (the diagonal of H) and a share of its layer's
// mean, per variant, and a small ridge relative to the mean diagonal that keeps the matrix definite
// whatever the electrodes. Chosen by measurement on the quality fixtures (tools/vexo_quality), also
// with electrode gain errors applied to them: weaker regularisation moves deep inclusions a layer down
// and lets the model's errors at depth draw the peak away.
constexpr double kLambda = 0.2;
constexpr double kLambdaStrong = 0.5;
constexpr double kLayerShare = 0.3;
// The outermost ring of electrode cells sees the body's edge (and every electrode error there) as
// conductivity next to it; its nodes are shown at this share of their value.
constexpr double kRimShare = 0.25;
double LambdaOf(int variant) { return variant == 2 ? kLambdaStrong : kLambda; }
constexpr double kRidge = 1e-6;
// How freely each electrode's own factor explains its pairs, relative to the mean weight of an
// electrode's pairs. Only enough to keep the Gram matrix definite (one factor common to all electrodes
// is a pattern of the distance alone): gain errors of 0.2 % already outweigh a deep inclusion's signal,
// so whatever of them a larger prior leaves in the data becomes structure that draws the peak of an
// inclusion from 25 mm down to the rim. Down to 39 mm an inclusion's pattern hardly factors over the
// electrodes, so taking the factors out whole costs it little; one at 46 mm under the middle of the
// disc, whose broad pattern is much like a factor on the central electrodes, goes out with them
// (measured on the quality fixtures, with and without gain errors).
constexpr double kElectrodeFactorPrior = 1e-4;

using Set = std::array<uint64_t, 4>;

Set SetOf(const Measurement &m)
{
    Set s{};
    for (int e : m.Electrodes)
        s[e / 64] |= uint64_t(1) << (e % 64);
    return s;
}

int KeyVariant(int variant) { return variant == 2 ? 2 : 1; }

int SquaredDistance(int a, int b)
{
    const int dr = ElectrodeRows[a] - ElectrodeRows[b], dc = ElectrodeColumns[a] - ElectrodeColumns[b];
    return dr * dr + dc * dc;
}

double InverseDistanceOf(int a, int b) { return 1.0 / std::sqrt(double(SquaredDistance(a, b))); }

// What the deviations y(a, m) = (Z d / background - 1) / d hold besides inclusions: a constant per
// electrode distance (the background's dependence on distance, fitted per distance in Prepare) and per
// electrode a factor on all its pairs (its gain and contact: a factor 1 + f on Z adds f / d to y).
// Over the unordered pairs of the usable electrodes, B holds these directions (distances first, then
// electrodes); the distances are taken out whole, the electrode factors all but whole
// (kElectrodeFactorPrior): with the Gram matrix K = B^T B + prior (electrodes only), the
// data become W y and the model W J, W = I - B K^-1 B^T, the weighting of least squares that treats
// the electrode factors as random.
struct Background {
    explicit Background(const std::vector<int> &electrodes)
    {
        const int n = int(electrodes.size());
        constexpr int kMaxSquared = 2 * 17 * 17;
        std::vector<int> binOf(kMaxSquared + 1, -1);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                binOf[SquaredDistance(electrodes[a], electrodes[b])] = 0;
        for (int &bin : binOf)
            if (bin == 0)
                bin = Bins++;
        InverseDistance = Eigen::MatrixXf::Zero(n, n);
        Eigen::MatrixXd k = Eigen::MatrixXd::Zero(Bins + n, Bins + n);
        PairBin.reserve(size_t(n) * (n - 1) / 2);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                const int bin = binOf[SquaredDistance(electrodes[a], electrodes[b])];
                const double w = InverseDistanceOf(electrodes[a], electrodes[b]);
                PairBin.push_back(bin);
                InverseDistance(a, b) = InverseDistance(b, a) = float(w);
                k(bin, bin) += 1.0;
                for (int e : {a, b}) {
                    k(Bins + e, bin) += w;
                    k(Bins + e, Bins + e) += w * w;
                }
                k(Bins + b, Bins + a) += w * w;
            }
        double mean = 0.0;
        for (int e = 0; e < n; ++e)
            mean += k(Bins + e, Bins + e) / n;
        for (int e = 0; e < n; ++e)
            k(Bins + e, Bins + e) += kElectrodeFactorPrior * mean;
        Gram.compute(k); // lower triangle
    }
    int Rank() const { return int(Gram.rows()); }

    int Bins = 0;
    std::vector<int> PairBin;         // per unordered pair (a < b, row by row)
    Eigen::MatrixXf InverseDistance;  // n x n, 0 on the diagonal
    Eigen::LLT<Eigen::MatrixXd> Gram; // K, distances first, then the electrodes
};

struct Node {
    int Layer, Row, Column; // block row and column at the layer's spacing
    double X, Y, Z;         // pitches: x right, y down the mask rows, z depth
    double Scale;           // V / (2 pi), V the node's volume in cubic pitches
    bool Rim;               // under the outermost ring of electrode cells (single-cell layers only)
};

struct NodeLayout {
    std::vector<Node> Nodes;
    int First[kNodeLayers + 1] = {};
    int Spacing[kNodeLayers] = {};
    std::vector<int> Index[kNodeLayers]; // block row * blocks + block column -> node, or -1
};

const NodeLayout &Layout()
{
    static const NodeLayout layout = [] {
        NodeLayout l;
        constexpr int kSpacing[kNodeLayers] = {1, 1, 1, 1, 2, 2, 2, 3, 3};
        for (int layer = 0; layer < kNodeLayers; ++layer) {
            const int s = kSpacing[layer], blocks = 18 / s;
            const double last = phantom::kLayerDepthsMm[phantom::kLayerCount - 1];
            const double depth = layer < phantom::kLayerCount ? phantom::kLayerDepthsMm[layer]
                                                              : last + 7.0 * (layer - phantom::kLayerCount + 1);
            l.Spacing[layer] = s;
            l.First[layer] = int(l.Nodes.size());
            l.Index[layer].assign(size_t(blocks) * blocks, -1);
            for (int br = 0; br < blocks; ++br)
                for (int bc = 0; bc < blocks; ++bc) {
                    bool inside = false;
                    for (int r = br * s; r < br * s + s; ++r)
                        for (int c = bc * s; c < bc * s + s; ++c)
                            inside = inside || IsElectrodeCell(r, c);
                    if (!inside)
                        continue;
                    l.Index[layer][size_t(br) * blocks + bc] = int(l.Nodes.size());
                    const double volume = double(s * s) * 7.0 / phantom::kElectrodePitchMm;
                    bool rim = false;
                    if (s == 1)
                        for (int dr = -1; dr <= 1; ++dr)
                            for (int dc = -1; dc <= 1; ++dc) {
                                const int r = br + dr, c = bc + dc;
                                rim = rim || r < 0 || r > 17 || c < 0 || c > 17 || !IsElectrodeCell(r, c);
                            }
                    l.Nodes.push_back({layer, br, bc, (bc + 0.5) * s, (br + 0.5) * s,
                                       depth / phantom::kElectrodePitchMm, volume / (2.0 * kPi), rim});
                }
        }
        l.First[kNodeLayers] = int(l.Nodes.size());
        return l;
    }();
    return layout;
}

} // namespace

int NodeCount() { return int(Layout().Nodes.size()); }

void RemoveBackground(Measurement &m)
{
    const int n = int(m.Electrodes.size());
    const Background basis(m.Electrodes);
    const int bins = basis.Bins;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(basis.Rank());
    size_t p = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b, ++p) {
            const double y = m.Deviation[size_t(a) * n + b];
            rhs[basis.PairBin[p]] += y;
            for (int e : {a, b})
                rhs[bins + e] += y * basis.InverseDistance(a, b);
        }
    const Eigen::VectorXd c = basis.Gram.solve(rhs);
    p = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b, ++p) {
            float &y = m.Deviation[size_t(a) * n + b];
            if (y == 0.0f)
                continue; // a missing pair
            const double ea = c[bins + a], eb = c[bins + b];
            y = float(y - c[basis.PairBin[p]] - (ea + eb) * basis.InverseDistance(a, b));
            if (y == 0.0f)
                y = 1e-30f;
            m.Deviation[size_t(b) * n + a] = y;
        }
}

class Operator {
public:
    Set Electrodes{};
    int Variant = 1;
    // n x 3N gradient components of the usable electrodes at the nodes, each node's scaled by the square
    // root of its V / (2 pi): node j holds columns 3j .. 3j + 2, and J(a, m; j) = -g~_a(j) . g~_m(j).
    Eigen::MatrixXf G;
    Eigen::LLT<Eigen::MatrixXd> Factor;
    // Per node: the factor that turns the solution into its standardised value (see Build).
    std::vector<double> Standard;
};

namespace {

std::mutex CacheLock;
// Most recently used last.
std::vector<std::shared_ptr<const Operator>> Cache;
int Built = 0;

std::shared_ptr<const Operator> Find(const Set &set, int variant)
{
    std::lock_guard<std::mutex> lock(CacheLock);
    for (size_t i = 0; i < Cache.size(); ++i)
        if (Cache[i]->Electrodes == set && Cache[i]->Variant == variant) {
            std::shared_ptr<const Operator> found = Cache[i];
            Cache.erase(Cache.begin() + long(i));
            Cache.push_back(found);
            return found;
        }
    return nullptr;
}

// Reports progress between from and to for step of steps; true when asked to stop.
bool Step(Progress *progress, int from, int to, long step, long steps)
{
    return progress && progress->Report(from + int((to - from) * step / steps));
}

// The scaled gradients of the usable electrodes at every node, and their squared lengths.
void Gradients(const Measurement &m, Eigen::MatrixXf &g, Eigen::MatrixXf &lengths)
{
    const NodeLayout &layout = Layout();
    const int nodes = int(layout.Nodes.size()), n = int(m.Electrodes.size());
    g.resize(n, 3 * nodes);
    lengths.resize(n, nodes);
    for (int j = 0; j < nodes; ++j) {
        const Node &node = layout.Nodes[size_t(j)];
        const double root = std::sqrt(node.Scale);
        for (int a = 0; a < n; ++a) {
            const int e = m.Electrodes[a];
            const double dx = node.X - (ElectrodeColumns[e] + 0.5), dy = node.Y - (ElectrodeRows[e] + 0.5), dz = node.Z;
            const double r2 = dx * dx + dy * dy + dz * dz;
            const double inv3 = root / (r2 * std::sqrt(r2));
            g(a, 3 * j) = float(dx * inv3);
            g(a, 3 * j + 1) = float(dy * inv3);
            g(a, 3 * j + 2) = float(dz * inv3);
            lengths(a, j) = float(node.Scale / (r2 * r2));
        }
    }
}

// b = J^T y, reporting progress; false when stopped.
bool BackProjection(const Eigen::MatrixXf &g, const Measurement &m, Eigen::VectorXd &b, Progress *progress, int from, int to)
{
    const int n = int(m.Electrodes.size()), nodes = int(g.cols() / 3);
    const Eigen::Map<const Eigen::MatrixXf> y(m.Deviation.data(), n, n);
    b.resize(nodes);
    const int blocks = (nodes + kSolveBlock - 1) / kSolveBlock;
    for (int blk = 0; blk < blocks; ++blk) {
        const int j0 = blk * kSolveBlock, nj = std::min(kSolveBlock, nodes - j0);
        // Y is symmetric with a zero diagonal: the sum over unordered pairs is half of g^T Y g.
        const auto gb = g.middleCols(3 * j0, 3 * nj);
        const Eigen::MatrixXf t = y * gb;
        for (int jj = 0; jj < nj; ++jj) {
            double sum = 0.0;
            for (int c = 3 * jj; c < 3 * jj + 3; ++c)
                sum += double(gb.col(c).dot(t.col(c)));
            b[j0 + jj] = -0.5 * sum;
        }
        if (Step(progress, from, to, blk + 1, blocks + 1))
            return false;
    }
    return true;
}

std::shared_ptr<const Operator> Build(const Measurement &m, int variant, Progress *progress, int from, int to)
{
    const NodeLayout &layout = Layout();
    const int nodes = int(layout.Nodes.size());
    auto op = std::make_shared<Operator>();
    op->Electrodes = SetOf(m);
    op->Variant = variant;
    const int n = int(m.Electrodes.size());
    Eigen::MatrixXf lengths; // |g~_a(j)|^2
    Gradients(m, op->G, lengths);

    // The lower triangle of H = J^T J over the unordered pairs, block by block.
    Eigen::MatrixXd h(nodes, nodes);
    const int blocks = (nodes + kBuildBlock - 1) / kBuildBlock;
    const long steps = long(blocks) * (blocks + 1) / 2 + 2;
    long step = 0;
    for (int bj = 0; bj < blocks; ++bj)
        for (int bk = 0; bk <= bj; ++bk) {
            const int j0 = bj * kBuildBlock, k0 = bk * kBuildBlock;
            const int nj = std::min(kBuildBlock, nodes - j0), nk = std::min(kBuildBlock, nodes - k0);
            const Eigen::MatrixXf mm = op->G.middleCols(3 * j0, 3 * nj).transpose() * op->G.middleCols(3 * k0, 3 * nk);
            const Eigen::MatrixXf same = lengths.middleCols(j0, nj).transpose() * lengths.middleCols(k0, nk);
            for (int jj = 0; jj < nj; ++jj)
                for (int kk = 0; kk < nk; ++kk) {
                    double sum = 0.0;
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b) {
                            const double v = mm(3 * jj + a, 3 * kk + b);
                            sum += v * v;
                        }
                    h(j0 + jj, k0 + kk) = 0.5 * (sum - double(same(jj, kk)));
                }
            if (Step(progress, from, to, ++step, steps))
                return nullptr;
        }

    // The data are weighted by W (RemoveBackground), so is the model:
    // H = J^T W J = J^T J - (B^T J)^T K^-1 (B^T J), from the rows of B^T J scaled by K's factor.
    {
        const Background basis(m.Electrodes);
        const int bins = basis.Bins, rank = basis.Rank();
        Eigen::MatrixXd c = Eigen::MatrixXd::Zero(rank, nodes);
        // Distance rows: the sum of each pair's g~_a . g~_m (= -J) over the pairs at that distance.
        std::vector<double> acc(static_cast<size_t>(bins));
        for (int j = 0; j < nodes; ++j) {
            std::fill(acc.begin(), acc.end(), 0.0);
            size_t p = 0;
            for (int a = 0; a < n; ++a) {
                const float ax = op->G(a, 3 * j), ay = op->G(a, 3 * j + 1), az = op->G(a, 3 * j + 2);
                for (int b = a + 1; b < n; ++b)
                    acc[size_t(basis.PairBin[p++])] +=
                        double(ax * op->G(b, 3 * j) + ay * op->G(b, 3 * j + 1) + az * op->G(b, 3 * j + 2));
            }
            for (int k = 0; k < bins; ++k)
                c(k, j) = acc[size_t(k)];
            if (j % 64 == 63 && Step(progress, from, to, step, steps))
                return nullptr;
        }
        // Electrode rows: the sum over m of g~_e . g~_m / d(e, m), from the inverse distances times G.
        const Eigen::MatrixXf wg = basis.InverseDistance * op->G;
        for (int e = 0; e < n; ++e)
            for (int j = 0; j < nodes; ++j)
                c(bins + e, j) = double(op->G(e, 3 * j)) * wg(e, 3 * j) + double(op->G(e, 3 * j + 1)) * wg(e, 3 * j + 1) +
                                 double(op->G(e, 3 * j + 2)) * wg(e, 3 * j + 2);
        basis.Gram.matrixL().solveInPlace(c);
        h.selfadjointView<Eigen::Lower>().rankUpdate(c.transpose(), -1.0);
        if (Step(progress, from, to, step, steps))
            return nullptr;
    }

    // Regularisation: each node's own sensitivity plus a share of its layer's mean, so that nodes at the
    // rim, which few pairs see, are damped like those in the middle.
    double meanDiagonal = 0.0, layerMean[kNodeLayers] = {};
    for (int j = 0; j < nodes; ++j) {
        const int layer = layout.Nodes[size_t(j)].Layer;
        meanDiagonal += h(j, j) / nodes;
        layerMean[layer] += h(j, j) / (layout.First[layer + 1] - layout.First[layer]);
    }
    const double lambda = LambdaOf(variant);
    std::vector<double> weight(static_cast<size_t>(nodes));
    for (int j = 0; j < nodes; ++j) {
        weight[size_t(j)] = h(j, j) + kLayerShare * layerMean[layout.Nodes[size_t(j)].Layer] + kRidge * meanDiagonal / lambda;
        h(j, j) += lambda * weight[size_t(j)];
    }
    op->Factor.compute(h);
    if (op->Factor.info() != Eigen::Success || Step(progress, from, to, ++step, steps))
        return nullptr;

    // Standardisation: with W = diag(weight), the solution of a single point source at node q is
    // x_j = (W^-1/2 R' W^1/2)_jq times its strength, R' = (H' + lambda I)^-1 H' the symmetric resolution
    // matrix of the scaled problem (H' = W^-1/2 H W^-1/2), whose diagonal is that of R = A^-1 H =
    // I - lambda A^-1 W. Dividing sqrt(W_j) x_j by sqrt(R_jj) gives R'_jq / sqrt(R'_jj), which is largest
    // at j = q (R' is positive semi-definite): the standardised solution puts a single inclusion at its
    // node, in depth as well, whatever the regularisation. diag(A^-1) = the squared column norms of
    // L^-1, solved column block by column block on the trailing part of the factor.
    const Eigen::MatrixXd &factor = op->Factor.matrixLLT();
    op->Standard.resize(size_t(nodes));
    for (int c0 = 0; c0 < nodes; c0 += kBuildBlock) {
        const int nc = std::min(kBuildBlock, nodes - c0), rest = nodes - c0;
        Eigen::MatrixXd columns = Eigen::MatrixXd::Zero(rest, nc);
        columns.topRows(nc).setIdentity();
        factor.bottomRightCorner(rest, rest).triangularView<Eigen::Lower>().solveInPlace(columns);
        for (int c = 0; c < nc; ++c) {
            const int j = c0 + c;
            const double resolution = 1.0 - lambda * weight[size_t(j)] * columns.col(c).squaredNorm();
            op->Standard[size_t(j)] = std::sqrt(weight[size_t(j)] / meanDiagonal / std::max(resolution, 1e-12)) *
                                      (layout.Nodes[size_t(j)].Rim ? kRimShare : 1.0);
        }
    }
    if (Step(progress, from, to, steps, steps))
        return nullptr;
    return op;
}

} // namespace

std::shared_ptr<const Operator> SharedOperator(const Measurement &m, int variant, Progress *progress, int from, int to)
{
    variant = KeyVariant(variant);
    const Set set = SetOf(m);
    if (std::shared_ptr<const Operator> found = Find(set, variant))
        return found;
    // Built outside the lock: another thread may build the same one meanwhile; the first kept wins.
    std::shared_ptr<const Operator> op = Build(m, variant, progress, from, to);
    if (!op)
        return nullptr;
    std::lock_guard<std::mutex> lock(CacheLock);
    ++Built;
    for (const auto &kept : Cache)
        if (kept->Electrodes == set && kept->Variant == variant)
            return kept;
    if (Cache.size() >= kKeptOperators)
        Cache.erase(Cache.begin());
    Cache.push_back(op);
    return op;
}

bool IsShared(const Measurement &m, int variant) { return Find(SetOf(m), KeyVariant(variant)) != nullptr; }

std::shared_ptr<const Operator> FindShared(const Measurement &m, int variant)
{
    return Find(SetOf(m), KeyVariant(variant));
}

bool SolveNodes(const Operator &op, const Measurement &m, std::vector<double> &x, Progress *progress, int from, int to)
{
    const int nodes = NodeCount();
    Eigen::VectorXd b;
    if (!BackProjection(op.G, m, b, progress, from, to))
        return false;
    const Eigen::VectorXd solution = op.Factor.solve(b);
    x.resize(size_t(nodes));
    for (int j = 0; j < nodes; ++j)
        x[size_t(j)] = solution[j] * op.Standard[size_t(j)];
    return !Step(progress, from, to, 1, 1);
}

void QuickNodes(const Measurement &m, std::vector<double> &x)
{
    const NodeLayout &layout = Layout();
    const int nodes = NodeCount();
    Eigen::MatrixXf g, lengths;
    Gradients(m, g, lengths);
    Eigen::VectorXd b;
    BackProjection(g, m, b, nullptr, 0, 0);
    // |J_j|^2 over the unordered pairs from the 3 x 3 blocks of G^T G, as in Build.
    x.resize(size_t(nodes));
    for (int j = 0; j < nodes; ++j) {
        const Eigen::Matrix3f block = g.middleCols(3 * j, 3).transpose() * g.middleCols(3 * j, 3);
        const double squared = 0.5 * (double(block.squaredNorm()) - double(lengths.col(j).squaredNorm()));
        x[size_t(j)] = b[j] / std::sqrt(std::max(squared, 1e-30)) * (layout.Nodes[size_t(j)].Rim ? kRimShare : 1.0);
    }
}

void NodesToGrid(const std::vector<double> &x, int layer, bool bottomUp, double *grid1296)
{
    const NodeLayout &layout = Layout();
    const int s = layout.Spacing[layer], n = 18 / s;
    std::vector<double> cell(size_t(n) * n, 0.0);
    std::vector<char> known(size_t(n) * n, 0);
    for (size_t i = 0; i < cell.size(); ++i)
        if (const int node = layout.Index[layer][i]; node >= 0) {
            cell[i] = x[size_t(node)];
            known[i] = 1;
        }
    // Blocks beyond the disc, ring by ring: the mean of their known neighbours.
    for (bool more = true; more;) {
        more = false;
        std::vector<double> next = cell;
        std::vector<char> nextKnown = known;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                if (known[size_t(r) * n + c])
                    continue;
                double sum = 0.0;
                int count = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr >= 0 && rr < n && cc >= 0 && cc < n && known[size_t(rr) * n + cc]) {
                            sum += cell[size_t(rr) * n + cc];
                            ++count;
                        }
                    }
                if (count) {
                    next[size_t(r) * n + c] = sum / count;
                    nextKnown[size_t(r) * n + c] = 1;
                } else {
                    more = true;
                }
            }
        cell.swap(next);
        known.swap(nextKnown);
    }
    // Grid point (r, c) lies at (c + 0.5) / 2 cells across and (r + 0.5) / 2 down (top-down); block
    // (R, C) has its centre at ((C + 0.5) s, (R + 0.5) s).
    for (int r = 0; r < 36; ++r) {
        const double down = bottomUp ? (35 - r + 0.5) / 2.0 : (r + 0.5) / 2.0;
        const double u = std::clamp(down / s - 0.5, 0.0, double(n - 1));
        const int r0 = std::min(int(u), n - 2);
        const double fr = u - r0;
        for (int c = 0; c < 36; ++c) {
            const double v = std::clamp((c + 0.5) / 2.0 / s - 0.5, 0.0, double(n - 1));
            const int c0 = std::min(int(v), n - 2);
            const double fc = v - c0;
            const double *row0 = &cell[size_t(r0) * n], *row1 = &cell[size_t(r0 + 1) * n];
            const double top = row0[c0] + (row0[c0 + 1] - row0[c0]) * fc;
            const double bottom = row1[c0] + (row1[c0 + 1] - row1[c0]) * fc;
            grid1296[r * 36 + c] = top + (bottom - top) * fr;
        }
    }
}

int SharedOperatorsBuilt()
{
    std::lock_guard<std::mutex> lock(CacheLock);
    return Built;
}

void ClearSharedOperators()
{
    std::lock_guard<std::mutex> lock(CacheLock);
    Cache.clear();
}

} // namespace vexo_core
