#pragma once
// The regularised inverse of the reconstruction library: a one-step Gauss-Newton solution of the
// linearised half-space model on a node grid (the electrode cells' centres at the seven layer depths),
//     x = (H + lambda diag(H) + ridge)^-1 J^T y,   H = J^T J,
// with the NOSER-like diagonal weighting that restores the depth sensitivity plain back-projection lacks.
// J^T y is the back-projection of the deviations onto the nodes (a product of the deviation matrix with
// the electrode gradients, never the full matrix J); the factor of the normal matrix depends only on the
// usable electrodes and the variant and is shared process-wide.
#include <memory>
#include <vector>

#include "platform/vexo/vexo_core.h"

namespace vexo_core {

// The nodes: in each of the seven shown layers and in two more below them (so that what lies deeper
// than the last shown layer is not drawn into it), one node per block of s x s electrode cells that
// reaches into the disc: s = 1 down to 25 mm, 2 in the deeper shown layers, 3 in the two below, as the
// resolution falls with depth.
inline constexpr int kNodeLayers = 9;
int NodeCount();

class Operator;

// Weights m's deviations as the inverse assumes: what the background per distance explains is taken
// out, and what a factor per electrode of plausible size explains (see vexo_inverse.cpp).
void RemoveBackground(Measurement &m);

// The shared operator for the usable electrodes of m and the variant, built when no process-wide copy
// exists (reporting progress from `from` to `to` when progress is given). Null when the progress
// callback asked to stop.
std::shared_ptr<const Operator> SharedOperator(const Measurement &m, int variant, Progress *progress, int from, int to);

// True when the operator for m's usable electrodes and the variant is shared already; the operator
// itself, or null.
bool IsShared(const Measurement &m, int variant);
std::shared_ptr<const Operator> FindShared(const Measurement &m, int variant);

// The relative conductivity change at every node (NodeCount values), standardised, reporting progress from `from` to
// `to`. False when stopped.
bool SolveNodes(const Operator &op, const Measurement &m, std::vector<double> &x, Progress *progress, int from, int to);

// Without the operator: the back-projection onto the nodes, each normalised by the length of its
// sensitivity (the correlation of the data with what a small inclusion there would give).
void QuickNodes(const Measurement &m, std::vector<double> &x);

// The node values of one shown layer at the 36 x 36 points of a stored layer (bottom-up) or of the
// preview (top-down), bilinear between node centres; blocks beyond the disc take the values of their
// nearest blocks inside.
void NodesToGrid(const std::vector<double> &x, int layer, bool bottomUp, double *grid1296);

// Number of operators kept (least recently used first out) and how many were built, for tests.
int SharedOperatorsBuilt();
void ClearSharedOperators();

} // namespace vexo_core
