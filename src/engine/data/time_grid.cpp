// The master time grid of the training times, the time points of interest
// and the grid position of each case's time.
#include <R_ext/Arith.h>
#include <algorithm>

#include "engine/data/data_prep.h"
#include "engine/core/fatal_block.h"
#include "engine/core/request.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/sort.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
unsigned int masterTimeMadeSize = 0;    // n of BV_RF_masterTime / BV_RF_masterTimeIndexIn
unsigned int timeInterestMadeSize = 0;  // high index of BV_RF_sortedTimeInterest

// Sorts v[1..size] ascending and keeps the strictly increasing values at the
// front; returns their count.  Entries after them are left as they are.
unsigned int sortDistinct(double *v, unsigned int size) {
  if (size == 0) return 0;
  hpsort(v, size);
  // For example, {3, 1, 3, 2} sorts to {1, 2, 3, 3}; the loop keeps {1, 2, 3}, returns 3, and v[4]
  // keeps its 3.
  unsigned int kept = 1;
  for (unsigned int i = 2; i <= size; i++)
    if (v[i] > v[kept]) v[++kept] = v[i];
  return kept;
}

void stackMasterTime() {
  const unsigned int n = BV_RF_observationSize;
  masterTimeMadeSize = n;
  BV_RF_masterTime = dvector(1, n);
  BV_RF_masterTimeIndexIn = uivector(1, n);
  std::fill(BV_RF_masterTimeIndexIn + 1, BV_RF_masterTimeIndexIn + n + 1, 0u);
  // Times are read only when a time column exists and the response table is present; otherwise
  // nothing is collected.
  const double *time = (BV_RF_timeIndex > 0 && BV_RF_responseIn) ? BV_RF_responseIn[BV_RF_timeIndex] : nullptr;
  unsigned int collected = 0;
  for (unsigned int i = 1; time != nullptr && i <= n; i++)
    if (!R_IsNA(time[i])) BV_RF_masterTime[++collected] = time[i];
  unsigned int kept = sortDistinct(BV_RF_masterTime, collected);
  // With fewer than two observed times the grid size is 1, even when none was collected; slot 1
  // then holds the single time or the 0.0 written below.
  BV_RF_masterTimeSize = collected >= 2 ? kept : 1;
  // Zeroes the slots past the distinct values, so no stale duplicate stays in the vector.
  for (unsigned int i = kept + 1; i <= n; i++) BV_RF_masterTime[i] = 0.0;
}

// The caller's vector is never rewritten: the grid is a sorted copy.
void stackSortedTimeInterest() {
  const unsigned int size = BV_RF_timeInterestSize;
  // At least one slot is allocated, so with no time points the grid is a single 0.0.
  timeInterestMadeSize = std::max(size, 1u);
  BV_RF_sortedTimeInterest = dvector(1, timeInterestMadeSize);
  for (unsigned int i = 1; i <= timeInterestMadeSize; i++)
    BV_RF_sortedTimeInterest[i] = BV_RF_timeInterest != nullptr && i <= size ? BV_RF_timeInterest[i] : 0.0;
  unsigned int distinct = sortDistinct(BV_RF_sortedTimeInterest, size);
  BV_RF_sortedTimeInterestSize = std::max(distinct, 1u);
  // One point cannot repeat, so no warning is printed.
  if (size == 1) return;
  // The warning also fires when no points were given; e.g. {5, 2, 5} becomes 2, 5 with size 2, and
  // slot 3 is zeroed below.
  if (distinct < size || size == 0) {
    printR("\nTARNIX:  *** WARNING *** ");
    printR("\nTARNIX:  Time points of interest are not unique.");
    printR("\nTARNIX:  Any ensemble matricies will be");
    printR("\nTARNIX:  resized as [N'] x [n], where N' is the");
    printR("\nTARNIX:  unique time points of interest and n is");
    printR("\nTARNIX:  number of observations in the data.");
    for (unsigned int i = BV_RF_sortedTimeInterestSize + 1; i <= size; i++) BV_RF_sortedTimeInterest[i] = 0.0;
  }
}
}  // namespace

void stackAndInitializeTimeAndSubjectArrays(char) {
  masterTimeMadeSize = 0;
  timeInterestMadeSize = 0;
  BV_RF_sortedTimeInterestSize = 0;
  // Anonymous runs skip the master grid; masterTimeMadeSize then stays 0 and the unstack frees
  // nothing for it.
  if (!runRequest().anonymous) stackMasterTime();
  // Impute-only runs stop before the time points of interest are stacked.
  if (runRequest().imputeOnly) return;
  stackSortedTimeInterest();
}

void unstackTimeAndSubjectArrays() {
  if (masterTimeMadeSize > 0) {
    free_dvector(BV_RF_masterTime, 1, masterTimeMadeSize);
    free_uivector(BV_RF_masterTimeIndexIn, 1, masterTimeMadeSize);
  }
  if (timeInterestMadeSize > 0) free_dvector(BV_RF_sortedTimeInterest, 1, timeInterestMadeSize);
  BV_RF_masterTime = nullptr;
  BV_RF_masterTimeIndexIn = nullptr;
  BV_RF_sortedTimeInterest = nullptr;
  masterTimeMadeSize = timeInterestMadeSize = 0;
}

bool updateTimeIndexArray(unsigned int, unsigned int *caseList, unsigned int n, double *time, bool allowMissing,
                          bool allowOffGrid, unsigned int *masterTimeIndex) {
  bool placed = true;
  const double *gridBegin = BV_RF_masterTime + 1;
  const double *gridEnd = BV_RF_masterTime + 1 + BV_RF_masterTimeSize;
  for (unsigned int k = 1; k <= n; k++) {
    // A null caseList walks cases 1..n; otherwise caseList[k] picks the case, and the result is
    // stored under that case number.
    unsigned int i = caseList ? caseList[k] : k;
    double t = time[i];
    if (R_IsNA(t)) {
      if (!allowMissing)
        fatalInternal("Missing event time encountered for individual:  %10d, %12.4f", k, t);
      masterTimeIndex[i] = 0;
      placed = false;
      continue;
    }
    // The binary search relies on BV_RF_masterTime being sorted ascending over
    // 1..BV_RF_masterTimeSize, as stackMasterTime leaves it; only an exact match places the case.
    // For the grid 1.5, 3, 7, time 3 gets index 2 and time 4 gets 0.
    const double *at = std::lower_bound(gridBegin, gridEnd, t);
    if (at != gridEnd && *at == t) {
      masterTimeIndex[i] = (unsigned int)(at - gridBegin) + 1;
    } else {
      if (!allowOffGrid)
        fatalInternal("Invalid event time encountered for individual:  %10d, %12.4f", k, t);
      masterTimeIndex[i] = 0;
      placed = false;
    }
  }
  // False when any case, missing or off the grid, was given index 0.
  return placed;
}
