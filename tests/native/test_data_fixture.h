// Hand-made run state for the data preparation tests: responses and
// covariates as the grow and predict entries lay them out (1-based views,
// matrices addressed [column][case]), plus the scalar parameters.  The
// constructor saves every run-state variable the fixture or the routines
// under test write, and the destructor puts them back.
#ifndef BRISVANE_NATIVE_TEST_DATA_FIXTURE_H
#define BRISVANE_NATIVE_TEST_DATA_FIXTURE_H

#include <R_ext/Arith.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/data/data_prep.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "host/class_levels.h"
#include "request_fixture.h"

// Every variable the data preparation reads, and those it writes that
// other code reads between calls.
#define DATA_FIXTURE_SAVED(X)                                                                       \
  X(BV_RF_opt) X(BV_RF_optHigh) X(BV_RF_splitRule) X(BV_RF_nsplit) X(BV_RF_mtry) X(BV_RF_ytry)     \
  X(BV_RF_nodeSize) X(BV_RF_ntree) X(BV_RF_observationSize) X(BV_RF_nImpute) X(BV_RF_ySize)       \
  X(BV_RF_rType) X(BV_RF_rLevelsMax) X(BV_RF_rLevelsCnt) X(BV_RF_eventTypeSize) X(BV_RF_eventType) \
  X(BV_RF_rLevelsSEXP) X(BV_RF_responseIn) X(BV_RF_xSize) X(BV_RF_xType) X(BV_RF_xLevelsMax)       \
  X(BV_RF_xLevelsCnt) X(BV_RF_observationIn) X(BV_RF_subjSize) X(BV_RF_subjWeight)                 \
  X(BV_RF_bootstrapSize) X(BV_RF_bootstrapIn) X(BV_RF_xWeightStat) X(BV_RF_yWeight) X(BV_RF_xWeight) \
  X(BV_RF_timeInterestSize) X(BV_RF_timeInterest) X(BV_RF_quantileSize) X(BV_RF_quantile)          \
  X(BV_RF_fobservationSize) X(BV_RF_frSize) X(BV_RF_fresponseIn) X(BV_RF_fobservationIn)           \
  X(BV_RF_ptnCount) X(BV_RF_intrPredictorSize) X(BV_RF_intrPredictor) X(BV_RF_rTargetCount)        \
  X(BV_RF_rTarget) X(BV_RF_getTree) X(BV_RF_crWeightSize) X(BV_RF_crWeight) X(BV_RF_timeIndex)        \
  X(BV_RF_statusIndex)

// Tests build the fixture, adjust its vectors, and call install() again before calling the engine.
// recover() follows any refused call. The destructor runs before the vectors are freed, so the
// engine's pointers into them are replaced by the saved values first.
struct DataFixture {
// The saved copies are the first members, so each is taken before the constructor body writes any
// global.
#define DATA_FIXTURE_DECLARE(v) decltype(v) saved_##v = v;
  DATA_FIXTURE_SAVED(DATA_FIXTURE_DECLARE)
#undef DATA_FIXTURE_DECLARE

  // Columns with a pad element at index 0, so that data() is the 1-based view.
  std::vector<std::vector<double>> y, x, fy, fx;
  // Index 0 is null, and entry j + 1 points at column j's padded data. The engine therefore reads
  // [column][case] with both indices 1-based.
  std::vector<double *> yRows, xRows, fyRows, fxRows;
  // Each has a leading space so that &rType[0] is a 1-based view of the type codes.
  std::string rType, xType;
  std::vector<double> xWeight, xWeightStat, timeInterest, quantile;
  std::vector<int> eventType, rLevelsMax, rLevelsCnt, xLevelsMax, xLevelsCnt, getTree;

  // This prepends one zero: {5, 7} becomes {0, 5, 7}, so data()[1] is 5.
  static std::vector<double> padded(const std::vector<double> &v) {
    std::vector<double> p(1, 0.0);
    p.insert(p.end(), v.begin(), v.end());
    return p;
  }
  static std::vector<int> padded(const std::vector<int> &v) {
    std::vector<int> p(1, 0);
    p.insert(p.end(), v.begin(), v.end());
    return p;
  }

