// Prediction error of classification and regression ensembles: the
// predicted class by vote, misclassification overall and per class, the
// normalised Brier score, the G-mean error of two-class responses, and the
// mean squared error.  A case is scored when it has an estimate (den > 0)
// and an observed response: every measure, overall and per class, is taken
// over the scored cases alone.
#include "engine/ensemble/performance.h"

#include <R_ext/Arith.h>

#include <cmath>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

// The observed class of a case, 0 when missing or not a class 1..C.
unsigned int observedClass(double v, unsigned int classes) {
  if (ISNAN(v) || v < 1 || v > classes) return 0;
  return static_cast<unsigned int>(v);
}

bool isScored(double den, double y) { return den != 0.0 && !ISNAN(y); }

}  // namespace

void getMaxVote(unsigned int n, unsigned int factor, unsigned int classes, const double *const *classProb,
                const double *den, unsigned int *predicted) {
  const bool threshold = runRequest().classThreshold && BV_RF_rFactorMinorityFlag != nullptr &&
                         BV_RF_rFactorMinorityFlag[factor] && BV_RF_rFactorMinority != nullptr;
  for (unsigned int i = 1; i <= n; ++i) {
    predicted[i] = 0;
    if (den[i] == 0.0) continue;
    if (threshold) {
      const unsigned int minority = BV_RF_rFactorMinority[factor];
      predicted[i] = classProb[minority][i] >= BV_RF_rFactorThreshold[factor] ? minority
                                                                               : BV_RF_rFactorMajority[factor];
      continue;
    }
    // Among equal largest probabilities the highest class wins.
    unsigned int best = 1;
    for (unsigned int c = 2; c <= classes; ++c)
      if (classProb[c][i] >= classProb[best][i]) best = c;
    predicted[i] = best;
  }
}

void getBrierScore(unsigned int n, unsigned int classes, const double *y, const double *const *classProb,
                   const double *den, double *out) {
  unsigned int count = 0;
  std::vector<double> sum(classes + 1, 0.0);
  for (unsigned int i = 1; i <= n; ++i) {
    if (!isScored(den[i], y[i])) continue;
    ++count;
    const unsigned int observed = observedClass(y[i], classes);
    for (unsigned int c = 1; c <= classes; ++c) {
      const double d = (observed == c ? 1.0 : 0.0) - classProb[c][i];
      sum[c] += d * d;
    }
  }
  for (unsigned int c = 0; c <= classes; ++c) out[1 + c] = NA_REAL;
  out[1] = NA_REAL;
  if (count == 0 || classes < 2) return;
  const double scale = static_cast<double>(classes) / (classes - 1);
  double overall = 0;
  for (unsigned int c = 1; c <= classes; ++c) {
    const double b = sum[c] / count;
    overall += b;
    out[1 + c] = scale * b;
  }
  out[1] = scale * overall;
}

double getGMeanIndex(unsigned int n, unsigned int classes, const double *y, const unsigned int *predicted,
                     const double *den) {
  if (n == 0) return NA_REAL;
  std::vector<unsigned int> correct(classes + 1, 0), total(classes + 1, 0);
  unsigned int scored = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    if (den[i] == 0.0) continue;
    const unsigned int observed = observedClass(y[i], classes);
    if (observed == 0) continue;
    ++scored;
    ++total[observed];
    if (predicted[i] == observed) ++correct[observed];
  }
  if (scored == 0) return NA_REAL;
  double g = 1;
  for (unsigned int c = 1; c <= classes; ++c)
    if (total[c] > 0) g *= static_cast<double>(correct[c]) / total[c];
  return 1.0 - std::sqrt(g);
}

// A class's error is taken over its scored cases, like the overall one:
// early in the forest, cases without an out-of-bag tree yet have no vote
// and are neither right nor wrong.  A class without a scored case is NA.
void getClassificationIndex(unsigned int n, unsigned int classes, const double *y, const unsigned int *predicted,
                            const double *den, double *out) {
  unsigned int count = 0, right = 0;
  std::vector<unsigned int> total(classes + 1, 0), correct(classes + 1, 0);
  for (unsigned int i = 1; i <= n; ++i) {
    if (!isScored(den[i], y[i])) continue;
    ++count;
    const unsigned int observed = observedClass(y[i], classes);
    if (observed == 0) continue;
    ++total[observed];
    if (predicted[i] == observed) {
      ++right;
      ++correct[observed];
    }
  }
  out[1] = count > 0 ? 1.0 - static_cast<double>(right) / count : NA_REAL;
  for (unsigned int c = 1; c <= classes; ++c)
    out[1 + c] = total[c] > 0 ? 1.0 - static_cast<double>(correct[c]) / total[c] : NA_REAL;
}

double getMeanSquareError(unsigned int n, const double *y, const double *mean, const double *den) {
  unsigned int scored = 0;
  double sum = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    if (den[i] == 0.0 || ISNAN(y[i]) || ISNAN(mean[i])) continue;
    const double d = y[i] - mean[i];
    sum += d * d;
    ++scored;
  }
  return scored > 0 ? sum / scored : NA_REAL;
}

void getClassificationPerformance(unsigned int n, unsigned int factor, unsigned int classes, const double *y,
                                  const double *const *classProb, const double *den, double *out) {
  if (runRequest().perfBrier) {
    getBrierScore(n, classes, y, classProb, den, out);
    return;
  }
  std::vector<unsigned int> predicted(n + 1, 0);
  getMaxVote(n, factor, classes, classProb, den, predicted.data());
  if (runRequest().perfGmean && BV_RF_rFactorMinorityFlag != nullptr && BV_RF_rFactorMinorityFlag[factor]) {
    out[1] = getGMeanIndex(n, classes, y, predicted.data(), den);
    return;
  }
  getClassificationIndex(n, classes, y, predicted.data(), den, out);
}
