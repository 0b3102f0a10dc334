// Event types, the competing-risk decision and, per event type, the cases
// that enter that type's estimates.
#include "engine/core/split_rule_table.h"
#include <R_ext/Arith.h>
#include <algorithm>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_prep.h"
#include "engine/core/family.h"
#include "engine/core/fatal_block.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
// Sorts the training event types into a copy with an index from type value to position, decides in
// a grow run whether the forest is a competing-risk one, counts cases with a missing status and,
// in predict mode, the distinct test event types, and builds per event type the list of cases
// entering its estimates. The file-local record made holds the caller's event-type pointer and the
// bounds of every block made, so unstackCompetingArrays frees exactly those and restores the
// caller's view. With no event types the index is never made and every position lookup gives 0.
struct CompetingMade {
  int *callerEventType = nullptr;  // the caller's view, restored on release
  unsigned int eventTypeCopySize = 0;
  unsigned int eventTypeIndexSize = 0;
  unsigned int listCount = 0;      // event types with a case list
  unsigned int *listCapacity = nullptr;
} made;

// Status column and missingness of the data set in hand.
struct StatusSource {
  unsigned int n;
  const double *status;
  const unsigned int *recordMap;
  int **sign;
};

// Predict mode reads the test set, other modes the training set; the record map is null when that
// set has no missing records, so statusMissing reads no signature.
StatusSource statusSource(char mode) {
  if (mode == RF_PRED)
    return {BV_RF_fobservationSize, BV_RF_fresponseIn ? BV_RF_fresponseIn[BV_RF_statusIndex] : nullptr,
            BV_RF_fmRecordSize > 0 ? BV_RF_fmRecordMap : nullptr, BV_RF_fmpSign};
  return {BV_RF_observationSize, BV_RF_responseIn ? BV_RF_responseIn[BV_RF_statusIndex] : nullptr,
          BV_RF_mRecordSize > 0 ? BV_RF_mRecordMap : nullptr, BV_RF_mpSign};
}

bool statusMissing(const StatusSource &s, unsigned int i) {
  return s.recordMap != nullptr && s.recordMap[i] > 0 && s.sign[BV_RF_statusIndex][s.recordMap[i]] == 1;
}

// Position of an event type value, 0 when it is not a training event type.
unsigned int eventTypePosition(double value) {
  // Example: training types {1, 3} give index 1, 0, 2; value 3 gives 2, values 2 and 4 give 0, and
  // 3.9 truncates to 3.
  int v = (int)value;
  if (v < 1 || (unsigned int)v > made.eventTypeIndexSize) return 0;
  return BV_RF_eventTypeIndex[v];
}

[[noreturn]] void refuseNoEvents(const char *which) {
  fatalParameter("Performance or vimp has been requested.\n%s", which);
}

// Keeps the caller's pointer for restore, refuses a type below 1, then sorts a copy; it runs only
// when there is at least one type.
void sortEventTypes() {
  const unsigned int K = BV_RF_eventTypeSize;
  made.callerEventType = BV_RF_eventType;
  int *copy = ivector(1, K);
  made.eventTypeCopySize = K;
  for (unsigned int k = 1; k <= K; k++) {
    copy[k] = BV_RF_eventType != nullptr ? BV_RF_eventType[k] : 0;
    if (copy[k] < 1)
      fatalParameter("Event types must be positive integers:  [%10d] = %10d \n", k, copy[k]);
  }
  std::sort(copy + 1, copy + K + 1);
  BV_RF_eventType = copy;
  // The sorted copy's last entry is the largest type and bounds the index: caller types {3, 1}
  // give copy {1, 3} and index size 3.
  made.eventTypeIndexSize = (unsigned int)copy[K];
  BV_RF_eventTypeIndex = uivector(1, made.eventTypeIndexSize);
  std::fill(BV_RF_eventTypeIndex + 1, BV_RF_eventTypeIndex + made.eventTypeIndexSize + 1, 0u);
  for (unsigned int k = 1; k <= K; k++) BV_RF_eventTypeIndex[copy[k]] = k;
}

