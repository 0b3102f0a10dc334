// Partial dependence: the request's checks, its outputs, the per-tree
// walks with the substituted values, the sums and the averages.
#include "engine/ensemble/partial_dependence.h"

#include <R_ext/Arith.h>
#include <omp.h>

#include <algorithm>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "engine/core/family.h"
#include "engine/grow/grow_tree.h"
#include "engine/grow/node.h"
#include "engine/core/interrupt.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

PartialRun *BV_RF_partial = nullptr;

namespace {
// A numeric output element of the given length under the given output code; the partial sums are
// accumulated in it directly, with no separate work copy.
void *element(char mode, unsigned long long length, int code) {
  return stackOutput(mode, NATIVE_TYPE_NUMERIC, length, 0.0, code, nullptr, 0, {});
}
}  // namespace

// Partial dependence is computed only in mode RF_REST and only when the request asks for it.
bool PartialRun::requested(char mode) { return mode == RF_REST && runRequest().partial; }

// Rejects a bad request before anything is made. The first variable must lie in 1..xSize, and each
// second-order variable must be in range and differ from the first and from each other. Every
// value must also be present.
PartialRun::PartialRun(char /*mode*/)
    : family_(runFamily()), n_(BV_RF_observationSize), values_(BV_RF_partialLength) {
  const EstimateRows rows = family_.estimateRows();
  survival_ = rows.causes > 0;
  const unsigned int p = BV_RF_xSize;
  if (BV_RF_partialXvar == 0 || BV_RF_partialXvar > p)
    fatalParameter("Partial x-variable is out of range:  %10d ", (int)BV_RF_partialXvar);
  for (unsigned int d = 1; d <= BV_RF_partialLength2; d++) {
    const int v = BV_RF_partialXvar2[d];
    if (v <= 0 || (unsigned int)v > p)
      fatalParameter("Second order partial x-variable is out of range:  idx = %10d, val =  %10d ", (int)d, v);
    if ((unsigned int)v == BV_RF_partialXvar)
      fatalParameter("First and Second order partial x-variables are identical:  idx = %10d, val =  %10d ", (int)d, v);
    for (unsigned int d2 = d + 1; d2 <= BV_RF_partialLength2; d2++)
      if (BV_RF_partialXvar2[d2] == v)
        fatalParameter("Second order partial x-variables are not unique:  idx = %10d, idx =  %10d, val = %10d", (int)d,
                       (int)d2, v);
  }
  if (values_ == 0 || BV_RF_partialValue == nullptr) fatalParameter("Partial values must be supplied.");
  // A missing value would send every case right at every split on the
  // predictor, which is no value of it.
  for (unsigned int k = 1; k <= values_; k++)
    if (ISNAN(BV_RF_partialValue[k])) fatalParameter("Partial value %u is missing. \n", k);
  for (unsigned int d = 1; d <= BV_RF_partialLength2; d++)
    if (ISNAN(BV_RF_partialValue2[d])) fatalParameter("Second order partial value %u is missing. \n", d);
  if (survival_) {
    const unsigned int K = BV_RF_sortedTimeInterestSize;
    if (K == 0 || K > BV_RF_timeInterestSize) fatalParameter("Partial time length is out of range:  %10d ", (int)K);
    if (BV_RF_partialType < 1 || BV_RF_partialType > 3)
      fatalParameter("Partial type is out of range:  %10d ", (int)BV_RF_partialType);
    type_ = BV_RF_partialType;
    causes_ = rows.causes;
    // Type 1 keeps one row per cause; types 2 and 3 keep the K grid rows per cause, so a value's
    // survival block is causes x kp rows of n cases.
    kp_ = type_ == 1 ? 1 : K;
  } else {
    classRows_ = rows.classRows;
    meanRows_ = rows.meanRows;
  }
  // substituted_ tells the walk where each variable's value comes from: 0 means the case, 1 the
  // varied partial value, and 1 + d fixed_[d]. With partialXvar 3 and partialXvar2 {5, 7},
  // variable 7 gets 3 and the walk reads fixed_[2].
  substituted_.assign(p + 1, 0);
  fixed_.assign(BV_RF_partialLength2 + 1, 0.0);
  for (unsigned int d = 1; d <= BV_RF_partialLength2; d++) {
    substituted_[BV_RF_partialXvar2[d]] = 1 + d;
    fixed_[d] = BV_RF_partialValue2[d];
  }
  substituted_[BV_RF_partialXvar] = 1;
  leaves_.resize(BV_RF_ntree + 1);
  if (survival_ && type_ != 1) steps_.resize(BV_RF_ntree + 1);
  // Counts the trees that reached each case, indexed 1..n; each case's sums are divided by its
  // count for every value.
  den_.assign(n_ + 1, 0.0);
}

