// Time-dependent accuracy of predicted risks on right-censored data, with
// inverse probability of censoring weights from the reverse Kaplan-Meier
// estimate: the Brier score and the area under the ROC curve (cumulative
// cases against dynamic controls), for one event type of a competing-risk
// analysis or for plain survival (event type 1).
//
// Arrays are 0-based.  status holds 0 for a censored case and the event
// type otherwise; risk is the case-by-time matrix of predicted risks
// (column-major, one column per evaluation time), the probability of an
// event of the scored type by that time.  None of these routines touches R.
#ifndef BRISVANE_STATS_IPCW_SCORE_H
#define BRISVANE_STATS_IPCW_SCORE_H

#include <cstddef>
#include <vector>

// The Kaplan-Meier estimate of the censoring distribution: censoring is the
// event and every failure a censoring of it.  At a time where failures and
// censorings are tied the failures come first, so only the censored cases
// are at risk of censoring there (as prodlim's reverse estimate has it).
class CensoringSurvival {
 public:
  CensoringSurvival(const double *time, const int *status, std::size_t n);
  // G(t), right-continuous: the censorings at t have happened.
  double at(double t) const;
  // G(t-): only the censorings strictly before t.
  double before(double t) const;

 private:
  std::vector<double> times_;  // distinct observed times, ascending
  std::vector<double> value_;  // G just after each of them
};

struct ScoreData {
  std::size_t n;
  const double *time;
  const int *status;
  const double *risk;  // n x K, column-major
  const double *evalTimes;
  std::size_t K;
  int cause;
};

// Per evaluation time: the mean over all n cases of the weighted squared
// distance between the observed event indicator and the risk; cases
// censored by t weigh 0, cases with an event (of any type) by t weigh
// 1 / G(T-), cases still at risk 1 / G(t).
std::vector<double> brierIPCW(const ScoreData &d, const CensoringSurvival &G);

// Per evaluation time: the weighted share of case-control pairs that the
// risk orders correctly (ties in risk count one half).  Cases: an event of
// the scored type by t, weight 1 / G(T-); controls: still at risk at t,
// weight 1 / G(t), and an event of another type by t, weight 1 / G(T-).
// NA when there is no case or no control.
std::vector<double> aucIPCW(const ScoreData &d, const CensoringSurvival &G);

#endif
