// Shared skeleton of the survival split rules whose statistic is kept in
// left-daughter tables.  A rule supplies a Tables type with
//   void build(unsigned int tree, const Node *node)  node tables over the working list
//   void resetLeft()                                 empty left daughter
//   void addLeft(unsigned int position)              one working position joins the left
//   double statistic(unsigned int leftSize) const    NA_REAL drops the candidate
// and optionally
//   void planLeft(unsigned int candidates, double members)  how to keep the left sums
// and the search walks numeric candidates in ascending order, so each one
// only adds the members it newly moves to the left (grouped by candidate
// through the covariate ranks where they apply, else in sorted order).
#ifndef BRISVANE_GROW_SPLIT_SURVIVAL_SEARCH_H
#define BRISVANE_GROW_SPLIT_SURVIVAL_SEARCH_H

#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/split_ranks.h"
#include "engine/grow/split_search.h"
#include "host/run_state.h"

namespace survival_split {

constexpr double kEpsilon = 1e-9;

// Prefix sums over slots 1..size with point updates.
class Fenwick {
 public:
  void reset(unsigned int size) { tree_.assign(size + 1, 0.0); }
  void add(unsigned int i, double v) {
    for (; i < tree_.size(); i += i & (~i + 1)) tree_[i] += v;
  }
  double prefix(unsigned int i) const {
    double s = 0;
    for (; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }

 private:
  std::vector<double> tree_;
};

// Left-daughter sums of a weighted log-rank comparison over event-time
// slots 1..K.  Slot k carries a hazard increment h_k (expected events per
// member at risk) and a variance weight c_k / R_k (c_k the hypergeometric
// factor); a member at risk through slot s adds H(s) = sum_{k<=s} h_k to
// the expected events and rL_k += 1 for k <= s.  The variance
//   sum_k c_k (rL_k / R_k)(1 - rL_k / R_k) = sum_left L(s) - sum_k a_k rL_k^2,
// a_k = c_k / R_k^2, has its quadratic part updated in O(log K) per member:
// a member with slot s adds 2 sum_{left j} A(min(s, s_j)) + A(s).
class LeftLogRank {
 public:
  // Prefix sums H, L and A over slots 0..K (entry 0 is 0).
  void setSlots(const std::vector<double> &hazard, const std::vector<double> &linear, const std::vector<double> &quad) {
    cumHazard_ = &hazard;
    cumLinear_ = &linear;
    cumQuad_ = &quad;
    slots_ = static_cast<unsigned int>(hazard.size()) - 1;
    reset();
  }
  void reset() {
    count_.reset(slots_);
    partial_.reset(slots_);
    members_ = 0;
    expected_ = linear_ = quadratic_ = 0;
  }
  void add(unsigned int s) {
    if (s == 0) return;
    double a = (*cumQuad_)[s];
    expected_ += (*cumHazard_)[s];
    linear_ += (*cumLinear_)[s];
    double below = partial_.prefix(s);
    double above = static_cast<double>(members_) - count_.prefix(s);
    quadratic_ += 2.0 * (below + a * above) + a;
    count_.add(s, 1.0);
    partial_.add(s, a);
    ++members_;
  }
  double expected() const { return expected_; }
  double variance() const { return linear_ - quadratic_; }
  double linear() const { return linear_; }

 private:
  const std::vector<double> *cumHazard_ = nullptr, *cumLinear_ = nullptr, *cumQuad_ = nullptr;
  unsigned int slots_ = 0;
  Fenwick count_, partial_;
  unsigned int members_ = 0;
  double expected_ = 0, linear_ = 0, quadratic_ = 0;
};

// |U| / sqrt(V).  V is a difference of two sums of the same size: what
// rounding leaves of an exact zero is treated as zero.
inline double standardise(double u, double v, double scale) {
  if (v <= 1e-13 * (scale > 1.0 ? scale : 1.0)) return 0.0;
  double root = std::sqrt(v);
  if (root <= kEpsilon && std::fabs(u) <= kEpsilon) return 0.0;
  return std::fabs(u) / root;
}

// The working positions of the node ordered by time position.
inline void orderByTime(unsigned int tree, const Node *node, std::vector<unsigned int> &order) {
  const unsigned int *working = node->splitMembrIndex;
  const unsigned int *timeIndex = BV_RF_masterTimeIndex[tree];
  const unsigned int *bag = node->bagMembrIndex;
  order.assign(working + 1, working + node->splitMembrSize + 1);
  std::sort(order.begin(), order.end(),
            [&](unsigned int a, unsigned int b) { return timeIndex[bag[a]] < timeIndex[bag[b]]; });
}

// A rule's tables may choose how to keep their left sums once the number
// of candidates ahead and of members they will add are known; tables
// without that choice ignore it.
template <class Tables>
auto planLeft(Tables &tables, unsigned int candidates, double members, int)
    -> decltype(tables.planLeft(candidates, members), void()) {
  tables.planLeft(candidates, members);
}
template <class Tables>
void planLeft(Tables &, unsigned int, double, long) {}

// The first candidate with the largest statistic (later ones must beat it
// by more than rounding).
struct BestCandidate {
  double statistic = NA_REAL;
  unsigned int candidate = 0;

