// Classification split statistics over the daughters' class counts L_c and
// R_c (larger is better for all):
//   "gini"             weighted Gini gain (sum_c L_c^2 / nL + sum_c R_c^2 / nR) / n
//   "gini_unweighted"  unweighted: sum_c (L_c / nL)^2 + sum_c (R_c / nR)^2
//   "gini_heavy"       2 - (sum_c!=c' L_c L_c' + sum_c!=c' R_c R_c') / n^2
//   "auc"              1 + the mean over pairs of classes of |rho_c - rho_c'|, rho_c
//                      the share of class c that goes right; classes the node does not
//                      hold have no share and take no part, and a node of one class
//                      has no statistic
//   "entropy"          minus the daughters' size-weighted Shannon entropy,
//                      -(nL H_L + nR H_R) / n = (sum_c f(L_c) + f(R_c) - f(nL) - f(nR)) / n
//                      with f(k) = k ln k
// The counts move member by member (split_daughter_counts.h); squared counts
// are 64-bit integers.
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/grow/split_daughter_counts.h"
#include "engine/core/split_rule_table.h"
#include "engine/grow/split_skeleton.h"
#include "engine/numeric/thread_scratch.h"

namespace {

using split_skeleton::DaughterCounts;

// Class counts of the working members: the first response holds class
// codes, numbered 1..C through the class table.
class ClassTables {
 public:
  void build(unsigned int tree, const Node *node) {
    const double *y = BV_RF_response[tree][1];
    const unsigned int *bag = node->bagMembrIndex;
    const unsigned int *working = node->splitMembrIndex;
    const unsigned int *classOf = BV_RF_classLevelIndex[1];
    n_ = node->splitMembrSize;
    counts_.reset(BV_RF_classLevelSize[1], node->bagMembrSize);
    // Members are tallied by working index where candidates are drawn and
    // for factor candidates.
    if (memberClass_.size() < static_cast<size_t>(n_) + 1) memberClass_.resize(static_cast<size_t>(n_) + 1);
    for (unsigned int j = 1; j <= n_; ++j) {
      const unsigned int c = classOf[static_cast<unsigned int>(y[bag[working[j]]])];
      counts_.setLabel(working[j], c);
      memberClass_[j] = c;
    }
    counts_.countNode(working, n_);
    leftSize_ = 0;
    present_.clear();
    for (unsigned int c = 1; c <= counts_.categories(); ++c)
      if (counts_.node(c) > 0) present_.push_back(c);
  }
  void resetLeft() {
    counts_.resetLeft();
    leftSize_ = 0;
  }
  void addLeft(unsigned int position) { counts_.moveLeft(position); }

  // Class counts are the same whatever order members join the left in, so
  // a covariate's members are counted by candidate and class in one pass
  // over the working list, where it is read in order.
  void tallyBuckets(const unsigned int *bucket, unsigned int buckets) {
    stride_ = counts_.categories() + 1;
    tally_.assign(static_cast<size_t>(buckets + 1) * stride_, 0);
    unsigned int *tally = tally_.data();
    const unsigned int *memberClass = memberClass_.data();
    for (unsigned int j = 1; j <= n_; ++j) ++tally[bucket[j] * stride_ + memberClass[j]];
  }
  unsigned int addLeftBucket(unsigned int b) {
    const unsigned int *tally = tally_.data() + static_cast<size_t>(b) * stride_;
    for (unsigned int c : present_) {
      counts_.moveLeft(c, tally[c]);
      leftSize_ += tally[c];
    }
    return leftSize_;
  }

 protected:
  DaughterCounts counts_;
  std::vector<unsigned int> present_;  // classes the working members hold
  std::vector<unsigned int> memberClass_;  // [1..n_] by working index
  std::vector<unsigned int> tally_;        // [bucket * stride_ + class]
  unsigned int n_ = 0, leftSize_ = 0, stride_ = 1;
};

class WeightedClassTables : public ClassTables {
 public:
  void build(unsigned int tree, const Node *node) {
    ClassTables::build(tree, node);
    weighting_ = splitRuleOf(BV_RF_splitRule).weighting;
  }
  double statistic(unsigned int leftSize) const {
    const uint64_t sqL = counts_.leftSquares(), sqR = counts_.rightSquares();
    const unsigned int nR = n_ - leftSize;
    switch (weighting_) {
      case RuleWeighting::Standard: return split_skeleton::weightedGini(sqL, sqR, leftSize, n_);
      case RuleWeighting::Unweighted: {
        const double nl = leftSize, nr = nR;
        return static_cast<double>(sqL) / (nl * nl) + static_cast<double>(sqR) / (nr * nr);
      }
      default: {
        // Pairs of members of different classes within each daughter.
        const uint64_t mixed = (DaughterCounts::square(leftSize) - sqL) + (DaughterCounts::square(nR) - sqR);
        const double n = n_;
        return 2.0 - static_cast<double>(mixed) / (n * n);
      }
    }
  }

 private:
  RuleWeighting weighting_ = RuleWeighting::Standard;
};

class AucTables : public ClassTables {
 public:
  double statistic(unsigned int) const {
    const size_t P = present_.size();
    if (P < 2) return NA_REAL;
    share_.resize(P);
    for (size_t k = 0; k < P; ++k) {
      const unsigned int c = present_[k];
      share_[k] = static_cast<double>(counts_.right(c)) / counts_.node(c);
    }
    if (P == 2) return 1.0 + std::fabs(share_[0] - share_[1]);
    // Sum over pairs of |difference| from the sorted shares: the k-th
    // smallest is the larger of k - 1 pairs and the smaller of P - k.
    std::sort(share_.begin(), share_.end());
    double sum = 0;
    for (size_t k = 0; k < P; ++k) sum += (2.0 * k + 1.0 - static_cast<double>(P)) * share_[k];
    return 1.0 + sum / (0.5 * static_cast<double>(P) * static_cast<double>(P - 1));
  }

 private:
  mutable std::vector<double> share_;
};

class EntropyTables : public ClassTables {
 public:
  void build(unsigned int tree, const Node *node) {
    ClassTables::build(tree, node);
    // f(k) = k ln k for every count the node can reach.
    for (unsigned int k = static_cast<unsigned int>(kLogK_.size()); k <= n_; ++k)
      kLogK_.push_back(k > 0 ? k * std::log(static_cast<double>(k)) : 0.0);
  }
  double statistic(unsigned int leftSize) const {
    double s = 0;
    for (unsigned int c : present_) s += kLogK_[counts_.left(c)] + kLogK_[counts_.right(c)];
    return (s - kLogK_[leftSize] - kLogK_[n_ - leftSize]) / n_;
  }

 private:
  std::vector<double> kLogK_;
};

thread_local ThreadScratch<WeightedClassTables> weightedScratch;
thread_local ThreadScratch<AucTables> aucScratch;
thread_local ThreadScratch<EntropyTables> entropyScratch;

}  // namespace

char classificationXwghtSplitCur(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *weightedScratch);
}

char classificationAreaUnderROCSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *aucScratch);
}

char classificationEntropySplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *entropyScratch);
}