// Refuses a single event type, a weight count other than the type count, any negative weight, and
// all-zero weights; {0, 1} passes, {0, 0} does not.
void verifyCompetingRiskWeights() {
  const unsigned int K = BV_RF_eventTypeSize;
  if (K == 1)
    fatalError("Split rule specified is for Competing Risk scenarios only."
               "\nThe data set does not contain multiple events.");
  if (BV_RF_crWeightSize != K)
    fatalParameter(
        "Competing risk weight vector must be of size equal to number of event types:  %12d != %12d \n",
        BV_RF_crWeightSize, K);
  bool allZero = true;
  for (unsigned int k = 1; k <= K; k++) {
    if (BV_RF_crWeight[k] < 0)
      fatalParameter("Competing risk weight elements must be greater than or equal to zero:  %12.4f \n",
                         BV_RF_crWeight[k]);
    if (BV_RF_crWeight[k] != 0) allZero = false;
  }
  if (allZero) fatalParameter("Competing risk weight elements are all zero. \n");
}

// Per event type, the cases of that type and the censored cases, in case
// order; cases with a missing status are left out.
void stackEventLists(char mode) {
  const unsigned int K = BV_RF_eventTypeSize;
  StatusSource s = statusSource(mode);
  BV_RF_eIndividualSize = uivector(1, K);
  std::fill(BV_RF_eIndividualSize + 1, BV_RF_eIndividualSize + K + 1, 0u);
  // visit runs twice, first counting and then filling, so both passes pick the same cases in the
  // same order; a censored case joins every list, an event only its type's, and a value that is
  // not a training type none. Example: two types and statuses 0, 1, 2, 0 give lists {1, 2, 4} and
  // {1, 3, 4}.
  auto visit = [&](auto &&add) {
    for (unsigned int i = 1; i <= s.n; i++) {
      if (statusMissing(s, i) || R_IsNA(s.status[i])) continue;
      if (s.status[i] == 0) {
        for (unsigned int k = 1; k <= K; k++) add(k, i);
      } else if (unsigned int k = eventTypePosition(s.status[i])) {
        add(k, i);
      }
    }
  };
  visit([&](unsigned int k, unsigned int) { BV_RF_eIndividualSize[k]++; });
  made.listCount = K;
  made.listCapacity = uivector(1, K);
  BV_RF_eIndividualIn = static_cast<unsigned int **>(new_vvector(1, K, 1));
  for (unsigned int k = 1; k <= K; k++) {
    // Capacity exceeds the count by mStatusSize + 1 and is kept so unstack frees with the same
    // bounds.
    made.listCapacity[k] = BV_RF_mStatusSize + BV_RF_eIndividualSize[k] + 1;
    BV_RF_eIndividualIn[k] = uivector(1, made.listCapacity[k]);
    // Sizes return to 0 and serve as fill cursors in the second pass, ending equal to the counts.
    BV_RF_eIndividualSize[k] = 0;
  }
  visit([&](unsigned int k, unsigned int i) { BV_RF_eIndividualIn[k][++BV_RF_eIndividualSize[k]] = i; });
}
}  // namespace

// Counts missing statuses in every mode; only predict mode goes on to the distinct test event
// values.
void getEventInfo(char mode) {
  BV_RF_mStatusSize = 0;
  StatusSource s = statusSource(mode);
  std::vector<int> events;
  for (unsigned int i = 1; i <= s.n && s.status != nullptr; i++) {
    if (statusMissing(s, i)) {
      BV_RF_mStatusSize++;
    } else if (!R_IsNA(s.status[i]) && s.status[i] != 0) {
      events.push_back((int)s.status[i]);
    }
  }
  if (mode != RF_PRED) return;
  // Sort and unique leave the distinct values: {2, 1, 2} gives feventTypeSize 2.
  std::sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end()), events.end());
  BV_RF_feventTypeSize = (unsigned int)events.size();
  if (events.empty() && (runPerf() || runVimp()))
    refuseNoEvents("The test or pseudo-train data set does not contain any events.");
  // Only with more than one training type must every test event be a training type.
  if (BV_RF_eventTypeSize > 1)
    for (int e : events)
      if (eventTypePosition(e) == 0)
        FatalBlock(FatalBlock::Margin::Narrow).line("Unknown event type encountered in PRED mode. ").raiseInternal();
}

