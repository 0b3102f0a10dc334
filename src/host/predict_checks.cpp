/*
 * Validates a predict or restore request held in the shared run-state globals, then rewrites its
 * two option words into the combinations the engine accepts. checkPredictArguments runs checks on
 * factor codes in the training and test matrices, event types and censoring status, time points,
 * case weights, bootstrap counts, subject membership, sample size and stored seeds, and reports
 * each problem through fatalParameter; it changes no state. processDefaultPredict works on local
 * copies of BV_RF_opt and BV_RF_optHigh, clearing or adding flags according to whether test cases,
 * responses, bootstrap sampling, a pruning target or marginal predictors are present, and writes
 * both back at its end. The entry calls the two in that order, after every argument has been read.
 */
#include "host/predict_checks.h"

#include <R_ext/Arith.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/fatal_block.h"
#include "host/grow_checks.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {
// 'B' and 'C' count as factors for both kinds of column, while 'I' counts only for responses, so
// an 'I' covariate gets no level check.
bool isFactorCode(char code, bool response) { return code == 'B' || code == 'C' || (response && code == 'I'); }
// Finite with no fractional part: 3.0 passes, while 3.5, infinities and NaN fail.
bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// Factor values index the split words and class tables by their code, in
// the training data and in the test data alike.
void checkFactorColumns(const char *type, unsigned int size, const int *levelsMax, double *const *data,
                        unsigned int cases, bool response, const char *which) {
  // Columns and cases are 1-based, and the data is indexed column first, as data[j][i].
  for (unsigned int j = 1; j <= size; j++) {
    if (!isFactorCode(type[j], response)) continue;
    // Level maxima are demanded only once a factor column is met, so a description without factors
    // may leave them out.
    if (levelsMax == nullptr)
      fatalParameter("%s level maxima must be supplied when there are factors.", response ? "Response" : "Covariate");
    const int top = levelsMax[j];
    // Each maximum must be an integer in 1 .. kMaxFactorLevels; with top = 3 a value of 3 is
    // accepted below and 4 is rejected.
    if (top == NA_INTEGER || top < 1 || top > kMaxFactorLevels)
      fatalParameter("Level maximum of factor %u must be an integer from 1 to %d:  %d \n", j, kMaxFactorLevels, top);
    // With no matrix (an anonymous forest, or no test data) the maxima are still checked but no
    // values are.
    if (data == nullptr) continue;
    for (unsigned int i = 1; i <= cases; i++) {
      const double v = data[j][i];
      // A missing value is allowed in any factor column.
      if (ISNAN(v)) continue;
      if (!isWhole(v) || v < 1 || v > top)
        fatalParameter("%s %u is a factor with levels 1 .. %d, but %s case %u holds %g.",
                       response ? "Response" : "Covariate", j, top, which, i, v);
    }
  }
}

// Returns the 1-based index of the first response carrying this code, or 0 when there is none or
// no codes at all; 0 can mean "not found" because columns start at 1.
unsigned int responseColumn(char code) {
  for (unsigned int j = 1; BV_RF_rType != nullptr && j <= BV_RF_ySize; j++)
    if (BV_RF_rType[j] == code) return j;
  return 0;
}

// The declared event types are copied to a 0-based vector, checked for range, sorted and checked
// for repeats; the sorted copy then serves binary_search for the status values.
void checkEventTypes() {
  const unsigned int K = BV_RF_eventTypeSize;
  // With K = 0 the vector stays empty, so any nonzero status fails the check below.
  if (K > 0 && BV_RF_eventType == nullptr) fatalParameter("Event types must be supplied:  %u declared \n", K);
  std::vector<int> types(K);
  for (unsigned int k = 0; k < K; k++) {
    // BV_RF_eventType is 1-based, so its element k + 1 goes to types[k].
    types[k] = BV_RF_eventType[k + 1];
    if (types[k] == NA_INTEGER || types[k] < 1 || types[k] > kMaxEventTypeCode)
      fatalParameter("Event types must be integers from 1 to %d:  element %u is %d \n", kMaxEventTypeCode, k + 1,
                     types[k]);
  }
  std::sort(types.begin(), types.end());
  // Sorting puts equal codes next to each other: {2, 1, 2} becomes {1, 2, 2}, and adjacent_find
  // reports the pair.
  if (std::adjacent_find(types.begin(), types.end()) != types.end()) fatalParameter("Event types must be distinct.");
  const unsigned int s = responseColumn('S');
  // With no status ('S') response there are no statuses to check.
  if (s == 0) return;
  auto checkStatus = [&](double *const *responses, unsigned int cases, const char *which) {
    if (responses == nullptr) return;
    for (unsigned int i = 1; i <= cases; i++) {
      const double v = responses[s][i];
      // A missing status and 0, meaning censored, are accepted before any lookup.
      if (ISNAN(v) || v == 0) continue;
      // The clamp keeps the conversion to int in range for a huge status. With types {1, 2},
      // status 2 passes, while 3 or 1.5 fails.
      if (!isWhole(v) || !std::binary_search(types.begin(), types.end(), (int)std::min(v, 2147483647.0)))
        fatalParameter("Status of %s case %u is %g, which is neither 0 (censored) nor a declared event type.", which,
                       i, v);
    }
  };
  // A null matrix, such as absent test responses, makes the lambda return at once.
  checkStatus(BV_RF_responseIn, BV_RF_observationSize, "training");
  checkStatus(BV_RF_fresponseIn, BV_RF_fobservationSize, "test");
}

