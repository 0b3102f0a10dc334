// The relations summed after the tree loop, and the final averages of the
// depth and variable-use outputs.  Each parallel iteration owns one row of
// an output and takes the trees in tree order, so nothing is locked and
// the sums do not depend on the thread count.
#include "engine/auxiliary/auxiliary.h"

#include "engine/core/driver_state.h"
#include "engine/core/interrupt.h"
#include "engine/core/options.h"
#include "engine/core/request.h"
#include "engine/core/run_state.h"

#include <R_ext/Arith.h>

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {
constexpr unsigned int kInBag = 1, kOutOfBag = 2, kBoth = 3;
// Work of one parallel stretch, in pair-by-tree steps (tens of
// milliseconds); between stretches R is asked about interrupts.  A row of
// new cases against the training cases costs trees x training cases, so a
// fixed number of rows could take many seconds on large data.
constexpr double kStepsPerStretch = 1 << 25;
constexpr unsigned int kMostRowsPerStretch = 512;

inline unsigned long long triangleStart(unsigned int a) { return (unsigned long long)a * (a - 1) / 2; }

// `steps(a)` estimates the work of row a; the stretches depend on it and
// on nothing else, so neither the rows nor their sums depend on threads.
template <class Steps, class Body>
void parallelRows(unsigned int rows, Steps steps, Body body) {
  for (unsigned int first = 1; first <= rows;) {
    checkInterrupt();
    unsigned int last = first;
    double work = steps(first);
    while (last < rows && last - first + 1 < kMostRowsPerStretch && work + steps(last + 1) <= kStepsPerStretch)
      work += steps(++last);
    const long lo = first, hi = last;
#pragma omp parallel for num_threads(BV_RF_numThreads) schedule(static, 1)
    for (long a = lo; a <= hi; a++) body((unsigned int)a);
    first = last + 1;
  }
}

// Tree-path distance between two leaves given their paths from the root.
double leafDistance(const unsigned int *x, unsigned int xLength, const unsigned int *y, unsigned int yLength) {
  const unsigned int dx = xLength - 1, dy = yLength - 1;
  if (dx == 0) return 0.0;
  unsigned int common = 0;
  const unsigned int shorter = std::min(xLength, yLength);
  while (common < shorter && x[common] == y[common]) common++;
  return (double)((xLength - common) + (yLength - common)) / (double)(dx + dy);
}
}  // namespace

bool AuxiliaryRun::rowSelected(const TreeRelations &t, unsigned int row, unsigned int bits) const {
  if (predict_ || bits == kBoth) return t.rowLeaf[row] != 0;
  const bool drawn = t.drawCount[row] > 0;
  return t.rowLeaf[row] != 0 && (bits == kInBag ? drawn : !drawn);
}

void AuxiliaryRun::finalize() {
  if (relations_) {
    if (proxBits_) finalizeProximity();
    if (distBits_) finalizeDistance();
    if (weightBits_) finalizeWeight();
  }
  if (splitDepth_ != nullptr && runSplitDepthAvg()) {
    const double trees = BV_RF_validTreeCount;
    const size_t length = (size_t)p_ * n_;
    for (size_t k = 0; k < length; k++) splitDepth_[k] = trees > 0 ? splitDepth_[k] / trees : NA_REAL;
  }
  if (varUsed_ != nullptr && !runRequest().varUsedTree)
    for (unsigned int tree = 1; tree <= ntree_; tree++)
      for (unsigned int v = 0; v < p_; v++) varUsed_[v] += varUsedByTree_[(size_t)(tree - 1) * p_ + v];
}

// Trees in which both cases of a pair are selected: for a selection of
// all cases every tree with leaves, otherwise the common bits of the two
// cases' tree sets.
namespace {
struct PairCounter {
  unsigned int words = 0;
  unsigned int all = 0;
  std::vector<uint64_t> bits;
  unsigned int count(unsigned int a, unsigned int b) const {
    if (words == 0) return all;
    const uint64_t *x = bits.data() + (size_t)a * words, *y = bits.data() + (size_t)b * words;
    unsigned int c = 0;
    for (unsigned int w = 0; w < words; w++) c += (unsigned int)__builtin_popcountll(x[w] & y[w]);
    return c;
  }
};
}  // namespace

namespace {
template <class Selected>
PairCounter countPairs(const std::vector<TreeRelations> &trees, unsigned int g, bool everyCase, Selected selected) {
  PairCounter counter;
  std::vector<unsigned int> kept;
  for (unsigned int tree = 1; tree < trees.size(); tree++)
    if (trees[tree].captured) kept.push_back(tree);
  counter.all = (unsigned int)kept.size();
  if (everyCase || counter.all == 0) return counter;
  counter.words = (counter.all + 63) / 64;
  counter.bits.assign((size_t)(g + 1) * counter.words, 0);
  for (unsigned int q = 0; q < counter.all; q++) {
    const TreeRelations &t = trees[kept[q]];
    for (unsigned int i = 1; i <= g; i++)
      if (selected(t, i)) counter.bits[(size_t)i * counter.words + q / 64] |= 1ull << (q % 64);
  }
  return counter;
}
}  // namespace

