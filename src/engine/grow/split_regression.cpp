// Regression split statistics over the daughters' sums S and sums of
// squares Q of the response:
//   "variance"             SL^2 / nL + SR^2 / nR
//                          (between-daughter sum of squares)
//   "variance_unweighted"  SL^2 / nL^2 + SR^2 / nR^2 - QL / nL - QR / nR
//                          (minus the two daughter variances)
//   "variance_heavy"       (SL^2 + SR^2 - nL QL - nR QR) / n^2
//                          (minus the size-weighted variances)
// The sums are taken about the node mean.  The unweighted and heavy
// statistics do not change with the origin, and "variance" only by a
// constant of the node; but sums of a response far from zero would leave
// those differences of large squares with no significant digits.
#include <Rinternals.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/grow/split_skeleton.h"
#include "engine/core/split_rule_table.h"
#include "engine/numeric/thread_scratch.h"

namespace {

class RegressionTables {
 public:
  void build(unsigned int tree, const Node *node) {
    y_ = BV_RF_response[tree][1];
    bag_ = node->bagMembrIndex;
    weighting_ = splitRuleOf(BV_RF_splitRule).weighting;
    centre_ = ISNAN(node->mean) ? 0.0 : node->mean;
    n_ = node->splitMembrSize;
    const unsigned int *working = node->splitMembrIndex;
    // Each drawn covariate adds every member once more, in its own order:
    // the centred responses are read from the node's own short table
    // rather than through the bag from the response of all cases.
    if (centred_.size() < static_cast<size_t>(node->bagMembrSize) + 1) centred_.resize(node->bagMembrSize + 1);
    double *centred = centred_.data();
    sum_ = 0;
    squares_ = 0;
    for (unsigned int j = 1; j <= n_; ++j) {
      const double v = y_[bag_[working[j]]] - centre_;
      centred[working[j]] = v;
      sum_ += v;
      squares_ += v * v;
    }
    resetLeft();
  }

  void resetLeft() {
    leftSum_ = leftSquares_ = 0;
    leftCount_ = 0;
  }

  // Sums by factor level of the working members (a first look at factor
  // candidates; see split_skeleton.h).
  void tallyLevels(const unsigned int *level, const unsigned int *working, unsigned int levels) {
    levelCount_.assign(static_cast<size_t>(levels) + 1, 0);
    levelSum_.assign(static_cast<size_t>(levels) + 1, 0.0);
    levelSquares_.assign(static_cast<size_t>(levels) + 1, 0.0);
    for (unsigned int j = 1; j <= n_; ++j) {
      const double v = centred_[working[j]];
      ++levelCount_[level[j]];
      levelSum_[level[j]] += v;
      levelSquares_[level[j]] += v * v;
    }
  }
  unsigned int addLeftLevel(unsigned int level) {
    leftSum_ += levelSum_[level];
    leftSquares_ += levelSquares_[level];
    leftCount_ += levelCount_[level];
    return leftCount_;
  }
  // Sums of w terms in two orders differ by at most 2 w u sum|v| <=
  // 2 w^1.5 u sqrt(Q) (Q the node's centred sum of squares), which moves
  // each rule's statistic by less than 16 w^1.5 u Q; twice that (for both
  // the candidate and the largest one), the statistic's own rounding, and
  // a thousand times the margin by which candidates must beat each other.
  double levelTolerance(double top) const {
    const double u = DBL_EPSILON, w = n_;
    return 2 * (32 * u * w * std::sqrt(w) * squares_ + 8 * u * std::fabs(top)) + 1e3 * split_skeleton::kEpsilon;
  }

  void addLeft(unsigned int position) {
    const double v = centred_[position];
    leftSum_ += v;
    leftSquares_ += v * v;
  }

  double statistic(unsigned int leftSize) const {
    const double nL = leftSize, nR = n_ - leftSize, n = n_;
    const double SL = leftSum_, SR = sum_ - leftSum_;
    const double QL = leftSquares_, QR = squares_ - leftSquares_;
    switch (weighting_) {
      case RuleWeighting::Standard: return SL * SL / nL + SR * SR / nR;
      case RuleWeighting::Unweighted: return SL * SL / (nL * nL) + SR * SR / (nR * nR) - QL / nL - QR / nR;
      default: return (SL * SL + SR * SR - nL * QL - nR * QR) / (n * n);
    }
  }

 private:
  std::vector<double> centred_;  // [working position] the response less the centre
  const double *y_ = nullptr;
  const unsigned int *bag_ = nullptr;
  RuleWeighting weighting_ = RuleWeighting::Standard;
  unsigned int n_ = 0;
  double centre_ = 0, sum_ = 0, squares_ = 0, leftSum_ = 0, leftSquares_ = 0;
  unsigned int leftCount_ = 0;
  std::vector<unsigned int> levelCount_;      // [factor level]
  std::vector<double> levelSum_, levelSquares_;
};

thread_local ThreadScratch<RegressionTables> regressionScratch;

}  // namespace

char regressionXwghtSplitCur(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *regressionScratch);
}