// The subject count must equal the case count, because weights and bootstrap counts are indexed by
// case below.
void checkSampling() {
  if (BV_RF_subjSize != BV_RF_observationSize)
    fatalParameter("Subject count must equal the number of cases:  %u subjects, %u cases \n", BV_RF_subjSize,
                   BV_RF_observationSize);
  for (unsigned int i = 1; BV_RF_subjWeight != nullptr && i <= BV_RF_subjSize; i++)
    if (!std::isfinite(BV_RF_subjWeight[i]) || BV_RF_subjWeight[i] < 0)
      fatalParameter("Case weights must be finite and not negative:  element %u \n", i);
  // BV_RF_bootstrapIn is indexed tree then case, both from 1; NA is tested on its own before the
  // sign test.
  for (unsigned int t = 1; BV_RF_bootstrapIn != nullptr && t <= BV_RF_ntree; t++)
    for (unsigned int i = 1; i <= BV_RF_subjSize; i++)
      if (BV_RF_bootstrapIn[t][i] == NA_INTEGER || BV_RF_bootstrapIn[t][i] < 0)
        fatalParameter("Bootstrap sample counts must not be negative or missing:  tree %u, case %u \n", t, i);
  if (BV_RF_subjIn != nullptr)
    for (unsigned int i = 1; i <= BV_RF_observationSize; i++)
      if (BV_RF_subjIn[i] < 1 || (unsigned int)BV_RF_subjIn[i] > BV_RF_subjSize)
        fatalParameter("Subject of case %u is out of range 1 .. %u:  %10d \n", i, BV_RF_subjSize, BV_RF_subjIn[i]);
}

// A stored forest sizes the work of a replay through its sample size: a
// sample that the sampling rules cannot draw, or a user sample that would
// overrun it, cannot come from a grow run.  The roots of the trees are
// held to it once the record's lines are known to be sound.
unsigned long long userSampleSize(unsigned int tree) {
  // Sums one tree's bootstrap counts in 64 bits so the total cannot overflow; counts 2, 0, 1 give
  // 3 draws.
  unsigned long long draws = 0;
  for (unsigned int i = 1; i <= BV_RF_subjSize; i++) draws += (unsigned long long)BV_RF_bootstrapIn[tree][i];
  return draws;
}

void checkSampleSize() {
  // Without replacement the random and root-size modes cannot draw more cases than there are: 120
  // of 100 is rejected.
  const unsigned int mode = bootstrapMode(BV_RF_opt);
  if ((mode == BOOT_MODE_RANDOM || mode == BOOT_MODE_ROOT_SIZE) && (BV_RF_optHigh & OPTH_BOOT_SWOR) &&
      BV_RF_bootstrapSize > BV_RF_observationSize)
    fatalParameter("The fit is damaged: sampling without replacement cannot draw %u of %u cases.",
                   BV_RF_bootstrapSize, BV_RF_observationSize);
  // In user mode the draws of each tree must not exceed the stored sample size.
  if (mode == BOOT_MODE_USER && BV_RF_bootstrapIn != nullptr)
    for (unsigned int t = 1; t <= BV_RF_ntree; t++)
      if (userSampleSize(t) > BV_RF_bootstrapSize)
        fatalParameter("The fit is damaged: tree %u draws %llu cases, more than its sample size %u.", t,
                       userSampleSize(t), BV_RF_bootstrapSize);
}