unsigned int AuxiliaryRun::capturedTrees() const {
  unsigned int trees = 0;
  for (unsigned int tree = 1; tree <= ntree_; tree++) trees += trees_[tree].captured ? 1 : 0;
  return trees;
}

void AuxiliaryRun::finalizeProximity() {
  const unsigned int bits = proxBits_;
  double *out = proximity_;
  if (predict_ && bits == kBoth) {
    // New cases by training cases: every tree pairs each new case with
    // every training case.
    const unsigned int trees = capturedTrees();
    parallelRows(g_, [&](unsigned int) { return (double)ntree_ + n_; }, [&](unsigned int a) {
      double *row = out + (size_t)(a - 1) * n_;
      for (unsigned int tree = 1; tree <= ntree_; tree++) {
        const TreeRelations &t = trees_[tree];
        if (!t.captured || t.rowLeaf[a] == 0) continue;
        // A training case is met in its own leaf, the new case in each leaf
        // of its list: the leaves differ, so no case is met twice.
        unsigned int count;
        const unsigned int *leaves = rowLeaves(t, a, &count);
        for (unsigned int c = 0; c < count; c++) {
          const unsigned int k = leaves[c];
          for (unsigned int q = t.memberStart[k]; q < t.memberStart[k + 1]; q++) row[t.members[q] - 1] += 1.0;
        }
      }
      for (unsigned int b = 0; b < n_; b++) row[b] = trees > 0 ? row[b] / trees : NA_REAL;
    });
    return;
  }
  const PairCounter counter = countPairs(trees_, g_, predict_ || bits == kBoth,
                                         [&](const TreeRelations &t, unsigned int i) { return rowSelected(t, i, bits); });
  const bool lists = !marginal_.empty();
  parallelRows(g_, [&](unsigned int a) { return (double)ntree_ + a * (1.0 + counter.words); }, [&](unsigned int a) {
    double *row = out + triangleStart(a) - 1;  // row[b], b = 1 .. a
    // With lists, two cases may share several leaves of a tree: the last
    // tree that paired b with a counts it once.
    std::vector<unsigned int> paired(lists ? a + 1 : 0, 0);
    for (unsigned int tree = 1; tree <= ntree_; tree++) {
      const TreeRelations &t = trees_[tree];
      if (!t.captured || !rowSelected(t, a, bits)) continue;
      if (lists) {
        unsigned int count;
        const unsigned int *leaves = rowLeaves(t, a, &count);
        for (unsigned int c = 0; c < count; c++) {
          const unsigned int k = leaves[c];
          for (unsigned int q = t.reachStart[k]; q < t.reachStart[k + 1]; q++) {
            const unsigned int b = t.reach[q];
            if (b > a) break;
            if (paired[b] == tree || !rowSelected(t, b, bits)) continue;
            paired[b] = tree;
            row[b] += 1.0;
          }
        }
        continue;
      }
      const unsigned int k = t.rowLeaf[a];
      const std::vector<unsigned int> &start = predict_ ? t.rowMemberStart : t.memberStart;
      const std::vector<unsigned int> &members = predict_ ? t.rowMembers : t.members;
      for (unsigned int q = start[k]; q < start[k + 1]; q++) {
        const unsigned int b = members[q];
        if (b > a) break;
        if (rowSelected(t, b, bits)) row[b] += 1.0;
      }
    }
    for (unsigned int b = 1; b <= a; b++) {
      const unsigned int c = counter.count(a, b);
      row[b] = c > 0 ? row[b] / c : NA_REAL;
    }
  });
}

