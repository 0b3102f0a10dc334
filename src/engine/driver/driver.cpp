// tarnix(): one forest call, from verified run state to the filled list.
#include "engine/driver/driver.h"
#include "engine/core/request.h"
#include "engine/driver/driver_steps.h"

#include "engine/data/impute.h"
#include "engine/auxiliary/auxiliary.h"
#include "engine/data/data_prep.h"
#include "engine/data/data_state.h"
#include "engine/data/value_checks.h"
#include "engine/core/driver_state.h"
#include "engine/driver/stage_scope.h"
#include "engine/ensemble/ensemble_state.h"
#include "engine/core/forest_state.h"
#include "engine/forest/forest_record.h"
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/partial_dependence.h"
#include "engine/estimate/terminal.h"
#include "engine/core/family.h"
#include "engine/grow/custom_split.h"
#include "engine/grow/grow_tree.h"
#include "engine/importance/holdout_importance.h"
#include "engine/grow/split_ranks.h"
#include "engine/grow/split_search.h"
#include "engine/importance/importance_run.h"
#include "engine/numeric/random.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/fork_guard.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/run_state.h"

#include <omp.h>

#include <memory>

namespace {
void verifyDriverParameters(int seed) {
  if (seed >= 0) {
    fatalParameter("Random seed must be less than zero.  \n");
  }
  if (BV_RF_nImpute == 0) fatalParameter("Number imputations must be greater than zero:  %10d \n", BV_RF_nImpute);
  if (BV_RF_ntree == 0)
    fatalParameter("Number of bootstrap iterations must be greater than zero:  %10d \n", BV_RF_ntree);
  if (BV_RF_observationSize == 0)
    fatalParameter("Number of individuals must be greater than one:  %10d \n", BV_RF_observationSize);
  if (BV_RF_xSize == 0) fatalParameter("Number of parameters must be greater than zero:  %10d \n", BV_RF_xSize);
  if (BV_RF_perfBlock == 0 || BV_RF_perfBlock > BV_RF_ntree)
    fatalParameter("Invalid value specified for error block count:  %10d \n", BV_RF_perfBlock);
  if (BV_RF_numThreads == 0)
    fatalParameter("Number of threads must not be zero:  %10d \n", (unsigned int)BV_RF_numThreads);
}

void fixThreadCount() {
  int maximum = omp_get_max_threads();
  if (BV_RF_numThreads < 0 || BV_RF_numThreads > maximum) BV_RF_numThreads = maximum;
  BV_RF_numThreads = forkSafeThreadCount(BV_RF_numThreads);
}

// The forest summary of a pass: the selection of trees follows the
// bootstrap, and on the last pass it is made only for an imputation-only run.
void summarizePass(char mode, unsigned int pass) {
  if (mode != RF_GROW || !runImputeOut() || BV_RF_mRecordSize == 0) return;
  const unsigned int boot = runRequest().bootMode;
  char selection = (boot == BOOT_MODE_ROOT_SIZE || boot == BOOT_MODE_NONE) ? 2 : 0;
  if (pass == BV_RF_nImpute && pass > 1) {
    if (!runRequest().imputeOnly) return;
    if (selection == 0) selection = 1;
  }
  imputeSummary(mode, selection);
  if (BV_RF_mTimeFlag) imputeMultipleTime(selection);
}

void countTrees() {
  BV_RF_validTreeCount = BV_RF_stumpedTreeCount = BV_RF_rejectedTreeCount = 0;
  BV_RF_totalTerminalCount = 0;
  for (unsigned int p = 1; p <= BV_RF_getTreeCount; p++) {
    unsigned int leaves = BV_RF_tLeafCount[BV_RF_getTreeIndex[p]];
    BV_RF_totalTerminalCount += leaves;
    if (leaves > 0) BV_RF_validTreeCount++;
    if (leaves == 1) BV_RF_stumpedTreeCount++;
    if (leaves == 0) BV_RF_rejectedTreeCount++;
  }
}
// A run stage reached through a process-wide pointer: the pointer names the
// stage exactly as long as the stage lives, on every way out of the run.
template <class Run>
class RunObjectScope {
 public:
  explicit RunObjectScope(Run *&current) : current_(current) {}
  RunObjectScope(const RunObjectScope &) = delete;
  RunObjectScope &operator=(const RunObjectScope &) = delete;
  ~RunObjectScope() { current_ = nullptr; }
  void start(char mode) {
    run_ = std::make_unique<Run>(mode);
    current_ = run_.get();
  }

 private:
  Run *&current_;
  std::unique_ptr<Run> run_;
};
}  // namespace

