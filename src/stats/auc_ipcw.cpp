// Inverse-probability-of-censoring weighted time-dependent AUC.
#include "stats/interrupt_point.h"
#include "stats/ipcw_score.h"

#include <R_ext/Arith.h>

#include <algorithm>

// Cases are cause events at or before t; controls are those still at risk past t, weighted 1/G(t),
// plus earlier competing events. Subjects censored before t drop out.
std::vector<double> aucIPCW(const ScoreData &d, const CensoringSurvival &G) {
  std::vector<double> eventWeight(d.n, 0.0);
  for (std::size_t i = 0; i < d.n; i++)
    if (d.status[i] > 0) eventWeight[i] = 1.0 / G.before(d.time[i]);
  // A time keeps NA when it has no positive case weight or no positive control weight.
  std::vector<double> auc(d.K, NA_REAL);
  // The cases and controls of one evaluation time, with their weights.
  struct Member {
    double risk, caseWeight, controlWeight;
  };
  std::vector<Member> members;
  members.reserve(d.n);
  for (std::size_t k = 0; k < d.K; k++) {
    statisticsInterruptPoint();
    const double t = d.evalTimes[k];
    const double atRiskWeight = 1.0 / G.at(t);
    // risk holds one column of n values per evaluation time.
    const double *risk = d.risk + k * d.n;
    members.clear();
    double cases = 0.0, controls = 0.0;
    for (std::size_t i = 0; i < d.n; i++) {
      if (d.time[i] > t) {
        members.push_back({risk[i], 0.0, atRiskWeight});
        controls += atRiskWeight;
      } else if (d.status[i] == d.cause) {
        members.push_back({risk[i], eventWeight[i], 0.0});
        cases += eventWeight[i];
      } else if (d.status[i] > 0) {
        members.push_back({risk[i], 0.0, eventWeight[i]});
        controls += eventWeight[i];
      }
    }
    // The negated comparisons also skip the time when a weight sum is NaN.
    if (!(cases > 0.0) || !(controls > 0.0)) continue;
    std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.risk < b.risk; });
    // Walking up the risks: a case beats the controls below its risk and
    // shares the pairs with controls of the same risk.
    double controlsBelow = 0.0, concordant = 0.0;
    for (std::size_t a = 0; a < members.size();) {
      std::size_t b = a;
      double groupCases = 0.0, groupControls = 0.0;
      for (; b < members.size() && members[b].risk == members[a].risk; b++) {
        groupCases += members[b].caseWeight;
        groupControls += members[b].controlWeight;
      }
      // For a control of weight 1 at risk 0.2, then a case of weight 2 and a control of weight 1
      // both at 0.5, this adds 0 and then 2 × (1 + 0.5) = 3. With cases = 2 and controls = 2, the
      // AUC is 3 / 4.
      concordant += groupCases * (controlsBelow + 0.5 * groupControls);
      controlsBelow += groupControls;
      a = b;
    }
    auc[k] = concordant / (cases * controls);
  }
  return auc;
}