unsigned int PartialRun::elementCount() const {
  if (survival_) return 1;
  return (classRows_ > 0 ? 1 : 0) + (meanRows_ > 0 ? 1 : 0);
}

// Eight bytes per double over rows x values x cases: with 2 causes, kp 10, 5 values and 100 cases
// that is 8 x 20 x 5 x 100 = 80000.
unsigned long long PartialRun::bytes() const {
  const unsigned long long rows = survival_ ? (unsigned long long)causes_ * kp_ : classRows_ + meanRows_;
  return 8ull * rows * values_ * n_;
}

// Each value p owns a block of rows x n doubles, one row per estimate with the cases side by side.
// Survival rows run cause by cause, with cause e at grid point k in row (e - 1) x kp + k - 1.
void PartialRun::stackOutputs(char mode) {
  const unsigned long long vn = (unsigned long long)values_ * n_;
  if (survival_) {
    survivalOut_ = static_cast<double *>(element(mode, vn * causes_ * kp_, RF_partialSurv));
    return;
  }
  if (classRows_ > 0) classOut_ = static_cast<double *>(element(mode, vn * classRows_, RF_partialClas));
  if (meanRows_ > 0) meanOut_ = static_cast<double *>(element(mode, vn * meanRows_, RF_partialRegr));
}

// Reduces each leaf's series to the grid points where some cause changes, keeping the change of
// every cause there. start[leaf]..start[leaf + 1] bounds the leaf's steps, and start[L + 1] closes
// the last range. A series 0.1, 0.1, 0.3 of one cause gives steps at k = 1 (0.1) and k = 3 (0.2).
void PartialRun::makeSteps(unsigned int tree) {
  LeafSteps &steps = steps_[tree];
  const unsigned int L = BV_RF_tLeafCount[tree];
  Terminal **table = BV_RF_tTermList[tree];
  steps.start.assign(L + 2, 0);
  std::vector<double> last(causes_ + 1), now(causes_ + 1);
  std::vector<const double *> series(causes_ + 1, nullptr);
  for (unsigned int leaf = 1; leaf <= L; leaf++) {
    steps.start[leaf] = (unsigned int)steps.grid.size();
    const Terminal *term = table != nullptr ? table[leaf] : nullptr;
    // A leaf without a terminal keeps an empty range, since the next start is set to the same
    // size.
    if (term == nullptr) continue;
    std::fill(last.begin(), last.end(), 0.0);
    family_.partialSeries(term, type_, series.data());
    for (unsigned int k = 1; k <= kp_; k++) {
      bool moved = false;
      for (unsigned int e = 1; e <= causes_; e++) {
        now[e] = series[e][k];
        moved = moved || now[e] != last[e];
      }
      if (!moved) continue;
      steps.grid.push_back(k);
      for (unsigned int e = 1; e <= causes_; e++) steps.delta.push_back(now[e] - last[e]);
      last.swap(now);
    }
  }
  steps.start[L + 1] = (unsigned int)steps.grid.size();
}