void checkSeeds() {
  // Only trees selected through BV_RF_getTree are checked; their seeds, and their importance seeds
  // when present, must be negative.
  for (unsigned int t = 1; t <= BV_RF_ntree; t++) {
    if (BV_RF_getTree[t] == 0) continue;
    if (BV_RF_seed_[t] >= 0 || (BV_RF_seedVimp_ != nullptr && BV_RF_seedVimp_[t] >= 0))
      fatalParameter("Forest seed of tree %u must be negative, as a grow call stores it:  %d \n", t, BV_RF_seed_[t]);
  }
}
}  // namespace

// Type codes must exist for a nonzero count before the factor checks read them.
void checkPredictArguments() {
  if (BV_RF_ySize > 0 && BV_RF_rType == nullptr) fatalParameter("Response type codes must be supplied.");
  if (BV_RF_xSize > 0 && BV_RF_xType == nullptr) fatalParameter("Covariate type codes must be supplied.");
  checkFactorColumns(BV_RF_rType, BV_RF_ySize, BV_RF_rLevelsMax, BV_RF_responseIn, BV_RF_observationSize, true,
                     "training");
  checkFactorColumns(BV_RF_xType, BV_RF_xSize, BV_RF_xLevelsMax, BV_RF_observationIn, BV_RF_observationSize, false,
                     "training");
  // Test responses are checked only when their count equals the training response count, since
  // their columns are read with the training type codes and maxima.
  if (BV_RF_frSize == BV_RF_ySize)
    checkFactorColumns(BV_RF_rType, BV_RF_frSize, BV_RF_rLevelsMax, BV_RF_fresponseIn, BV_RF_fobservationSize, true,
                       "test");
  checkFactorColumns(BV_RF_xType, BV_RF_xSize, BV_RF_xLevelsMax, BV_RF_fobservationIn, BV_RF_fobservationSize, false,
                     "test");
  // The event types size tables whether or not the new cases carry responses.
  checkEventTypes();
  // Each requested time point must be finite and not negative.
  for (unsigned int k = 1; BV_RF_timeInterest != nullptr && k <= BV_RF_timeInterestSize; k++)
    if (!std::isfinite(BV_RF_timeInterest[k]) || BV_RF_timeInterest[k] < 0)
      fatalParameter("Time points must be finite and not negative:  element %u \n", k);
  checkSampling();
  checkSampleSize();
  checkSeeds();
  // Performance weights are counted by test cases when there are any and by training cases
  // otherwise, the same length the entry reads.
  for (unsigned int i = 1; BV_RF_unoWeight != nullptr && i <= (BV_RF_fobservationSize > 0 ? BV_RF_fobservationSize
                                                                                          : BV_RF_observationSize);
       i++)
    if (!std::isfinite(BV_RF_unoWeight[i]) || BV_RF_unoWeight[i] < 0)
      fatalParameter("Performance case weights must be finite and not negative:  element %u \n", i);
  // Only an anonymous forest may arrive without its training covariates.
  if (BV_RF_observationIn == nullptr && !(BV_RF_opt & OPT_ANONYMOUS))
    fatalParameter("The training covariates must be supplied unless the forest is anonymous.");
}

