// Concordance error (1 - C) of a risk prediction for right-censored data and
// for one event type of a competing-risk analysis.
//
// Every array is indexed from 1 to n.  time and status are the observed
// response (status 0 censored, positive an event; for the competing-risk
// form the event code, read as its integer part), predicted is the risk (a
// larger value means a worse outcome), denom the number of trees behind a
// prediction (0: the observation takes no part) and weight an optional
// per-observation censoring weight.  Each routine returns R's NA real when
// there is no comparable pair.  None of them keeps state or touches R, so
// the forest engine and the registered entries share them.
#ifndef BRISVANE_STATS_CONCORDANCE_H
#define BRISVANE_STATS_CONCORDANCE_H

#include <Rinternals.h>

#include <cmath>

// Times and predicted values within this margin of each other are tied.
constexpr double CONCORDANCE_EPSILON = 1e-9;

// An observation with a NaN (R's NA included) in its time, status or
// prediction has no defined place in any pair.  Every form leaves it out,
// as it leaves out one without a prediction, so that the all-pairs and
// Fenwick forms, and therefore the automatic choice, agree on such input.
inline bool concordanceDefined(double time, double status, double predicted) {
  return !std::isnan(time) && !std::isnan(status) && !std::isnan(predicted);
}

// Equal values are tied even where their difference is undefined (two
// equal infinities).
inline bool concordanceTied(double a, double b) { return a == b || std::fabs(a - b) <= CONCORDANCE_EPSILON; }

// method 0: all pairs; 1: Fenwick tree; anything else: all pairs up to 500
// observations and 250 usable events, Fenwick tree above.  weight may be
// null; otherwise the weighted (Uno) forms run on the weights of the
// observations with denom > 0.
double getConcordanceIndex(char method, unsigned int n, const double *time, const double *status,
                           const double *predicted, const double *denom, const double *weight);

// Harrell's index over the observations with denom != 0 (and not NaN).
double getConcordanceIndexOriginal(unsigned int n, const double *time, const double *status,
                                   const double *predicted, const double *denom);
double getConcordanceIndexFenwick(unsigned int n, const double *time, const double *status,
                                  const double *predicted, const double *denom);

// Weighted index over the observations with maskedWeight != 0 (and not
// NaN); a pair takes the weight of the member that failed first.
double getConcordanceIndexUno(unsigned int n, const double *time, const double *status, const double *predicted,
                              const double *maskedWeight);
double getConcordanceIndexUnoFenwick(unsigned int n, const double *time, const double *status,
                                     const double *predicted, const double *maskedWeight);

// Inverse-probability-of-censoring-weighted index of event type eventType
// (>= 1) over the observations with denom != 0, weight != 0 and no NaN in
// time, status, predicted, denom or weight.
double getCRConcordanceIndexIPCW_Fenwick(unsigned int n, const double *time, const double *status,
                                         const double *predicted, const double *denom, const double *weight,
                                         unsigned int eventType);

// Gathers the members subsetIndex[eventType][1 .. subsetSize[eventType]] of
// one event type's subset into the cond* arrays (from 1); extra and
// condExtra may be null.  competingRisk says whether the run is a
// competing-risk analysis; the subsets exist only then, so a call without it
// is an internal error and stops the run.
void getConditionalConcordanceArrays(unsigned int eventType, const double *time, const double *status,
                                     const double *predicted, const double *denom, const double *extra,
                                     const unsigned int *subsetSize, const unsigned int *const *subsetIndex,
                                     double *condTime, double *condStatus, double *condPredicted,
                                     double *condDenom, double *condExtra, bool competingRisk);

extern "C" SEXP bv_tarnixCIndex(SEXP traceFlag, SEXP method, SEXP n, SEXP time, SEXP status, SEXP predicted,
                                SEXP denom, SEXP weight);
extern "C" SEXP bv_tarnixCIndexFenwick(SEXP traceFlag, SEXP eventType, SEXP n, SEXP time, SEXP status,
                                       SEXP predicted, SEXP denom, SEXP weight);

#endif