void PartialRun::walkTree(unsigned int tree, Node *root, double **x, const char *outOfBag) {
  if (!steps_.empty()) makeSteps(tree);
  std::vector<unsigned int> &leaves = leaves_[tree];
  // Holds one leaf per value and case. The entry stays 0 where the case was skipped or its leaf
  // has no partner, and addTree passes over those.
  leaves.assign((size_t)values_ * n_, 0);
  for (unsigned int p = 1; p <= values_; p++) {
    unsigned int *row = leaves.data() + (size_t)(p - 1) * n_ - 1;
    for (unsigned int i = 1; i <= n_; i++) {
      if (outOfBag != nullptr && !outOfBag[i]) continue;
      const Node *node = root;
      while (node->left != nullptr && node->right != nullptr) {
        SplitInfo *info = node->splitInfo;
        const unsigned int v = (unsigned int)info->randomVar[1];
        const unsigned int s = substituted_[v];
        // Only the split's first random variable decides the direction. Its value is taken from
        // the case, the varied value or a fixed second-order value.
        const double value = s == 0 ? x[v][i] : s == 1 ? BV_RF_partialValue[p] : fixed_[s - 1];
        const char side = info->mwcpSizeAbs[1] > 0 ? getDaughterPolaritySimpleFactorSingle(tree, info, value)
                                                   : getDaughterPolaritySimpleNonFactorSingle(tree, info, value);
        node = side == 1 ? node->left : node->right;
      }
      if (node->partner != nullptr) row[i] = node->partner->nodeID;
    }
  }
}

// Every write lands in case i's column of value p's block, so calls for different cases never
// touch the same element.
void PartialRun::addTerminal(unsigned int tree, const Terminal *term, unsigned int p, unsigned int i) {
  const size_t n = n_;
  if (survival_) {
    double *block = survivalOut_ + (size_t)(p - 1) * causes_ * kp_ * n + i - 1;
    if (type_ == 1) {
      for (unsigned int e = 1; e <= causes_; e++) block[(size_t)(e - 1) * n] += term->mortality[e];
      return;
    }
    const LeafSteps &steps = steps_[tree];
    const unsigned int leaf = term->nodeID;
    for (unsigned int s = steps.start[leaf]; s < steps.start[leaf + 1]; s++) {
      const double *delta = steps.delta.data() + (size_t)s * causes_;
      double *out = block + (size_t)(steps.grid[s] - 1) * n;
      // Cause e + 1 lies e x kp rows below cause 1 at the same grid point.
      for (unsigned int e = 0; e < causes_; e++) out[(size_t)e * kp_ * n] += delta[e];
    }
    return;
  }
  if (classOut_ != nullptr) {
    double *out = classOut_ + (size_t)(p - 1) * classRows_ * n + i - 1;
    const double size = term->membrSize;
    for (unsigned int j = 1; j <= BV_RF_rTargetFactorCount; j++) {
      const unsigned int f = BV_RF_rFactorMap[BV_RF_rTargetFactor[j]];
      const unsigned int classes = BV_RF_rFactorSize[f];
      // Row 0 of each target is left for its overall value; class c goes to row c, and the next
      // target starts 1 + classes rows further on.
      for (unsigned int c = 1; c <= classes; c++) out[c * n] += term->multiClassProb[f][c] / size;
      out += (size_t)(1 + classes) * n;
    }
  }
  if (meanOut_ != nullptr) {
    double *out = meanOut_ + (size_t)(p - 1) * meanRows_ * n + i - 1;
    for (unsigned int j = 1; j <= meanRows_; j++)
      out[(j - 1) * n] += term->meanResponse[BV_RF_rNonFactorMap[BV_RF_rTargetNonFactor[j]]];
  }
}

void PartialRun::addTree(unsigned int tree, unsigned int from, unsigned int to) {
  const std::vector<unsigned int> &leaves = leaves_[tree];
  if (leaves.empty()) return;
  Terminal **table = BV_RF_tTermList[tree];
  for (unsigned int i = from; i <= to; i++) {
    bool reached = false;
    for (unsigned int p = 1; p <= values_; p++) {
      const unsigned int leaf = leaves[(size_t)(p - 1) * n_ + i - 1];
      if (leaf == 0) continue;
      const Terminal *term = table[leaf];
      // Leaves without a terminal or without members add nothing; a membrSize of 0 would otherwise
      // divide the class sums by zero.
      if (term == nullptr || term->membrSize == 0) continue;
      addTerminal(tree, term, p, i);
      reached = true;
    }
    // A case counts once per tree however many of its values reached a leaf. A tree reaching it
    // for 3 of 5 values adds 1 to den_ and adds sums to those 3 values only.
    if (reached) den_[i] += 1.0;
  }
}

void PartialRun::releaseTree(unsigned int tree) {
  // Swapping with an empty vector gives the memory back, which clear() would keep.
  std::vector<unsigned int>().swap(leaves_[tree]);
  if (!steps_.empty()) steps_[tree] = LeafSteps();
}