bool stackCompetingArrays(char mode) {
  if (BV_RF_statusIndex == 0)
    fatalInternal("Attempt to stack competing risk structures in the absence of SURV data.");
  bool competing = false;
  made = CompetingMade();
  BV_RF_eIndividualIn = nullptr;
  BV_RF_eIndividualSize = nullptr;
  BV_RF_eventTypeIndex = nullptr;
  const unsigned int K = BV_RF_eventTypeSize;
  const SplitRuleEntry *entry = findSplitRule(BV_RF_splitRule);
  // A code with no rule row is treated as a survival rule.
  const RuleFamily family = entry != nullptr ? entry->family : RuleFamily::Survival;
  const bool competingRule = family == RuleFamily::CompetingRisk;
  if (mode == RF_GROW) {
    if (competingRule) {
      if (K < 2)
        fatalParameter(
            "Competing Risk analysis has been requested."
            "\nThe train data set does not contain competing risks.");
      competing = true;
    } else if (family == RuleFamily::Custom && K >= 2) {
      competing = true;
    }
  }
  // No event types is allowed only when empty nodes are permitted and neither performance nor vimp
  // is asked; the run then builds no ensembles, otherwise the call is refused.
  if (K == 0) {
    if (runRequest().emptyNodeOk && !runPerf() && !runVimp())
      runFound().noEnsembles = true;
    else
      refuseNoEvents("The train or pseudo-train data set does not contain any events.");
  } else {
    sortEventTypes();
  }

  if (mode == RF_GROW) {
    // The random rule makes the forest competing whenever the type count is not exactly 1, zero
    // included.
    if (family == RuleFamily::Any && K != 1) competing = true;
    // Both competing-risk rules read one weight per event type.
    if (competingRule) verifyCompetingRiskWeights();
    getEventInfo(RF_GROW);
    if (K >= 2) stackEventLists(RF_GROW);
    return competing;
  }
  if (storedCompetingRisks() && K == 1)
    fatalError("CR analysis has been specified in !GROW mode."
               "\nHowever, the GROW data set does not contain multiple events.");
  if (mode == RF_PRED) {
    if (BV_RF_frSize == 0) {
      BV_RF_mStatusSize = 0;
      BV_RF_feventTypeSize = 0;
      return false;
    }
    getEventInfo(RF_PRED);
    if (K >= 2 && BV_RF_feventTypeSize > 0) stackEventLists(RF_PRED);
    return false;
  }
  // Restore mode builds the lists unless the run is anonymous.
  getEventInfo(RF_REST);
  if (K >= 2 && !runRequest().anonymous) stackEventLists(RF_REST);
  return false;
}

void unstackCompetingArrays(char) {
  if (made.listCount > 0) {
    for (unsigned int k = 1; k <= made.listCount; k++)
      free_uivector(BV_RF_eIndividualIn[k], 1, made.listCapacity[k]);
    free_new_vvector(BV_RF_eIndividualIn, 1, made.listCount, 1);
    free_uivector(BV_RF_eIndividualSize, 1, made.listCount);
    free_uivector(made.listCapacity, 1, made.listCount);
  }
  if (made.eventTypeIndexSize > 0) free_uivector(BV_RF_eventTypeIndex, 1, made.eventTypeIndexSize);
  // Freeing the sorted copy and pointing BV_RF_eventType back at the caller's view undoes
  // sortEventTypes.
  if (made.eventTypeCopySize > 0) {
    free_ivector(BV_RF_eventType, 1, made.eventTypeCopySize);
    BV_RF_eventType = made.callerEventType;
  }
  BV_RF_eIndividualIn = nullptr;
  BV_RF_eIndividualSize = nullptr;
  BV_RF_eventTypeIndex = nullptr;
  made = CompetingMade();
}
