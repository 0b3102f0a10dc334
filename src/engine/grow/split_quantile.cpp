// Quantile regression split statistics.  The node's sample quantiles at
// the run's probabilities cut the real line into bins, and a candidate is
// scored like the weighted Gini gain of the "gini" rule with the
// bins as classes:
//   "quantile"        each member's bin is that of its response;
//   "quantile_local"  each member's bin is that of its residual from its own
//                     daughter's mean, against the quantiles of the node's centred
//                     responses.
// A value z falls in the first bin b with cut_b >= z, or in bin Q + 1 above
// every cut.  So the bin boundaries are the running maxima of the cuts,
// whatever the order of the probabilities.
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/grow/split_daughter_counts.h"
#include "engine/grow/split_skeleton.h"
#include "engine/numeric/thread_scratch.h"

namespace {

using split_skeleton::DaughterCounts;

// Type 7 sample quantile of sorted[0..m-1] at probability tau.
double quantile7(const std::vector<double> &sorted, double tau) {
  const size_t m = sorted.size();
  const double h = (m - 1) * tau + 1;
  const double i = std::floor(h);
  const size_t k = static_cast<size_t>(i);
  if (h == i || k >= m) return sorted[std::min(k, m) - 1];
  return sorted[k - 1] * (1 - (h - i)) + (h - i) * sorted[k];
}

// Bin boundaries of the node: the running maxima of the quantiles of the
// usable members' responses, shifted by minus their mean when centred.
void binBoundaries(unsigned int tree, const Node *node, bool centred, std::vector<double> &sorted,
                   std::vector<double> &bound) {
  const double *y = BV_RF_response[tree][1];
  const unsigned int *bag = node->bagMembrIndex;
  const unsigned int m = node->presentMembrSize;
  sorted.resize(m);
  for (unsigned int i = 1; i <= m; ++i) sorted[i - 1] = y[bag[node->presentMembrIndex[i]]];
  if (centred) {
    double sum = 0;
    for (double v : sorted) sum += v;
    const double mean = sum / m;
    for (double &v : sorted) v -= mean;
  }
  std::sort(sorted.begin(), sorted.end());
  bound.resize(BV_RF_quantileSize);
  for (unsigned int q = 1; q <= BV_RF_quantileSize; ++q) {
    const double cut = quantile7(sorted, BV_RF_quantile[q]);
    bound[q - 1] = q > 1 ? std::max(bound[q - 2], cut) : cut;
  }
}

// Bin 1..Q+1 of z.
unsigned int binOf(const std::vector<double> &bound, double z) {
  return static_cast<unsigned int>(std::lower_bound(bound.begin(), bound.end(), z) - bound.begin()) + 1;
}

class QuantileTables {
 public:
  void build(unsigned int tree, const Node *node) {
    binBoundaries(tree, node, false, sorted_, bound_);
    const double *y = BV_RF_response[tree][1];
    const unsigned int *bag = node->bagMembrIndex;
    const unsigned int *working = node->splitMembrIndex;
    n_ = node->splitMembrSize;
    counts_.reset(static_cast<unsigned int>(bound_.size()) + 1, node->bagMembrSize);
    for (unsigned int j = 1; j <= n_; ++j) counts_.setLabel(working[j], binOf(bound_, y[bag[working[j]]]));
    counts_.countNode(working, n_);
  }
  void resetLeft() { counts_.resetLeft(); }
  void addLeft(unsigned int position) { counts_.moveLeft(position); }
  double statistic(unsigned int leftSize) const {
    return split_skeleton::weightedGini(counts_.leftSquares(), counts_.rightSquares(), leftSize, n_);
  }

 private:
  std::vector<double> sorted_, bound_;
  DaughterCounts counts_;
  unsigned int n_ = 0;
};

// Members counted by response rank, for "how many left members lie at or
// below a value".
class RankCounter {
 public:
  void reset(unsigned int size) { tree_.assign(size + 1, 0); }
  void add(unsigned int rank) {
    for (; rank < tree_.size(); rank += rank & (~rank + 1)) ++tree_[rank];
  }
  unsigned int atOrBelow(unsigned int rank) const {
    unsigned int s = 0;
    for (; rank > 0; rank -= rank & (~rank + 1)) s += tree_[rank];
    return s;
  }