void tarnix(char mode, int seed, const Request &request) {
  // The request and what the run finds out, for every stage of this call.
  RequestScope requestScope(request);
  verifyDriverParameters(seed);
  fixThreadCount();
  BV_RF_abortRun = false;
  // Nothing of an earlier call is still made, even one that failed.
  forgetDataState();
  forgetDriverState();
  forgetEnsembleState();
  forgetForestState();
  // Every thread's working storage of this run is released with it.
  ScratchScope scratch;

  // Data preparation.  Each stage is released by the scope made with it.
  stackIncomingArrays(mode);
  StageScope incoming([mode] { unstackIncomingArrays(mode); });
  stackPreDefinedCommonArrays(mode, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList, &BV_RF_root);
  StageScope common([mode] {
    unstackPreDefinedCommonArrays(mode, BV_RF_nodeMembership, BV_RF_tTermMembership, BV_RF_tTermList, BV_RF_root);
  });
  if (mode == RF_GROW) stackPreDefinedGrowthArrays();
  if (mode == RF_PRED) stackPreDefinedPredictArrays();
  if (mode == RF_REST) stackPreDefinedRestoreArrays();
  StageScope modeArrays([mode] {
    if (mode == RF_GROW) unstackPreDefinedGrowthArrays();
    if (mode == RF_PRED) unstackPreDefinedPredictArrays();
    if (mode == RF_REST) unstackPreDefinedRestoreArrays();
  });
  // Which preparation steps the response needs.
  const bool survival = isSurvivalData();
  if (survival) stackAndInitializeTimeAndSubjectArrays(mode);
  StageScope timeArrays([survival] {
    if (survival) unstackTimeAndSubjectArrays();
  });
  stackFactorArrays(mode);
  StageScope factors([mode] { unstackFactorArrays(mode); });
  initializeFactorArrays(mode);
  // Both phases of the missing-data records are released together.
  stackMissingArraysPhase1(mode);
  StageScope missing([mode] { unstackMissingArrays(mode); });
  verifyResponseVariation();
  const bool competingFound = survival && stackCompetingArrays(mode);
  StageScope competing([survival, mode] {
    if (survival) unstackCompetingArrays(mode);
  });
  const bool classes = BV_RF_rFactorCount > 0;
  if (classes) stackClassificationArrays(mode);
  StageScope classification([classes, mode] {
    if (classes) unstackClassificationArrays(mode);
  });
  // What the forest predicts decides, once, how its nodes are estimated
  // and its ensembles, errors and outputs are made.
  FamilyScope family(selectFamily(mode, competingFound));

  BV_RF_perfBlockCount = BV_RF_ntree / BV_RF_perfBlock;
  freeNode = freeNodeGeneric;
  // The record handed back is checked whole before any tree is read; its
  // index and views live as long as the call.
  std::unique_ptr<ForestReader> reader;
  BV_RF_splitRuleObj = nullptr;
  StageScope splitRule([] {
    if (BV_RF_splitRuleObj != nullptr) freeSplitRuleObj(BV_RF_splitRuleObj);
    BV_RF_splitRuleObj = nullptr;
  });
  if (mode == RF_GROW) {
    assignGrowRoutines();
    acquireTree = acquireTreeGeneric;
    BV_RF_splitRuleObj = makeSplitRuleObj(BV_RF_splitRule);
    verifyAndRegisterCustomSplitRules();
  } else {
    selectRestoreFamily(mode);
    reader = std::make_unique<ForestReader>(mode);
  }

  stackMissingArraysPhase2(mode);
  if (mode != RF_GROW) refuseUnbuiltRestoreRequests(mode);
  // Released when the call ends, however it ends: a later call, or a
  // routine used directly, must not find this run's ranks or settings.
  struct RunScoped {
    ~RunScoped() {
      unstackCovariateRanks();
      BV_RF_terminalGridArrays = 1;
    }
  } runScoped;
  if (mode == RF_GROW) stackCovariateRanks();
  // Proximity, distance, weights, depths and variables used, when asked
  // for; the trees hand them what they need before they are freed.
  struct AuxiliaryScope {
    std::unique_ptr<AuxiliaryRun> run;
    ~AuxiliaryScope() { BV_RF_auxiliary = nullptr; }
  } auxiliaryScope;
  {
    auto run = std::make_unique<AuxiliaryRun>(mode);
    if (run->wanted()) {
      auxiliaryScope.run = std::move(run);
      BV_RF_auxiliary = auxiliaryScope.run.get();
    }
  }
  // Importance, computed from the trees of the last pass as they are added.
  RunObjectScope<ImportanceRun> importanceScope(BV_RF_importance);
  if (runVimp() && runPerf()) importanceScope.start(mode);
  // Partial dependence of a stored forest, checked before the list is made.
  RunObjectScope<PartialRun> partialScope(BV_RF_partial);
  if (PartialRun::requested(mode)) partialScope.start(mode);
  // Holdout importance replaces the ensembles of a grow run.
  RunObjectScope<HoldoutRun> holdoutScope(BV_RF_holdout);
  if (HoldoutRun::requested(mode)) holdoutScope.start(mode);
  // Growing with ensembles as the only readers of the terminal estimates:
  // they need the estimates at their steps, not over the whole grid.
  BV_RF_terminalGridArrays = (mode == RF_GROW && !runRequest().valuesSave && !runRequest().partial) ? 0 : 1;
  stackDefinedOutputObjects(mode);
  StageScope outputs([mode] { unstackDefinedOutputObjects(mode); });
  // The list's records, released before the outputs they view; their
  // views take extents other stages fill in, so on a failed call the
  // guard frees them whole.
  StageScope outputList(
      [mode] { closeOutputList(mode); },
      StageScope::OnFailure::LeaveToGuard);
  // "leafCount" of a stored forest is the forest's own.
  if (mode != RF_GROW)
    for (unsigned int t = 1; t <= BV_RF_ntree; t++) BV_RF_tLeafCount[t] = (unsigned int)BV_RF_forestIn.leafCount[t - 1];
  // Each tree's record lines wait here until the loop is over.
  struct WriterScope {
    std::unique_ptr<ForestRecordWriter> writer;
    ~WriterScope() { BV_RF_forestWriter = nullptr; }
  } writerScope;
  if (mode == RF_GROW && (runRequest().forest || runRequest().valuesSave || runRequest().membersSave)) {
    writerScope.writer = std::make_unique<ForestRecordWriter>(BV_RF_ntree);
    BV_RF_forestWriter = writerScope.writer.get();
    BV_RF_forestWriter->stackMembershipOutput(mode);
  }

  const unsigned int vimpStreams = runVimp() ? BV_RF_ntree : 0;
  selectParallelRandomRoutines();
  randomStack(BV_RF_ntree, vimpStreams);
  StageScope streams([vimpStreams] { randomUnstack(BV_RF_ntree, vimpStreams); });
  unsigned int state = seedGeneratorStart(seed);
  if (mode == RF_GROW)
    seedStreamsGrow(&state, BV_RF_ntree, vimpStreams);
  else
    seedStreamsRestore(&state, BV_RF_ntree, vimpStreams, BV_RF_seed_, BV_RF_seedVimp_, runOptionWord(BV_RF_opt),
                       BV_RF_optLoGrow);
  stackLocksOpenMP(mode);
  StageScope locks([mode] { unstackLocksOpenMP(mode); });
  refuseUnavailableTreeOutputs();

  // Passes are announced only once the run has taken longer than the pace
  // of the progress lines: a short run prints nothing.
  const time_t runStart = time(nullptr);
  for (unsigned int pass = 1; pass <= BV_RF_nImpute; pass++) {
    if (BV_RF_userTraceFlag && BV_RF_nImpute != 1 && difftime(time(nullptr), runStart) > (double)BV_RF_userTraceFlag)
      printR("Impute Iteration:  %6d\n", pass);
    if (runRequest().seed && pass == BV_RF_nImpute)
      reseedLastPass(&state, pass == 1, BV_RF_ntree, vimpStreams, BV_RF_seedPtr, BV_RF_seedVimpPtr);
    resetSerialBookkeeping();
    startTimedLoop();
    runTreeLoop(mode, pass);
    summarizePass(mode, pass);
    if (pass < BV_RF_nImpute) releaseTreeTerminals(mode, true);
  }

  countTrees();
  if (BV_RF_importance != nullptr) BV_RF_importance->finalize();
  if (BV_RF_holdout != nullptr) BV_RF_holdout->finalize(mode);
  if (BV_RF_auxiliary != nullptr) BV_RF_auxiliary->finalize();
  if (BV_RF_forestWriter != nullptr) BV_RF_forestWriter->writeOutput(mode);
  if (BV_RF_validTreeCount > 0) {
    if (BV_RF_partial != nullptr) BV_RF_partial->finalize();
    normalizeEnsembleEstimates(mode, 1);
    releaseTreeTerminals(mode, true);
  } else {
    releaseTreeTerminals(mode, false);
    printR("\nTARNIX:  *** WARNING *** ");
    printR("\nTARNIX:  Insufficient trees for analysis.  \n");
  }
}
