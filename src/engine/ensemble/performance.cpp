// Prediction error of an ensemble: survival concordance error of the
// ensemble mortality, one value per event type under competing risks.
#include "engine/ensemble/performance.h"

#include <R_ext/Arith.h>

#include <vector>

#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "stats/concordance.h"

namespace {

// Passed as the method argument to every getConcordanceIndex call in this file.
constexpr char kAutomaticMethod = -1;

// Reached only when mortality is absent but a class or mean estimate was given; fatalInternal does
// not return.
[[noreturn]] void refuseFamily() {
  fatalInternal("Performance for non-survival responses is not available in this build.");
}

// Inclusion weights for the concordance: a case whose response or
// prediction is missing takes no part, like a case without trees.  The
// caller's den is used as it is when no case needs masking.
const double *maskedDenominator(unsigned int n, const double *time, const double *status, const double *predicted,
                                const double *den, std::vector<double> &scratch) {
  // A first pass looks only for a case that is included (den non-zero) and has a NaN time, status
  // or prediction. It stops at the first one found. With den {1, 0, 1} and only predicted[2] NaN,
  // nothing is masked and den is returned without a copy.
  bool masking = false;
  for (unsigned int i = 1; i <= n && !masking; ++i)
    masking = den[i] != 0.0 && (ISNAN(time[i]) || ISNAN(status[i]) || ISNAN(predicted[i]));
  if (!masking) return den;
  // Arrays are 1-based, hence n + 1 entries. The returned pointer lives in the caller's scratch,
  // so it is valid only while scratch is.
  scratch.assign(n + 1, 0.0);
  for (unsigned int i = 1; i <= n; ++i)
    scratch[i] = (ISNAN(time[i]) || ISNAN(status[i]) || ISNAN(predicted[i])) ? 0.0 : den[i];
  return scratch.data();
}

// Wraps the masking and the concordance, and reports a NaN result as NA_REAL.
double concordanceError(unsigned int n, const double *time, const double *status, const double *predicted,
                        const double *den, const double *weight) {
  std::vector<double> scratch;
  const double *use = maskedDenominator(n, time, status, predicted, den, scratch);
  const double err = getConcordanceIndex(kAutomaticMethod, n, time, status, predicted, use, weight);
  return ISNAN(err) ? NA_REAL : err;
}

}  // namespace

void getCRPerformance(char mode, unsigned int obsSize, double **responsePtr, double **yearsLost, double *denom,
                      double *unoWeight, double *crPerformanceVector) {
  (void)mode;
  const double *time = responsePtr[BV_RF_timeIndex];
  const double *status = responsePtr[BV_RF_statusIndex];
  // The event type subsets hold the cases with an observed status; a case
  // whose time is missing is masked out by the concordance below.
  const unsigned int *subsetSize = BV_RF_eIndividualSize;
  unsigned int *const *subsetIndex = BV_RF_eIndividualIn;
  // Event types run 1..BV_RF_eventTypeSize, and each writes its own 1-based slot of
  // crPerformanceVector.
  for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e) {
    double err;
    // With IPCW weights every case is scored against event type code BV_RF_eventType[e]. Otherwise
    // the concordance uses only subset e's cases, copied into compact arrays.
    if (unoWeight != nullptr) {
      err = getCRConcordanceIndexIPCW_Fenwick(obsSize, time, status, yearsLost[e], denom, unoWeight,
                                              static_cast<unsigned int>(BV_RF_eventType[e]));
    } else {
      const unsigned int size = subsetSize[e];
      // Sized size + 1 because the copied arrays are 1-based, like the inputs.
      std::vector<double> t(size + 1), s(size + 1), p(size + 1), d(size + 1);
      getConditionalConcordanceArrays(e, time, status, yearsLost[e], denom, nullptr, subsetSize, subsetIndex,
                                      t.data(), s.data(), p.data(), d.data(), nullptr, true);
      err = concordanceError(size, t.data(), s.data(), p.data(), d.data(), nullptr);
    }
    crPerformanceVector[e] = ISNAN(err) ? NA_REAL : err;
  }
}

void getPerformance(unsigned int serialTreeID, char mode, unsigned int obsSize, double **responsePtr,
                    double *denomPtr, double **outcomeMRT, double ***outcomeCLS, double **outcomeRGR,
                    double *perfMRTptr, double **perfCLSptr, double *perfRGRptr, bool competing) {
  (void)serialTreeID;
  (void)perfCLSptr;
  (void)perfRGRptr;
  // Without a mortality estimate nothing is written. A class or mean estimate alone is refused.
  if (outcomeMRT == nullptr) {
    if (outcomeCLS != nullptr || outcomeRGR != nullptr) refuseFamily();
    return;
  }
  // Competing risks fill perfMRTptr[1..eventTypes]. A single risk fills only perfMRTptr[1], using
  // the full sample and the run's IPCW weights.
  if (competing) {
    getCRPerformance(mode, obsSize, responsePtr, outcomeMRT, denomPtr, BV_RF_unoWeight, perfMRTptr);
  } else {
    perfMRTptr[1] = concordanceError(obsSize, responsePtr[BV_RF_timeIndex], responsePtr[BV_RF_statusIndex],
                                     outcomeMRT[1], denomPtr, BV_RF_unoWeight);
  }
}

void summarizeFaithfulBlockPerformance(char mode, unsigned int treeID, unsigned int row, double **outcomeMRT,
                                       double ***outcomeCLS, double **outcomeRGR, double *denomPtr,
                                       double **responsePtr, double **perfMRTptr, double ***perfCLSptr,
                                       double **perfRGRptr, bool competing) {
  (void)outcomeCLS;
  (void)outcomeRGR;
  (void)perfCLSptr;
  (void)perfRGRptr;
  // Returns silently, leaving the row untouched, if any survival pointer is missing.
  if (perfMRTptr == nullptr || denomPtr == nullptr || outcomeMRT == nullptr) return;
  // The case count comes from ensembleCaseCount(mode), not from the caller. The result goes into
  // row `row` of the mortality performance matrix.
  getPerformance(treeID, mode, ensembleCaseCount(mode), responsePtr, denomPtr, outcomeMRT, nullptr, nullptr,
                 perfMRTptr[row], nullptr, nullptr, competing);
}