 private:
  std::vector<unsigned int> tree_;
};

// "quantile_local".  A daughter's residuals in bin b are its members whose response
// y has y - mean in (bound_{b-1}, bound_b].  y - mean is monotone in y, also
// as rounded, so these members are a run of the working members sorted by
// response, found by bisection; the left daughter's members of a run are
// counted by rank.  A candidate thus costs O(Q log n) instead of a pass
// over every member.
class AdaptiveQuantileTables {
 public:
  void build(unsigned int tree, const Node *node) {
    binBoundaries(tree, node, true, scratch_, bound_);
    y_ = BV_RF_response[tree][1];
    bag_ = node->bagMembrIndex;
    const unsigned int *working = node->splitMembrIndex;
    n_ = node->splitMembrSize;
    // Working members sorted by response; a member's rank is the last
    // place of its value, so that "rank <= k" means "y <= ySorted_[k]".
    order_.assign(working + 1, working + n_ + 1);
    std::sort(order_.begin(), order_.end(),
              [this](unsigned int a, unsigned int b) { return y_[bag_[a]] < y_[bag_[b]]; });
    ySorted_.resize(n_);
    rank_.resize(static_cast<size_t>(node->bagMembrSize) + 1);
    sum_ = 0;
    for (unsigned int k = 0; k < n_; ++k) {
      ySorted_[k] = y_[bag_[order_[k]]];
      sum_ += ySorted_[k];
    }
    for (unsigned int k = n_; k >= 1; --k)
      rank_[order_[k - 1]] = (k < n_ && ySorted_[k - 1] == ySorted_[k]) ? rank_[order_[k]] : k;
    resetLeft();
  }

  void resetLeft() {
    left_.reset(n_);
    leftSum_ = 0;
  }

  void addLeft(unsigned int position) {
    left_.add(rank_[position]);
    leftSum_ += y_[bag_[position]];
  }

  double statistic(unsigned int leftSize) const {
    const unsigned int nR = n_ - leftSize;
    const double meanL = leftSum_ / leftSize, meanR = (sum_ - leftSum_) / nR;
    uint64_t sqL = 0, sqR = 0;
    unsigned int belowL = 0, belowR = 0;
    for (size_t b = 0; b <= bound_.size(); ++b) {
      unsigned int atL = leftSize, atR = nR;
      if (b < bound_.size()) {
        const double cut = bound_[b];
        const unsigned int kL = reach(meanL, cut), kR = reach(meanR, cut);
        atL = left_.atOrBelow(kL);
        atR = kR - left_.atOrBelow(kR);
      }
      sqL += DaughterCounts::square(atL - belowL);
      sqR += DaughterCounts::square(atR - belowR);
      belowL = atL;
      belowR = atR;
    }
    return split_skeleton::weightedGini(sqL, sqR, leftSize, n_);
  }

 private:
  // Number of working members whose residual from mean is at most cut.
  unsigned int reach(double mean, double cut) const {
    return static_cast<unsigned int>(
        std::partition_point(ySorted_.begin(), ySorted_.end(), [&](double v) { return v - mean <= cut; }) -
        ySorted_.begin());
  }

  const double *y_ = nullptr;
  const unsigned int *bag_ = nullptr;
  std::vector<double> scratch_, bound_, ySorted_;
  std::vector<unsigned int> order_, rank_;
  RankCounter left_;
  unsigned int n_ = 0;
  double sum_ = 0, leftSum_ = 0;
};

thread_local ThreadScratch<QuantileTables> quantileScratch;
thread_local ThreadScratch<AdaptiveQuantileTables> adaptiveScratch;

}  // namespace

char quantileRegrSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *quantileScratch);
}

char locallyAdaptiveQuantileRegrSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *adaptiveScratch);
}