  // responses / covariates: one inner vector per column, all of n cases.
  DataFixture(const std::string &responseTypes, const std::vector<std::vector<double>> &responses,
              const std::string &covariateTypes, const std::vector<std::vector<double>> &covariates) {
    rType = " " + responseTypes;
    xType = " " + covariateTypes;
    for (auto &c : responses) y.push_back(padded(c));
    for (auto &c : covariates) x.push_back(padded(c));
    // Every column is taken to have as many cases as the first covariate. With no covariates, n is
    // 0.
    unsigned int n = covariates.empty() ? 0 : (unsigned int)covariates[0].size();
    // Set by stackIncomingArrays from the type codes.
    BV_RF_timeIndex = BV_RF_statusIndex = 0;
    // Tests add flags such as OPT_CLAS_THRESHOLD on top of these and then call useRequest again.
    BV_RF_opt = OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF | OPT_LEAF_COUNT | OPT_IMPUTE_OUT;
    BV_RF_optHigh = 0;
    BV_RF_splitRule = 1;
    BV_RF_nsplit = 0;
    BV_RF_ytry = 0;
    BV_RF_nodeSize = 1;
    BV_RF_ntree = 3;
    BV_RF_observationSize = n;
    BV_RF_nImpute = 1;
    BV_RF_subjSize = n;
    BV_RF_subjWeight = nullptr;
    BV_RF_bootstrapSize = n;
    BV_RF_bootstrapIn = nullptr;
    BV_RF_yWeight = nullptr;
    BV_RF_fobservationSize = 0;
    BV_RF_frSize = 0;
    BV_RF_fresponseIn = nullptr;
    BV_RF_fobservationIn = nullptr;
    BV_RF_ptnCount = 0;
    BV_RF_intrPredictorSize = 0;
    BV_RF_intrPredictor = nullptr;
    BV_RF_rTargetCount = 0;
    BV_RF_rTarget = nullptr;
    BV_RF_getTree = nullptr;
    BV_RF_crWeightSize = 0;
    BV_RF_crWeight = nullptr;
    BV_RF_rLevelsSEXP = R_NilValue;
    BV_RF_eventTypeSize = 0;
    BV_RF_eventType = nullptr;
    BV_RF_quantileSize = 0;
    BV_RF_quantile = nullptr;
    setTimeInterest({1.0});
    // There is one unit weight per covariate, plus the pad slot.
    xWeight.assign(covariates.size() + 1, 1.0);
    xWeightStat.assign(covariates.size() + 1, 1.0);
    // The level tables start at zero and are overwritten by tests that need factors.
    rLevelsMax.assign(responses.size() + 1, 0);
    rLevelsCnt.assign(responses.size() + 1, 0);
    xLevelsMax.assign(covariates.size() + 1, 0);
    xLevelsCnt.assign(covariates.size() + 1, 0);
    install();
    // This must follow install(), which sets BV_RF_xSize.
    BV_RF_mtry = BV_RF_xSize;
    // This replaces any request left from an earlier fixture with one decoded from the words set
    // above.
    useRequest(0);
  }

  // Lays the views over the current storage (call again after changing it).
  void install() {
    // The row tables are rebuilt on every call because replacing a column vector moves its
    // storage.
    yRows.assign(y.size() + 1, nullptr);
    for (size_t j = 0; j < y.size(); j++) yRows[j + 1] = y[j].data();
    xRows.assign(x.size() + 1, nullptr);
    for (size_t j = 0; j < x.size(); j++) xRows[j + 1] = x[j].data();
    BV_RF_ySize = (unsigned int)y.size();
    // With no responses, the type codes and response views are null.
    BV_RF_rType = BV_RF_ySize ? &rType[0] : nullptr;
    BV_RF_responseIn = BV_RF_ySize ? yRows.data() : nullptr;
    BV_RF_xSize = (unsigned int)x.size();
    BV_RF_xType = &xType[0];
    BV_RF_observationIn = xRows.data();
    BV_RF_xWeight = xWeight.data();
    BV_RF_xWeightStat = xWeightStat.data();
    BV_RF_rLevelsMax = rLevelsMax.data();
    BV_RF_rLevelsCnt = rLevelsCnt.data();
    BV_RF_xLevelsMax = xLevelsMax.data();
    BV_RF_xLevelsCnt = xLevelsCnt.data();
    // Event types are installed only once setEventTypes has filled them. The size excludes the
    // pad.
    if (!eventType.empty()) {
      BV_RF_eventTypeSize = (unsigned int)eventType.size() - 1;
      BV_RF_eventType = eventType.data();
    }
  }

  void setTimeInterest(const std::vector<double> &t) {
    timeInterest = padded(t);
    BV_RF_timeInterestSize = (unsigned int)t.size();
    BV_RF_timeInterest = timeInterest.data();
  }

  void setEventTypes(const std::vector<int> &types) {
    eventType = padded(types);
    BV_RF_eventTypeSize = (unsigned int)types.size();
    BV_RF_eventType = eventType.data();
  }

