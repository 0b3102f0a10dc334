// Competing-risk subsets of the cases that take part in each event type's
// error, with the cases whose status was missing placed by their imputed
// status.
#include "engine/auxiliary/impute.h"

#include "engine/data/data_state.h"
#include "host/fatal_block.h"
#include "host/options.h"
#include "host/run_state.h"

#include <R_ext/Arith.h>

namespace {
// Returns the 1-based position of status among the event type codes, or 0 when none matches; the
// caller reads 0 as false, so such a case joins no list.
unsigned int typePosition(double status) {
  for (unsigned int k = 1; k <= BV_RF_eventTypeSize; k++)
    if ((double)BV_RF_eventType[k] == status) return k;
  return 0;
}
}  // namespace

void updateEventTypeSubsets(char mode, const double *status, std::vector<unsigned int> &sizes,
                            std::vector<std::vector<unsigned int>> &lists) {
  const unsigned int K = BV_RF_eventTypeSize;
  if (K < 2) fatalInternal("Attempt to update event type subsets in a non-CR analysis.");
  sizes.assign(K + 1, 0);
  lists.assign(K + 1, std::vector<unsigned int>(1, 0));
  for (unsigned int k = 1; k <= K; k++) {
    // Reserves room for every missing-status record plus slot 0, which is the most one list can
    // gain.
    lists[k].reserve(BV_RF_eIndividualSize[k] + BV_RF_mStatusSize + 1);
    lists[k].insert(lists[k].end(), BV_RF_eIndividualIn[k] + 1, BV_RF_eIndividualIn[k] + BV_RF_eIndividualSize[k] + 1);
  }
  const bool test = mode == RF_PRED;
  const unsigned int M = test ? BV_RF_fmRecordSize : BV_RF_mRecordSize;
  int **sign = test ? BV_RF_fmpSign : BV_RF_mpSign;
  const unsigned int *cases = test ? BV_RF_fmRecordIndex : BV_RF_mRecordIndex;
  // With no status column (statusIndex 0), the loop ends at once and each list keeps only its
  // observed members.
  for (unsigned int r = 1; r <= M && BV_RF_statusIndex > 0; r++) {
    // Sign 1 marks a record whose status was missing.
    if (sign[BV_RF_statusIndex][r] != 1) continue;
    const unsigned int c = cases[r];
    const double s = status[c];
    // A status still NaN, not yet imputed, places the case nowhere.
    if (ISNAN(s)) continue;
    // With K = 2, an imputed status of 0 puts the case in both lists; an imputed status equal to
    // the second type's code puts it only in list 2.
    if (s == 0) {
      for (unsigned int k = 1; k <= K; k++) lists[k].push_back(c);
    } else if (unsigned int k = typePosition(s)) {
      lists[k].push_back(c);
    }
  }
  // Sizes leave out placeholder slot 0.
  for (unsigned int k = 1; k <= K; k++) sizes[k] = (unsigned int)lists[k].size() - 1;
}
