// Classification split statistics over the daughters' class counts L_c and
// R_c (larger is better for all):
//   rule 8   weighted Gini gain (sum_c L_c^2 / nL + sum_c R_c^2 / nR) / n
//   rule 9   unweighted: sum_c (L_c / nL)^2 + sum_c (R_c / nR)^2
//   rule 10  2 - (sum_c!=c' L_c L_c' + sum_c!=c' R_c R_c') / n^2
//   rule 21  1 + the mean over pairs of classes of |rho_c - rho_c'|, rho_c
//            the share of class c that goes right; classes the node does not
//            hold have no share and take no part, and a node of one class
//            has no statistic
//   rule 22  minus the daughters' size-weighted Shannon entropy,
//            -(nL H_L + nR H_R) / n = (sum_c f(L_c) + f(R_c) - f(nL) - f(nR)) / n
//            with f(k) = k ln k
// The counts move member by member (split_daughter_counts.h); squared counts
// are 64-bit integers.
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/grow/split_daughter_counts.h"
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
    for (unsigned int j = 1; j <= n_; ++j)
      counts_.setLabel(working[j], classOf[static_cast<unsigned int>(y[bag[working[j]]])]);
    counts_.countNode(working, n_);
    present_.clear();
    for (unsigned int c = 1; c <= counts_.categories(); ++c)
      if (counts_.node(c) > 0) present_.push_back(c);
  }
  void resetLeft() { counts_.resetLeft(); }
  void addLeft(unsigned int position) { counts_.moveLeft(position); }

 protected:
  DaughterCounts counts_;
  std::vector<unsigned int> present_;  // classes the working members hold
  unsigned int n_ = 0;
};

class WeightedClassTables : public ClassTables {
 public:
  void build(unsigned int tree, const Node *node) {
    ClassTables::build(tree, node);
    rule_ = BV_RF_splitRule;
  }
  double statistic(unsigned int leftSize) const {
    const uint64_t sqL = counts_.leftSquares(), sqR = counts_.rightSquares();
    const unsigned int nR = n_ - leftSize;
    switch (rule_) {
      case 8: return split_skeleton::weightedGini(sqL, sqR, leftSize, n_);
      case 9: {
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
  unsigned int rule_ = 8;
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
