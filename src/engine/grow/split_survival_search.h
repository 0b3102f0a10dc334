// Helpers of the survival split rules: left-daughter log-rank sums, the
// standardised statistic and the working list in time order.  The search
// itself is the shared skeleton of split_skeleton.h.
#ifndef BRISVANE_GROW_SPLIT_SURVIVAL_SEARCH_H
#define BRISVANE_GROW_SPLIT_SURVIVAL_SEARCH_H

#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/split_skeleton.h"
#include "engine/core/run_state.h"

namespace survival_split {

using split_skeleton::kEpsilon;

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

template <class Tables>
char searchSurvivalSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag, Tables &tables) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, tables);
}

}  // namespace survival_split

#endif