  template <class Tables>
  void consider(Tables &tables, unsigned int leftSize, unsigned int members, unsigned int c) {
    const double s = (leftSize > 0 && leftSize < members) ? tables.statistic(leftSize) : NA_REAL;
    if (!ISNAN(s) && (ISNAN(statistic) || s - statistic > kEpsilon)) {
      statistic = s;
      candidate = c;
    }
  }
};

template <class Tables>
char searchSurvivalSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag, Tables &tables) {
  if (!getPreSplitResult(tree, node, imputedPassFlag, 0)) {
    unstackPreSplit(tree, node);
    return summarizeSplitResult(max);
  }
  char *daughterFlag;
  double *splitVector;
  stackSplitPreliminary(node->bagMembrSize, &daughterFlag, &splitVector);
  DistributionObj *distribution = stackRandomCovariates(tree, node);
  // Cases with the covariate at hand missing may be left out of its working
  // list, and the node tables then follow that list; otherwise the tables
  // of the node serve every covariate.
  bool nodeTablesBuilt = false;
  auto prepareTables = [&]() {
    const bool ownList = node->splitMembrAlloc > 0;
    if (ownList || !nodeTablesBuilt) {
      tables.build(tree, node);
      nodeTablesBuilt = !ownList;
    } else {
      tables.resetLeft();
    }
  };
  unsigned int drawCount = 0, covariate = 0;
  char factorFlag = 0;
  while (selectRandomCovariates(tree, node, distribution, &factorFlag, &covariate, &drawCount)) {
    if (!factorFlag) {
      RankedCandidates &ranked = rankedCandidatesScratch();
      RankedResult result = rankedNumericCandidates(tree, node, covariate, ranked);
      if (result == RankedResult::Struck) continue;
      if (result == RankedResult::Candidates) {
        prepareTables();
        const unsigned int w = node->splitMembrSize;
        planLeft(tables, ranked.count, w, 0);
        const unsigned int *order = ranked.order.data();
        const unsigned int *end = ranked.bucketEnd.data();
        BestCandidate best;
        for (unsigned int c = 1; c <= ranked.count; ++c) {
          for (unsigned int k = end[c - 1]; k < end[c]; ++k) tables.addLeft(order[k]);
          best.consider(tables, end[c], w, c);
        }
        // Only the chosen candidate needs its split point.
        double point[2] = {0.0, best.candidate > 0 ? pointOf(ranked, best.candidate) : 0.0};
        updateMaximumSplit(tree, node, best.statistic, covariate, best.candidate > 0 ? 1 : 0, factorFlag, 0, point,
                           max);
        continue;
      }
    }
    unsigned int *sortIndex = nullptr;
    unsigned int distinct =
        stackAndConstructSplitVectorGenericPhase1(tree, node, covariate, splitVector, &sortIndex, imputedPassFlag);
    if (distinct == 0) continue;
    char deterministic;
    unsigned int mwcpSize;
    void *candidates;
    unsigned int splitLength = stackAndConstructSplitVectorGenericPhase2(
        tree, node, covariate, splitVector, distinct, factorFlag, &deterministic, &mwcpSize, &candidates);
    prepareTables();
    unsigned int w = node->splitMembrSize;
    // A factor candidate refills the left daughter from scratch.
    planLeft(tables, splitLength - 1, factorFlag ? 0.5 * w * (splitLength - 1) : w, 0);
    const unsigned int *working = node->splitMembrIndex;
    for (unsigned int j = 1; j <= w; ++j) daughterFlag[working[j]] = 2;
    double *column = BV_RF_observation[tree][covariate];
    unsigned int leftSize = 0, start = 1, next = 1;
    BestCandidate best;
    for (unsigned int c = 1; c < splitLength; ++c) {
      virtuallySplitNode(tree, node, factorFlag, mwcpSize, column, sortIndex, candidates, c, daughterFlag,
                         &leftSize, start, &next);
      if (factorFlag) {
        tables.resetLeft();
        for (unsigned int j = 1; j <= w; ++j)
          if (daughterFlag[working[j]] == 1) tables.addLeft(working[j]);
      } else {
        for (unsigned int k = start; k < next; ++k) tables.addLeft(working[sortIndex[k]]);
        start = next;
      }
      best.consider(tables, leftSize, w, c);
    }
    updateMaximumSplit(tree, node, best.statistic, covariate, best.candidate, factorFlag, mwcpSize, candidates, max);
    unstackSplitVector(tree, node, splitLength, factorFlag, mwcpSize, candidates, sortIndex);
  }
  unstackRandomCovariates(tree, distribution);
  unstackSplitPreliminary(node->bagMembrSize, daughterFlag, splitVector);
  unstackPreSplit(tree, node);
  return summarizeSplitResult(max);
}

}  // namespace survival_split

#endif