void AuxiliaryRun::finalizeDistance() {
  const unsigned int bits = distBits_;
  double *out = distance_;
  auto path = [](const TreeRelations &t, unsigned int leaf, unsigned int *length) {
    *length = t.pathStart[leaf + 1] - t.pathStart[leaf];
    return t.path.data() + t.pathStart[leaf];
  };
  // The smallest distance between a leaf of one list and a leaf of the
  // other; 1 (no common node below the root) when a list is empty.
  auto nearest = [&](const TreeRelations &t, const unsigned int *x, unsigned int xCount, const unsigned int *y,
                     unsigned int yCount) {
    double best = 1.0;
    for (unsigned int c = 0; c < xCount && best > 0.0; c++) {
      unsigned int xl;
      const unsigned int *xp = path(t, x[c], &xl);
      for (unsigned int d = 0; d < yCount && best > 0.0; d++) {
        unsigned int yl;
        const unsigned int *yp = path(t, y[d], &yl);
        best = std::min(best, leafDistance(xp, xl, yp, yl));
      }
    }
    return best;
  };
  const bool lists = !marginal_.empty();
  if (predict_ && bits == kBoth) {
    const unsigned int trees = capturedTrees();
    parallelRows(g_, [&](unsigned int) { return (double)ntree_ * n_; }, [&](unsigned int a) {
      double *row = out + (size_t)(a - 1) * n_;
      for (unsigned int tree = 1; tree <= ntree_; tree++) {
        const TreeRelations &t = trees_[tree];
        if (!t.captured || t.rowLeaf[a] == 0) continue;
        if (lists) {
          unsigned int count;
          const unsigned int *leaves = rowLeaves(t, a, &count);
          for (unsigned int b = 1; b <= n_; b++)
            if (t.columnLeaf[b] != 0) row[b - 1] += nearest(t, leaves, count, &t.columnLeaf[b], 1);
          continue;
        }
        unsigned int xl;
        const unsigned int *x = path(t, t.rowLeaf[a], &xl);
        for (unsigned int b = 1; b <= n_; b++) {
          if (t.columnLeaf[b] == 0) continue;
          unsigned int yl;
          const unsigned int *y = path(t, t.columnLeaf[b], &yl);
          row[b - 1] += leafDistance(x, xl, y, yl);
        }
      }
      for (unsigned int b = 0; b < n_; b++) row[b] = trees > 0 ? row[b] / trees : NA_REAL;
    });
    return;
  }
  const PairCounter counter = countPairs(trees_, g_, predict_ || bits == kBoth,
                                         [&](const TreeRelations &t, unsigned int i) { return rowSelected(t, i, bits); });
  parallelRows(g_, [&](unsigned int a) { return (double)ntree_ * a; }, [&](unsigned int a) {
    double *row = out + triangleStart(a) - 1;
    for (unsigned int tree = 1; tree <= ntree_; tree++) {
      const TreeRelations &t = trees_[tree];
      if (!t.captured || !rowSelected(t, a, bits)) continue;
      if (lists) {
        unsigned int xCount, yCount;
        const unsigned int *x = rowLeaves(t, a, &xCount);
        for (unsigned int b = 1; b <= a; b++) {
          if (!rowSelected(t, b, bits)) continue;
          const unsigned int *y = rowLeaves(t, b, &yCount);
          row[b] += nearest(t, x, xCount, y, yCount);
        }
        continue;
      }
      unsigned int xl;
      const unsigned int *x = path(t, t.rowLeaf[a], &xl);
      for (unsigned int b = 1; b <= a; b++) {
        if (!rowSelected(t, b, bits)) continue;
        unsigned int yl;
        const unsigned int *y = path(t, t.rowLeaf[b], &yl);
        row[b] += leafDistance(x, xl, y, yl);
      }
    }
    for (unsigned int b = 1; b <= a; b++) {
      const unsigned int c = counter.count(a, b);
      row[b] = c > 0 ? row[b] / c : NA_REAL;
    }
  });
}

void AuxiliaryRun::finalizeWeight() {
  // Rows: every case, except with the out-of-bag selection of a training
  // run, where a tree weighs only the cases it left out.
  const unsigned int rows = predict_ || weightBits_ != kOutOfBag ? kBoth : kOutOfBag;
  parallelRows(g_, [&](unsigned int) { return (double)ntree_ + n_; }, [&](unsigned int r) {
    double *row = weight_ + (size_t)(r - 1) * n_;
    unsigned int denominator = 0;
    for (unsigned int tree = 1; tree <= ntree_; tree++) {
      const TreeRelations &t = trees_[tree];
      if (!t.captured || !rowSelected(t, r, rows)) continue;
      denominator++;
      // The in-bag cases of every leaf the row case reaches, each weighed
      // by its draws over the draws of all those leaves.
      unsigned int count;
      const unsigned int *leaves = rowLeaves(t, r, &count);
      double draws = 0.0;
      for (unsigned int c = 0; c < count; c++) draws += t.leafDraws[leaves[c]];
      if (draws == 0.0) continue;
      for (unsigned int c = 0; c < count; c++) {
        const unsigned int k = leaves[c];
        for (unsigned int q = t.memberStart[k]; q < t.memberStart[k + 1]; q++) {
          const unsigned int b = t.members[q];
          if (t.drawCount[b] > 0) row[b - 1] += t.drawCount[b] / draws;
        }
      }
    }
    for (unsigned int b = 0; b < n_; b++) row[b] = denominator > 0 ? row[b] / denominator : NA_REAL;
  });
}
