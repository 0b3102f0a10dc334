// The single entry that fills a terminal record once its node is final.
#include "engine/estimate/terminal.h"

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "engine/core/family.h"
#include "engine/core/forest_state.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"


namespace {

// Points the tree's membership slot of each member at this record. When members are restored, the
// IDs come from the saved list at ambrIterator and not from nodeMembrIndex. Otherwise they come
// from nodeMembrIndex and, when saving, are appended to that list. Either way ambrIterator
// advances once per member.
void mapTerminalMembership(unsigned int treeID, Terminal *parent, unsigned int *nodeMembrIndex,
                           unsigned int nodeMembrSize, unsigned int *ambrIterator) {
  Terminal **membership = BV_RF_tTermMembership[treeID];
  if (runMembersRestore()) {
    for (unsigned int i = 1; i <= nodeMembrSize; ++i)
      membership[BV_RF_AMBR_ID_ptr[treeID][++(*ambrIterator)]] = parent;
    return;
  }
  // The list is written only when its output was made (not with counts only).
  const bool save = runRequest().membersSave && BV_RF_AMBR_ID_ptr != nullptr;
  for (unsigned int i = 1; i <= nodeMembrSize; ++i) {
    const unsigned int ii = nodeMembrIndex[i];
    membership[ii] = parent;
    if (save) BV_RF_AMBR_ID_ptr[treeID][++(*ambrIterator)] = static_cast<int>(ii);
  }
}

// The node's estimates at its own event times, from its local ratios.
void getLocalEstimates(unsigned int treeID, Terminal *parent, bool competing) {
  getLocalSurvival(treeID, parent);
  if (competing) {
    getLocalCSH(treeID, parent);
    getLocalCIF(treeID, parent);
  } else {
    getLocalNelsonAalen(treeID, parent);
  }
}

}  // namespace

void getSurvivalOutcomes(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                         unsigned int bagMembrSize, unsigned int *nodeMembrIndex, unsigned int nodeMembrSize,
                         unsigned int *rmbrIterator, bool competing) {
  // The master-grid path is kept whenever membership is saved or restored or estimate values are
  // restored.
  const bool records = runRequest().membersSave || runMembersRestore() || runValuesRestore();
  if (!BV_RF_terminalGridArrays && !records) {
    // Direct path: local ratios from the members, local estimates, their values at grid steps,
    // then the local arrays are released; no counts or grid arrays are built.
    getLocalRatioFromMembers(treeID, parent, bagMembrIndex, bagMembrSize, nodeMembrIndex, nodeMembrSize);
    getLocalEstimates(treeID, parent, competing);
    getSurvivalSteps(treeID, parent, competing);
    freeTerminalNodeLocalSurvivalStructures(parent);
    return;
  }
  getAtRiskAndEventCount(treeID, parent, bagMembrIndex, bagMembrSize, nodeMembrIndex, nodeMembrSize,
                         rmbrIterator);
  // With restored values the counts are still taken, but the local ratios and estimates are not
  // computed here.
  if (!runValuesRestore()) {
    getLocalRatio(treeID, parent);
    getLocalEstimates(treeID, parent, competing);
    // The counts are released right after the local estimates, before the grid estimates are made.
    unstackAtRiskAndEventCount(parent);
  }
  if (competing) {
    getCSH(treeID, parent);
    getCIF(treeID, parent);
  } else {
    getSurvival(treeID, parent);
    getNelsonAalen(treeID, parent);
  }
  getMortality(treeID, parent, competing);
  // The local arrays are released last, after the grid estimates and mortality have been made from
  // the record.
  freeTerminalNodeLocalSurvivalStructures(parent);
}

void updateTerminalNodeOutcomes(char mode, unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                                unsigned int bagMembrSize, unsigned int *nodeMembrIndex,
                                unsigned int nodeMembrSize, unsigned int *rmbrIterator,
                                unsigned int *ambrIterator) {
  if (!runJit())
    mapTerminalMembership(treeID, parent, nodeMembrIndex, nodeMembrSize, ambrIterator);

  // Partial dependence and holdout importance read the estimates of the
  // terminals they reach.
  if ((runEnsembleAll() || runEnsembleOob() || runPerf()) || runRequest().partial ||
      (mode == RF_GROW && BV_RF_vtry != 0 && BV_RF_vtryMode != 0)) {
    // The family's own estimator fills the record; the membership-size and replicated-member
    // bookkeeping below is skipped on this path.
    runFamily().estimateTerminal(treeID, parent, bagMembrIndex, bagMembrSize, nodeMembrIndex, nodeMembrSize,
                                 rmbrIterator);
    return;
  }
  const bool allMembers = runRequest().bootMode == BOOT_MODE_NONE;
  // Without a bootstrap every node member counts; otherwise the in-bag size with multiplicity
  // counts. On restore the saved count replaces either, and no member list is written.
  parent->membrSize = allMembers ? nodeMembrSize : bagMembrSize;
  if (runMembersRestore()) {
    parent->membrSize = static_cast<unsigned int>(BV_RF_TN_RCNT_ptr[treeID][parent->nodeID]);
  } else if (runRequest().membersSave && BV_RF_RMBR_ID_ptr != nullptr) {
    // The replicated record is complete without estimates too: a later
    // restore that asks for them reads it.
    const unsigned int *members = allMembers ? nodeMembrIndex : bagMembrIndex;
    // Each member written advances rmbrIterator by one, so the next terminal continues where this
    // one ended.
    for (unsigned int i = 1; i <= parent->membrSize; ++i)
      BV_RF_RMBR_ID_ptr[treeID][++(*rmbrIterator)] = static_cast<int>(members[i]);
  }
}
