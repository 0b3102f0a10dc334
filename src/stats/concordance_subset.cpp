// Gathering one event type's subset of cases for its concordance error.
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "stats/concordance.h"

// Copies one event type's subset of cases into the cond* arrays, 1-based: output position i takes
// case member[i] of the full arrays, for i from 1 to subsetSize[eventType], so each output needs
// size + 1 elements.
void getConditionalConcordanceArrays(unsigned int eventType, const double *time, const double *status,
                                     const double *predicted, const double *denom, const double *extra,
                                     const unsigned int *subsetSize, const unsigned int *const *subsetIndex,
                                     double *condTime, double *condStatus, double *condPredicted,
                                     double *condDenom, double *condExtra, bool competingRisk) {
  // Per-type subsets exist only in competing-risk analyses, so any other call is reported as a
  // fatal internal error before any array is read.
  if (!competingRisk) {
    fatalInternal("Attempt to update event type subsets in a non-CR analysis.");
  }
  const unsigned int size = subsetSize[eventType];
  const unsigned int *member = subsetIndex[eventType];
  for (unsigned int i = 1; i <= size; i++) {
    const unsigned int j = member[i];
    condTime[i] = time[j];
    condStatus[i] = status[j];
    condPredicted[i] = predicted[j];
    condDenom[i] = denom[j];
    // extra is optional; when it is null, condExtra is never touched.
    if (extra != nullptr) condExtra[i] = extra[j];
  }
}
