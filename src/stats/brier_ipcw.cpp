// Inverse-probability-of-censoring weighted Brier score.
#include "stats/interrupt_point.h"
#include "stats/ipcw_score.h"

#include <R_ext/Arith.h>

// Subjects at risk past t aim for 0; cause events aim for 1; competing events aim for 0.
std::vector<double> brierIPCW(const ScoreData &d, const CensoringSurvival &G) {
  // The weight of an event does not depend on the evaluation time.
  std::vector<double> eventWeight(d.n, 0.0);
  for (std::size_t i = 0; i < d.n; i++)
    if (d.status[i] > 0) eventWeight[i] = 1.0 / G.before(d.time[i]);
  std::vector<double> score(d.K, NA_REAL);
  // Returning here avoids dividing by zero.
  if (d.n == 0) return score;
  for (std::size_t k = 0; k < d.K; k++) {
    statisticsInterruptPoint();
    const double t = d.evalTimes[k];
    const double atRiskWeight = 1.0 / G.at(t);
    const double *risk = d.risk + k * d.n;
    double sum = 0.0;
    for (std::size_t i = 0; i < d.n; i++) {
      const double r = risk[i];
      if (d.time[i] > t) {
        sum += r * r * atRiskWeight;
      } else if (d.status[i] > 0) {
        const double miss = d.status[i] == d.cause ? 1.0 - r : r;
        sum += miss * miss * eventWeight[i];
      }
    }
    // The divisor counts every subject, including those censored before t, which add nothing to
    // the sum.
    score[k] = sum / double(d.n);
  }
  return score;
}