// Touches only cases from..to of one value, so pieces for different cases or values can run side
// by side.
void PartialRun::finalizeCases(unsigned int p, unsigned int from, unsigned int to) {
  const size_t n = n_;
  const unsigned int survivalRows = survival_ ? causes_ * kp_ : 0;
  auto average = [&](double *block, unsigned int rows) {
    for (unsigned int r = 0; r < rows; r++)
      for (unsigned int i = from; i <= to; i++) {
        double &value = block[r * n + i - 1];
        value = den_[i] > 0 ? value / den_[i] : NA_REAL;
      }
  };
  if (survivalOut_ != nullptr) {
    double *block = survivalOut_ + (size_t)(p - 1) * survivalRows * n;
    // Steps to curves: each grid point adds the steps up to it.
    if (type_ != 1)
      for (unsigned int e = 0; e < causes_; e++)
        for (unsigned int k = 1; k < kp_; k++) {
          // Rows are walked forwards, so each adds the already summed row before it: steps 0.1, 0,
          // 0.2 become 0.1, 0.1, 0.3.
          double *row = block + ((size_t)e * kp_ + k) * n;
          const double *previous = row - n;
          for (unsigned int i = from - 1; i < to; i++) row[i] += previous[i];
        }
    average(block, survivalRows);
  }
  if (classOut_ != nullptr) {
    double *block = classOut_ + (size_t)(p - 1) * classRows_ * n;
    average(block, classRows_);
    // The first element of each target stands for its overall value,
    // which partial dependence has none of.
    double *target = block;
    for (unsigned int j = 1; j <= BV_RF_rTargetFactorCount; j++) {
      for (unsigned int i = from - 1; i < to; i++) target[i] = NA_REAL;
      target += (size_t)(1 + BV_RF_rFactorSize[BV_RF_rFactorMap[BV_RF_rTargetFactor[j]]]) * n;
    }
  }
  if (meanOut_ != nullptr) average(meanOut_ + (size_t)(p - 1) * meanRows_ * n, meanRows_);
}

// Runs once, after every tree's sums are in, since it turns the sums into curves and averages
// where they stand.
void PartialRun::finalize() {
  // A long time grid makes each value's block large: the work is cut into
  // pieces of a value's cases, run in parallel stretches of some tens of
  // milliseconds, and R is asked about interrupts between stretches.  Each
  // element is finished by one piece in the same order of operations, so
  // the result does not depend on the cutting or the threads.
  constexpr size_t kElementsPerPiece = size_t(1) << 18;
  constexpr size_t kElementsPerStretch = size_t(1) << 25;
  const size_t rows = (survival_ ? (size_t)causes_ * kp_ : 0) + classRows_ + meanRows_;
  if (rows == 0 || n_ == 0 || values_ == 0) return;
  // Cases per piece keep a piece near 2^18 elements. With 2000 rows and 10000 cases, chunk is 131
  // and each value takes 77 pieces; a stretch then holds 33554432 / 262000 = 128 pieces.
  const size_t chunk = std::max<size_t>(1, std::min<size_t>(n_, kElementsPerPiece / rows));
  const size_t piecesPerValue = (n_ + chunk - 1) / chunk;
  const size_t pieces = (size_t)values_ * piecesPerValue;
  const size_t piecesPerStretch = std::max<size_t>(1, kElementsPerStretch / (chunk * rows));
  for (size_t first = 0; first < pieces; first += piecesPerStretch) {
    checkInterrupt();
    // Piece q covers value q / piecesPerValue + 1, starting at case (q mod piecesPerValue) x chunk
    // + 1.
    const long lo = (long)first, hi = (long)std::min(pieces, first + piecesPerStretch);
#pragma omp parallel for num_threads(BV_RF_numThreads) schedule(static)
    for (long q = lo; q < hi; q++) {
      const size_t piece = (size_t)q;
      const unsigned int from = (unsigned int)((piece % piecesPerValue) * chunk + 1);
      const unsigned int to = (unsigned int)std::min<size_t>(n_, from + chunk - 1);
      finalizeCases((unsigned int)(piece / piecesPerValue) + 1, from, to);
    }
  }
}
