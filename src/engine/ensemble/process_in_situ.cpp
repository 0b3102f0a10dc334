// Per-tree post-processing: register the tree, add it to the ensembles and,
// when it completes a performance block, evaluate the ensemble so far.
//
// Registration and evaluation are serialised by BV_RF_lockPerf; the number
// of ensemble updates in flight is BV_RF_ensbUpdtCount.  A tree that
// triggers an evaluation keeps BV_RF_lockPerf from its registration to the
// end of the evaluation, so no later tree can register meanwhile, and it
// evaluates only once every registered tree has been added completely.
#include "engine/ensemble/ensemble.h"

#include <thread>

#include "engine/data/data_state.h"
#include "engine/ensemble/performance.h"
#include "host/console.h"
#include "host/fatal_block.h"
#include "host/options.h"
#include "host/run_state.h"

namespace {

// Releases BV_RF_lockPerf on every exit, so that a fatal condition raised
// while it is held cannot leave the other trees waiting for ever.
class PerfLockHolder {
 public:
  PerfLockHolder() { omp_set_lock(&BV_RF_lockPerf); }
  ~PerfLockHolder() { release(); }
  void release() {
    if (held_) omp_unset_lock(&BV_RF_lockPerf);
    held_ = false;
  }
  PerfLockHolder(const PerfLockHolder &) = delete;
  PerfLockHolder &operator=(const PerfLockHolder &) = delete;

 private:
  bool held_ = true;
};

void changeUpdateCount(int delta) {
  omp_set_lock(&BV_RF_lockEnsbUpdtCount);
  BV_RF_ensbUpdtCount += delta;
  omp_unset_lock(&BV_RF_lockEnsbUpdtCount);
}

// Counts this tree's update as in flight for as long as it exists, even
// when the update is cut short by a fatal condition.
class InFlightUpdate {
 public:
  InFlightUpdate() { changeUpdateCount(+1); }
  ~InFlightUpdate() { finish(); }
  void finish() {
    if (active_) changeUpdateCount(-1);
    active_ = false;
  }
  InFlightUpdate(const InFlightUpdate &) = delete;
  InFlightUpdate &operator=(const InFlightUpdate &) = delete;

 private:
  bool active_ = true;
};

void waitForEnsembleUpdates() {
  for (;;) {
    omp_set_lock(&BV_RF_lockEnsbUpdtCount);
    const unsigned int inFlight = BV_RF_ensbUpdtCount;
    omp_unset_lock(&BV_RF_lockEnsbUpdtCount);
    if (inFlight == 0) return;
    std::this_thread::yield();
  }
}

void evaluatePerformance(char mode, char responseImputed, unsigned int treeID) {
  waitForEnsembleUpdates();
  normalizeEnsembleEstimates(mode, 0);
  double **response = nullptr;
  const char copyMade = stackAndImputePerfResponse(mode, responseImputed, treeID, 1, BV_RF_serialTreeID,
                                                   BV_RF_serialTreeIndex, &response);
  const bool full = mode == RF_PRED;
  summarizeFaithfulBlockPerformance(mode, treeID, BV_RF_serialTreeID,
                                    full ? BV_RF_fullEnsembleMRTptr : BV_RF_oobEnsembleMRTptr,
                                    full ? BV_RF_fullEnsembleCLSptr : BV_RF_oobEnsembleCLSptr,
                                    full ? BV_RF_fullEnsembleRGRptr : BV_RF_oobEnsembleRGRptr,
                                    full ? BV_RF_fullEnsembleDen : BV_RF_oobEnsembleDen, response,
                                    BV_RF_perfMRTptr, BV_RF_perfCLSptr, BV_RF_perfRGRptr);
  unstackPerfResponse(mode, copyMade, response);
}

}  // namespace

char getPerfFlag(char mode, unsigned int serialTreeID) {
  (void)mode;
  if (!(BV_RF_opt & OPT_PERF)) return 0;
  return (serialTreeID % BV_RF_perfBlock == 0 || serialTreeID == BV_RF_ntree) ? 1 : 0;
}

void processEnsembleInSitu(char mode, char responseImputed, unsigned int treeID) {
  if (BV_RF_opt & (OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF)) {
    if (BV_RF_opt & OPT_VIMP) fatalInternal("Variable importance ensembles are not available in this build.");
    PerfLockHolder perfLock;
    BV_RF_serialTreeID += 1;
    BV_RF_serialTreeIndex[BV_RF_serialTreeID] = treeID;
    const bool evaluate = getPerfFlag(mode, BV_RF_serialTreeID) != 0;
    InFlightUpdate inFlight;
    if (!evaluate) perfLock.release();

    updateEnsemble(mode, treeID);
    inFlight.finish();

    if (evaluate) evaluatePerformance(mode, responseImputed, treeID);
  }
  if (BV_RF_opt & (OPT_SPLIT_DEPTH_AVG | OPT_SPLIT_DEPTH_TREE))
    fatalInternal("Split depth outputs are not available in this build.");
  if (BV_RF_opt & (OPT_CASE_DEPTH | OPT_VARUSED_FOREST | OPT_VARUSED_TREE))
    fatalInternal("Case depth and variable use outputs are not available in this build.");
  if (BV_RF_optHigh & OPTH_PARTIAL) fatalInternal("Partial dependence outputs are not available in this build.");
  if (BV_RF_xMarginalSize > 0) fatalInternal("Marginal memberships are not available in this build.");
  if (BV_RF_optHigh & OPTH_WEIGHT) fatalInternal("Forest weights are not available in this build.");
  if ((BV_RF_optHigh & OPTH_DIST) || (BV_RF_opt & OPT_PROX))
    fatalInternal("Proximity and distance outputs are not available in this build.");
}
