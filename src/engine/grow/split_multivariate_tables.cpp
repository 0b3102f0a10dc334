/*
 * Builds and updates the daughter tables that the multivariate and unsupervised rules score. build
 * finds each variable's present members, drops any that does not vary, and fills one flat cell
 * table of centred values or class indices by working position. resetLeft empties the left
 * daughter, each addLeft moves one member's cells into it, and statistic derives the right
 * daughter from the node totals. resetLeft, addLeft and statistic read active_ and cell_, so build
 * must run first.
 */
#include "engine/grow/split_multivariate_tables.h"

#include <Rinternals.h>

#include <algorithm>
#include <cmath>

#include "engine/data/data_state.h"
#include "engine/core/split_rule_table.h"

namespace split_multivariate {

namespace {
constexpr double kEpsilon = 1e-9;

// Row 0, or a run without missing records, means present; otherwise the case's record r (0 for a
// complete case) picks the sign in that row, where 1 marks the variable missing.
bool markedMissing(unsigned int caseIndex, unsigned int row) {
  if (row == 0 || BV_RF_mRecordSize == 0) return false;
  const unsigned int r = BV_RF_mRecordMap[caseIndex];
  return r != 0 && BV_RF_mpSign[row][r] == 1;
}
}  // namespace

// Any weighting other than Unweighted or Heavy falls to Standardised.
Weighting weightingOfRule(unsigned int rule) {
  switch (splitRuleOf(rule).weighting) {
    case RuleWeighting::Unweighted: return Weighting::Unweighted;
    case RuleWeighting::Heavy: return Weighting::SizeWeighted;
    default: return Weighting::Standardised;
  }
}

void ScoredTables::build(unsigned int, const Node *node) {
  const unsigned int *bag = node->bagMembrIndex;
  const unsigned int *working = node->splitMembrIndex;
  const unsigned int w = node->splitMembrSize;
  active_.clear();
  // Mean and variance of each variable over the members that have it; a
  // variable that does not vary takes no part.
  std::vector<double> centres;
  for (unsigned int v = 0; v < variables_.size(); ++v) {
    const ScoredVariable &var = variables_[v];
    double count = 0, sum = 0;
    for (unsigned int j = 1; j <= w; ++j) {
      const unsigned int i = bag[working[j]];
      const double y = var.values[i];
      if (ISNAN(y) || markedMissing(i, var.missingRow)) continue;
      count += 1;
      sum += y;
    }
    if (count == 0) continue;
    const double mean = sum / count;
    double ss = 0;
    for (unsigned int j = 1; j <= w; ++j) {
      const unsigned int i = bag[working[j]];
      const double y = var.values[i];
      if (ISNAN(y) || markedMissing(i, var.missingRow)) continue;
      ss += (y - mean) * (y - mean);
    }
    // Variance is taken with divisor count; a variable whose present values are all equal gives ss
    // 0 and is left out of active_.
    if (ss / count <= kEpsilon) continue;
    Table t;
    t.variable = v;
    t.classes = var.classes;
    t.n = count;
    t.variance = ss / count;
    active_.push_back(std::move(t));
    centres.push_back(mean);
  }
  const size_t K = active_.size();
  // Cells start as NaN, so a position off the working list, or a member lacking the variable, is
  // skipped by addLeft.
  cell_.assign((static_cast<size_t>(node->bagMembrSize) + 1) * K, NA_REAL);
  for (size_t k = 0; k < K; ++k) {
    Table &t = active_[k];
    const ScoredVariable &var = variables_[t.variable];
    t.sum = t.squares = 0;
    if (t.classes > 0) t.node.assign(t.classes + 1, 0);
    for (unsigned int j = 1; j <= w; ++j) {
      const unsigned int p = working[j], i = bag[p];
      const double y = var.values[i];
      if (ISNAN(y) || markedMissing(i, var.missingRow)) continue;
      if (t.classes > 0) {
        // The value is truncated to an integer code, and its class indexes node counts sized
        // classes + 1, so classes are expected to be 1..classes.
        const unsigned int code = static_cast<unsigned int>(y);
        const unsigned int c = var.classOf != nullptr ? var.classOf[code] : code;
        cell_[p * K + k] = c;
        ++t.node[c];
      } else {
        const double d = y - centres[k];
        cell_[p * K + k] = d;
        t.sum += d;
        t.squares += d * d;
      }
    }
    t.nodeSquares = 0;
    // nodeSquares is the sum of n_c^2; resetLeft starts rightSq there, since an empty left
    // daughter leaves every member on the right.
    for (unsigned int c = 1; c <= t.classes; ++c) t.nodeSquares += uint64_t{t.node[c]} * t.node[c];
  }
  resetLeft();
}

void ScoredTables::resetLeft() {
  for (Table &t : active_) {
    t.leftN = t.leftSum = t.leftSquares = 0;
    if (t.classes > 0) {
      t.left.assign(t.classes + 1, 0);
      t.leftSq = 0;
      t.rightSq = t.nodeSquares;
    }
  }
}

void ScoredTables::addLeft(unsigned int position) {
  const size_t K = active_.size();
  const double *cell = cell_.data() + position * K;
  for (size_t k = 0; k < K; ++k) {
    const double v = cell[k];
    if (ISNAN(v)) continue;
    Table &t = active_[k];
    t.leftN += 1;
    if (t.classes > 0) {
      const unsigned int c = static_cast<unsigned int>(v);
      // Moving one class-c member left turns L_c^2 into (l+1)^2 (a rise of 2l+1) and R_c^2 into
      // (r-1)^2 (a fall of 2r-1); with l = 2 and r = 3, leftSq goes up by 5 (4 to 9) and rightSq
      // down by 5 (9 to 4).
      const uint64_t l = t.left[c], r = t.node[c] - l;
      t.leftSq += 2 * l + 1;
      t.rightSq -= 2 * r - 1;
      t.left[c] = static_cast<unsigned int>(l + 1);
    } else {
      t.leftSum += v;
      t.leftSquares += v * v;
    }
  }
}

double ScoredTables::statistic(unsigned int) const {
  double total = 0;
  unsigned int scored = 0;
  for (const Table &t : active_) {
    const double n = t.n, nL = t.leftN, nR = n - nL;
    // A variable whose present members all fall in one daughter adds nothing and is not counted in
    // the mean.
    if (nL == 0 || nR == 0) continue;
    double s;
    if (t.classes > 0) {
      const double sqL = static_cast<double>(t.leftSq), sqR = static_cast<double>(t.rightSq);
      switch (weighting_) {
        case Weighting::Standardised: s = (sqL / nL + sqR / nR) / n; break;
        case Weighting::Unweighted: s = sqL / (nL * nL) + sqR / (nR * nR); break;
        default: s = (sqL + sqR) / (n * n) - (nL / n) * (nL / n) - (nR / n) * (nR / n) + 2.0; break;
      }
    } else {
      // Right sums come from node totals minus left sums, so addLeft never touches the right
      // daughter.
      const double SL = t.leftSum, SR = t.sum - t.leftSum;
      const double QL = t.leftSquares, QR = t.squares - t.leftSquares;
      switch (weighting_) {
        case Weighting::Standardised: s = SL * SL / (nL * t.variance) + SR * SR / (nR * t.variance); break;
        case Weighting::Unweighted: s = SL * SL / (nL * nL) + SR * SR / (nR * nR) - QL / nL - QR / nR; break;
        default: s = (SL * SL + SR * SR - nL * QL - nR * QR) / (n * n); break;
      }
    }
    total += s;
    ++scored;
  }
  // NA_REAL when no active variable has members in both daughters.
  return scored > 0 ? total / scored : NA_REAL;
}

}  // namespace split_multivariate
