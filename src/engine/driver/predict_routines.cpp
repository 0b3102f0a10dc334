// Predict and restore runs: the choice between the generic and the
// just-in-time way of using the stored trees, and the requests this build
// refuses there.
#include "engine/driver/driver.h"
#include "engine/driver/driver_steps.h"

#include "engine/data/data_state.h"
#include "engine/forest/forest_record.h"
#include "engine/importance/perturbed_walk.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

void selectRestoreFamily(char mode) {
  checkPerturbationRequest();
  // Quantiles are read off the members themselves, which stored values
  // do not carry.
  if (BV_RF_opt & OPT_QUANTILE) BV_RF_optHigh &= ~OPTH_TNVAL_RESTORE;
  const unsigned int h = BV_RF_optHigh;
  const bool recordsOnly = (h & (OPTH_MEMBR_RESTORE | OPTH_TNVAL_RESTORE | OPTH_PARTIAL | OPTH_PRUNE)) ==
                           (OPTH_MEMBR_RESTORE | OPTH_TNVAL_RESTORE);
  // The relations and depths read the rebuilt trees' nodes.
  const bool treeOutputs = (BV_RF_opt & (OPT_PROX | OPT_CASE_DEPTH | OPT_VARUSED_FOREST | OPT_VARUSED_TREE |
                                         OPT_SPLIT_DEPTH_AVG | OPT_SPLIT_DEPTH_TREE)) ||
                           (h & (OPTH_DIST | OPTH_WEIGHT));
  const bool jit = (h & OPTH_JIT) && recordsOnly && BV_RF_mRecordSize == 0 && BV_RF_xMarginalSize == 0 &&
                   !treeOutputs &&
                   (mode != RF_REST || !(BV_RF_opt & OPT_ANONYMOUS));
  if (jit) {
    acquireTree = acquireTreeJIT;
    if (BV_RF_fmResponseFlag) BV_RF_opt &= ~OPT_PERF;
    return;
  }
  BV_RF_optHigh &= ~OPTH_JIT;
  acquireTree = acquireTreeRestore;
  // Only the JIT walk does without the member lists: given the counts
  // alone, the rebuilt trees find their members by dropping the training
  // cases again.
  if (BV_RF_forestIn.rmbr == nullptr && BV_RF_forestIn.ambr == nullptr) BV_RF_optHigh &= ~OPTH_MEMBR_RESTORE;
  // Rebuilding a tree drops the training cases through it, and an
  // anonymous forest has none.
  if ((BV_RF_opt & OPT_ANONYMOUS) && mode == RF_REST)
    fatalParameter("An anonymous forest has no training data to be restored on.");
  if (BV_RF_opt & OPT_ANONYMOUS)
    fatalParameter("An anonymous forest predicts only through its terminal value and membership records, "
                   "walked just in time: request OPTH_MEMBR_RESTORE, OPTH_TNVAL_RESTORE and OPTH_JIT.");
}

void refuseUnbuiltRestoreRequests(char) {
  // Survival data set the pruning target to 0: nothing is pruned then.
  if (BV_RF_ptnCount == 0) BV_RF_optHigh &= ~OPTH_PRUNE;
  // Nothing is imputed here: the data as handed in would come back with
  // their missing values, which is no imputation.
  BV_RF_opt &= ~OPT_IMPUTE_OUT;
}