// The rules run on local copies, so each later rule sees what the earlier ones cleared; the
// results are stored only at the end.
void processDefaultPredict() {
  const bool predict = BV_RF_fobservationSize > 0;
  unsigned int opt = BV_RF_opt, high = BV_RF_optHigh;
  // Variable-try settings and the imputation count are reset in both modes.
  BV_RF_vtry = 0;
  BV_RF_vtryArray = nullptr;
  BV_RF_nImpute = 1;
  high &= ~(OPTH_MEMBR_SAVE | OPTH_TNVAL_SAVE);
  opt = (opt & 0x9f) | 0x90 | (opt & ~0x100ffu);
  // Predict mode: partial dependence is dropped, and the case-specific error flags need responses
  // in both the training and the test data.
  if (predict) {
    BV_RF_partialLength = BV_RF_partialLength2 = 0;
    high &= ~OPTH_PARTIAL;
    const bool responses = BV_RF_ySize > 0, testResponses = BV_RF_frSize > 0;
    if (!(responses && testResponses)) high &= ~(OPTH_CSE | OPTH_CSV);
    if (responses && testResponses)
      opt = (opt & 0x9d) | 0x90 | (opt & ~0x300ffu);
    else if (responses)
      opt = (opt & 0xfdfcff00u) | (opt & 9) | 0x90;
    else
      opt = (opt & 0xfdfcff00u) | (opt & 0x98) | 0x90;
    opt &= ~(OPT_IMPUTE_ONLY | OPT_EMPTY_NODE_OK);
    // OPTH_JIT is cleared whenever proximity or distance is requested.
    if ((opt & OPT_PROX) || (high & OPTH_DIST)) high &= ~OPTH_JIT;
    // A weight request is widened to both in-bag and out-of-bag cases.
    if (high & OPTH_WEIGHT) high |= OPTH_WEIGHT_INBAG | OPTH_WEIGHT_OOB;
    // Performance and case-specific errors need the full ensemble and training responses.
    if (!(opt & OPT_ENS_ALL) || !responses) {
      opt &= ~OPT_PERF;
      high &= ~(OPTH_CSE | OPTH_CSV);
    }
    opt &= ~(OPT_EMPIRICAL_RISK | OPT_SPLIT_DEPTH_AVG | OPT_SPLIT_DEPTH_TREE);
  } else {
    // Restore mode has no test responses.
    BV_RF_frSize = 0;
    // OPT_EMPTY_NODE_OK drops partial dependence along with the membership and terminal-value save
    // and restore flags.
    if (opt & OPT_EMPTY_NODE_OK) {
      BV_RF_partialLength = BV_RF_partialLength2 = 0;
      high &= ~(OPTH_PARTIAL | OPTH_MEMBR_SAVE | OPTH_MEMBR_RESTORE | OPTH_TNVAL_SAVE | OPTH_TNVAL_RESTORE);
    } else if (high & OPTH_PARTIAL) {
      opt = (opt & 0x9b) | 0x90 | (opt & ~0x300ffu);
      high &= ~(OPTH_CSE | OPTH_CSV);
    }
    if (BV_RF_ySize == 0) {
      high &= ~(OPTH_CSE | OPTH_CSV);
      opt &= ~(OPT_VIMP | OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF);
    }
    // Without bootstrap there are no out-of-bag cases, so out-of-bag outputs go, and proximity,
    // distance and weights cover both sets.
    if (bootstrapMode(opt) == BOOT_MODE_NONE) {
      high &= ~(OPTH_CSE | OPTH_CSV);
      opt &= ~(OPT_VIMP | OPT_ENS_OOB | OPT_PERF);
      if (opt & OPT_PROX) opt |= OPT_PROX_INBAG | OPT_PROX_OOB;
      if (high & OPTH_DIST) high |= OPTH_DIST_INBAG | OPTH_DIST_OOB;
      if (high & OPTH_WEIGHT) high |= OPTH_WEIGHT_INBAG | OPTH_WEIGHT_OOB;
    }
    // Restore-mode performance rests on the out-of-bag ensemble.
    if (!(opt & OPT_ENS_OOB)) {
      opt &= ~OPT_PERF;
      high &= ~(OPTH_CSE | OPTH_CSV);
    }
    opt &= ~OPT_EMPIRICAL_RISK;
  }
  if (bootstrapMode(opt) == BOOT_MODE_NONE) high &= ~OPTH_BOOT_SWOR;
  bool caseErrorAllowed = false;
  // A pruning target sets OPTH_PRUNE and drops proximity, importance, ensembles, performance,
  // distance and weights.
  if (BV_RF_ptnCount != 0) {
    opt &= ~(OPT_PROX | OPT_VIMP | OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF);
    high &= ~(OPTH_CSE | OPTH_CSV | OPTH_DIST | OPTH_WEIGHT);
    high |= OPTH_PRUNE;
  } else {
    high &= ~OPTH_PRUNE;
    if (BV_RF_xMarginalSize != 0) opt &= ~(OPT_VIMP | OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF);
    // Case-specific errors and importance survive only without pruning or marginal predictors and
    // with performance still on after every rule above.
    caseErrorAllowed = BV_RF_xMarginalSize == 0 && (opt & OPT_PERF);
  }
  if (!caseErrorAllowed) {
    high &= ~(OPTH_CSE | OPTH_CSV);
    opt &= ~OPT_VIMP;
  }
  BV_RF_opt = opt;
  BV_RF_optHigh = high;
}
