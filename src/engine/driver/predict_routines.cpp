// Predict and restore runs: the choice between the generic and the
// just-in-time way of using the stored trees, and the requests this build
// refuses there.
#include "engine/driver/driver.h"
#include "engine/core/request.h"
#include "engine/driver/driver_steps.h"

#include "engine/data/data_state.h"
#include "engine/forest/forest_record.h"
#include "engine/importance/perturbed_walk.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

void selectRestoreFamily(char mode) {
  checkPerturbationRequest();
  const Request &request = runRequest();
  RunFound &found = runFound();
  // Quantiles are read off the members themselves, which stored values
  // do not carry.
  if (request.quantile) found.valuesRecomputed = true;
  const bool recordsOnly = runMembersRestore() && runValuesRestore() && !request.partial && !runPrune();
  // The relations and depths read the rebuilt trees' nodes.
  const bool treeOutputs = request.proximity || request.caseDepth || request.varUsedForest || request.varUsedTree ||
                           runSplitDepth() || request.distance || request.weight;
  const bool jit = runJit() && recordsOnly && BV_RF_mRecordSize == 0 && BV_RF_xMarginalSize == 0 && !treeOutputs &&
                   (mode != RF_REST || !request.anonymous);
  if (jit) {
    acquireTree = acquireTreeJIT;
    // Nothing imputes the missing test responses the error would score.
    if (BV_RF_fmResponseFlag) found.noPerformance = true;
    return;
  }
  found.treesRebuilt = true;
  acquireTree = acquireTreeRestore;
  // Only the JIT walk does without the member lists: given the counts
  // alone, the rebuilt trees find their members by dropping the training
  // cases again.
  if (BV_RF_forestIn.rmbr == nullptr && BV_RF_forestIn.ambr == nullptr) found.membersRecomputed = true;
  // Rebuilding a tree drops the training cases through it, and an
  // anonymous forest has none.
  if (runRequest().anonymous && mode == RF_REST)
    fatalParameter("An anonymous forest has no training data to be restored on.");
  if (runRequest().anonymous)
    fatalParameter("An anonymous forest predicts only through its terminal value and membership records, "
                   "walked just in time: request OPTH_MEMBR_RESTORE, OPTH_TNVAL_RESTORE and OPTH_JIT.");
}

void refuseUnbuiltRestoreRequests(char) {
  // Survival data set the pruning target to 0: nothing is pruned then.
  if (BV_RF_ptnCount == 0) runFound().nothingToPrune = true;
  // Nothing is imputed here: the data as handed in would come back with
  // their missing values, which is no imputation.
  runFound().nothingImputed = true;
}
