#include "engine/grow/split_point.h"

#include <Rinternals.h>

#include "engine/data/data_state.h"
#include "engine/core/run_state.h"

double splitPointBetween(double left, double right) {
  if (ISNAN(right) || !(right > left)) return left;
  // Halving each term first cannot overflow, whatever the two magnitudes.
  const double mid = 0.5 * left + 0.5 * right;
  return (mid >= left && mid < right) ? mid : left;
}

double nextValueAbove(unsigned int tree, const Node *node, unsigned int covariate, double point) {
  const double *column = BV_RF_observation[tree][covariate];
  const unsigned int *bag = node->bagMembrIndex;
  double next = R_PosInf;
  bool found = false;
  for (unsigned int i = 1; i <= node->bagMembrSize; ++i) {
    const double v = column[bag[i]];
    // NaN compares false and is passed over: such cases go right anyway.
    if (v > point && v <= next) {
      next = v;
      found = true;
    }
  }
  return found ? next : NA_REAL;
}
