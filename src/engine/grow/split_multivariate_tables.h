// Daughter tables of several scored variables at once, shared by the
// multivariate rules (14, 15, 16: the scored variables are responses) and
// the unsupervised rules (11, 12, 13: covariates other than the one split).
// A factor variable keeps class counts, a real one sums and sums of squares
// about its node mean; with missing values each variable is scored over the
// members that have it.  For one variable, with n, nL, nR its node and
// daughter sizes, n_c, L_c, R_c class counts, SL, SR sums and QL, QR sums of
// squares (about the node mean) and s^2 its node variance (divisor n):
//
//   rule       factor                                        real
//   11, 14     (sum L_c^2 / nL + sum R_c^2 / nR) / n           SL^2 / (nL s^2) + SR^2 / (nR s^2)
//   12, 15     sum (L_c / nL)^2 + sum (R_c / nR)^2             SL^2/nL^2 + SR^2/nR^2 - QL/nL - QR/nR
//   13, 16     (sum L_c^2 + sum R_c^2) / n^2                   (SL^2 + SR^2 - nL QL - nR QR) / n^2
//                - (nL/n)^2 - (nR/n)^2 + 2
//
// and a candidate scores the mean over the variables that vary in the node
// and have members in both daughters (no value when none has).
#ifndef BRISVANE_GROW_SPLIT_MULTIVARIATE_TABLES_H
#define BRISVANE_GROW_SPLIT_MULTIVARIATE_TABLES_H

#include <cstdint>
#include <vector>

#include "engine/grow/node.h"

namespace split_multivariate {

enum class Weighting { Standardised, Unweighted, SizeWeighted };

// 11 and 14 standardised, 12 and 15 unweighted, 13 and 16 size-weighted.
Weighting weightingOfRule(unsigned int rule);

// One scored variable: its values by case, and for a factor the number of
// classes and the class of each value code (null: the code is the class).
struct ScoredVariable {
  const double *values = nullptr;
  unsigned int classes = 0;  // 0: real
  const unsigned int *classOf = nullptr;
  // Row of the missing-data signatures that marks the variable missing
  // (0: the variable is taken as present for every member).
  unsigned int missingRow = 0;
};

class ScoredTables {
 public:
  void setWeighting(Weighting weighting) { weighting_ = weighting; }
  std::vector<ScoredVariable> &variables() { return variables_; }

  // Node tables over the node's working list.
  void build(unsigned int tree, const Node *node);
  // Whether any scored variable varies over the working list of the last
  // build.
  bool anyActive() const { return !active_.empty(); }
  void resetLeft();
  void addLeft(unsigned int position);
  double statistic(unsigned int leftSize) const;

 private:
  struct Table {
    unsigned int variable;  // index into variables_
    unsigned int classes;
    double n = 0, variance = 0, sum = 0, squares = 0;
    double leftN = 0, leftSum = 0, leftSquares = 0;
    std::vector<unsigned int> node, left;  // factor class counts [1..classes]
    uint64_t nodeSquares = 0, leftSq = 0, rightSq = 0;
  };

  Weighting weighting_ = Weighting::Standardised;
  std::vector<ScoredVariable> variables_;
  std::vector<Table> active_;
  // [position * active + k]: centred value (real) or class (factor) of the
  // k-th active variable; NaN where the member lacks the variable.
  std::vector<double> cell_;
};

}  // namespace split_multivariate

#endif
