// Registered routine scoring predicted risks at given times: the IPCW Brier
// score and time-dependent AUC of one event type.
#include "engine/core/console.h"
#include "host/entry_args.h"
#include "host/fatal.h"
#include "engine/core/fatal_block.h"
#include "host/output_list.h"
#include "host/routines.h"
#include "stats/ipcw_score.h"

#include <cmath>
#include <vector>

namespace {
// Event codes as integers once, checked, so the statistics compare them
// exactly.
std::vector<int> eventCodes(const double *status, std::size_t n) {
  // Rejects negatives, NaN (which fails s >= 0), fractions and values above 1e6, reporting the
  // 1-based case; e.g. 2.0 becomes 2, while 1.5 or -1 is fatal.
  std::vector<int> code(n);
  for (std::size_t i = 0; i < n; i++) {
    const double s = status[i];
    if (!(s >= 0.0) || s != std::floor(s) || s > 1e6)
      fatalParameter("Status must hold 0 (censored) or a whole event type at case %zu:  %g \n", i + 1, s);
    code[i] = (int)s;
  }
  return code;
}

// Element numbers in the message are 1-based; nonNegative adds the sign test, which is used for
// times but not for risks.
void checkFinite(const double *v, unsigned long long size, const char *what, bool nonNegative) {
  for (unsigned long long i = 0; i < size; i++)
    if (!std::isfinite(v[i]) || (nonNegative && v[i] < 0.0))
      fatalParameter("%s must be finite%s at element %llu:  %g \n", what, nonNegative ? " and non-negative" : "",
                     i + 1, v[i]);
}
}  // namespace

// The case count comes from the time vector and the time count from the evaluation times. Status
// must hold n values and risk n times K, e.g. 600 risks for 200 cases and 3 times.
extern "C" SEXP bv_scoreIPCW(SEXP sexp_time, SEXP sexp_status, SEXP sexp_risk, SEXP sexp_times, SEXP sexp_cause) {
  return tarnixEntry([&]() -> SEXP {
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    const R_xlen_t n = Rf_xlength(sexp_time);
    const R_xlen_t K = Rf_xlength(sexp_times);
    // No evaluation times is fatal before any vector is read.
    if (K < 1) fatalParameter("At least one evaluation time is needed.");
    ScoreData d;
    d.n = (std::size_t)n;
    d.K = (std::size_t)K;
    d.time = realVectorArgument(sexp_time, d.n, "Time vector");
    checkFinite(d.time, d.n, "Time", true);
    const double *status = realVectorArgument(sexp_status, d.n, "Status vector");
    // code must outlive d, since d.status points into it.
    const std::vector<int> code = eventCodes(status, d.n);
    d.status = code.data();
    d.risk = realVectorArgument(sexp_risk, (unsigned long long)d.n * d.K, "Risk matrix");
    checkFinite(d.risk, (unsigned long long)d.n * d.K, "Risk", false);
    d.evalTimes = realVectorArgument(sexp_times, d.K, "Evaluation times");
    checkFinite(d.evalTimes, d.K, "Evaluation time", true);
    d.cause = integerArgument(sexp_cause, "Event type");
    if (d.cause < 1) fatalParameter("Event type must be at least 1:  %d \n", d.cause);

    // One censoring estimate, built from the times and status, serves both scores.
    const CensoringSurvival G(d.time, d.status, d.n);
    const std::vector<double> brier = brierIPCW(d, G);
    const std::vector<double> auc = aucIPCW(d, G);

    // The output is a two-element list, brier then auc, each holding one value per evaluation
    // time.
    initProtect(2);
    stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, 2);
    double *outBrier = static_cast<double *>(
        stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, d.K, NA_REAL, "brier", nullptr, 0));
    double *outAuc = static_cast<double *>(
        stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, d.K, NA_REAL, "auc", nullptr, 0));
    for (std::size_t k = 0; k < d.K; k++) {
      outBrier[k] = brier[k];
      outAuc[k] = auc[k];
    }
    // Releases the view records with target flag 0 before the list is returned.
    unstackAuxiliaryInfoAndList(0, BV_RF_snpAuxiliaryInfoList, 2);
    BV_RF_snpAuxiliaryInfoList = nullptr;
    return BV_RF_sexpVector[0];
  });
}