  void setTestData(const std::vector<std::vector<double>> &responses,
                   const std::vector<std::vector<double>> &covariates) {
    fy.clear();
    fx.clear();
    for (auto &c : responses) fy.push_back(padded(c));
    for (auto &c : covariates) fx.push_back(padded(c));
    fyRows.assign(fy.size() + 1, nullptr);
    for (size_t j = 0; j < fy.size(); j++) fyRows[j + 1] = fy[j].data();
    fxRows.assign(fx.size() + 1, nullptr);
    for (size_t j = 0; j < fx.size(); j++) fxRows[j + 1] = fx[j].data();
    BV_RF_frSize = (unsigned int)fy.size();
    // With no test responses, the test response view is null. The test case count comes from the
    // first covariate column.
    BV_RF_fresponseIn = BV_RF_frSize ? fyRows.data() : nullptr;
    BV_RF_fobservationSize = covariates.empty() ? 0 : (unsigned int)covariates[0].size();
    BV_RF_fobservationIn = fxRows.data();
  }

  // After a refused call: the engine's blocks are gone (as at the end of a
  // call) and the next call lays its views afresh, as the entries do.
  void recover() {
    // This frees the blocks left by the refused call, as happens at the end of a call.
    releaseOutstandingBlocks();
    install();
  }

  void selectTrees(const std::vector<int> &flags) {
    // Per-tree flags, 1-based by tree number.
    getTree = padded(flags);
    BV_RF_getTree = getTree.data();
  }

  ~DataFixture() {
#define DATA_FIXTURE_RESTORE(v) v = saved_##v;
    DATA_FIXTURE_SAVED(DATA_FIXTURE_RESTORE)
#undef DATA_FIXTURE_RESTORE
  }

  DataFixture(const DataFixture &) = delete;
  DataFixture &operator=(const DataFixture &) = delete;
};

// The driver's data preparation and tear-down, in its order.  Returns
// whether a grow run's data make it a competing-risk forest.
inline bool prepareData(char mode) {
  // startRun decodes the request and stacks the incoming arrays. Each later stage reads what the
  // earlier ones set.
  startRun(mode);
  stackPreDefinedCommonArrays(mode, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList, &BV_RF_root);
  if (mode == RF_PRED)
    stackPreDefinedPredictArrays();
  else if (mode == RF_REST)
    stackPreDefinedRestoreArrays();
  else
    stackPreDefinedGrowthArrays();
  if (isSurvivalData()) stackAndInitializeTimeAndSubjectArrays(mode);
  stackFactorArrays(mode);
  initializeFactorArrays(mode);
  stackMissingArraysPhase1(mode);
  // The && short-circuits, so the competing stage runs only for survival data.
  const bool competing = isSurvivalData() && stackCompetingArrays(mode);
  // Classification tables exist only when some response is a factor.
  if (BV_RF_rFactorCount > 0) stackClassificationArrays(mode);
  stackMissingArraysPhase2(mode);
  return competing;
}

inline void releaseData(char mode) {
  // This is read once before anything is released, so both survival steps get the same answer.
  const bool survival = isSurvivalData();
  if (survival) unstackCompetingArrays(mode);
  // BV_RF_rFactorCount is still valid here because the factor arrays are released last.
  if (BV_RF_rFactorCount > 0) unstackClassificationArrays(mode);
  unstackMissingArrays(mode);
  if (survival) unstackTimeAndSubjectArrays();
  if (mode == RF_PRED)
    unstackPreDefinedPredictArrays();
  else if (mode == RF_REST)
    unstackPreDefinedRestoreArrays();
  else
    unstackPreDefinedGrowthArrays();
  // The values stored by prepareData are passed in, not their addresses.
  unstackPreDefinedCommonArrays(mode, BV_RF_nodeMembership, BV_RF_tTermMembership, BV_RF_tTermList, BV_RF_root);
  unstackIncomingArrays(mode);
  unstackFactorArrays(mode);
}

// Everything f prints on the console (it may stop with a fatal block).
inline std::string printedBy(const std::function<void()> &f) {
  // Flushing first keeps output buffered before the call out of the capture.
  std::fflush(stdout);
  std::FILE *capture = std::tmpfile();
  // The real standard output is kept in saved while descriptor 1 writes into the temporary file.
  int saved = dup(1);
  dup2(fileno(capture), 1);
  // While this is above zero, fatalText leaves descriptor 1 alone, so a fatal block printed inside
  // still reaches the capture.
  harness::captureDepth++;
  try {
    f();
  } catch (const TarnixFatal &) {
  }
  harness::captureDepth--;
  // A flush is needed before the switch back so buffered text lands in the capture file.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  // The file is read from the start in 4096-byte chunks until nothing is left.
  std::rewind(capture);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, got);
  std::fclose(capture);
  return text;
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

#endif
