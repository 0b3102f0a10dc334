// In-node imputation while a tree grows: a node fills its members' missing
// entries from the present values of its in-bag members, by random draws
// on the way down and by one summary value per variable in a terminal node.
#include "engine/auxiliary/impute.h"

#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "engine/grow/node.h"
#include "engine/numeric/nrutil.h"
#include "host/fatal_block.h"
#include "host/options.h"
#include "host/run_state.h"

#include <R_ext/Arith.h>

#include <vector>

namespace {
// A listed variable of the data type being imputed: where its targets are
// marked missing, and where its donors (always the training data) are.
struct Variable {
  bool response;
  unsigned int column;
  unsigned int targetRow;  // row of the data type's signature matrix
  unsigned int donorRow;   // row of the training signature matrix
  char type;
};

Variable variableAt(char dataType, unsigned int p) {
  const int v = dataType == 1 ? BV_RF_mpIndex[p] : BV_RF_fmpIndex[p];
  const unsigned int responseRows = dataType == 1 ? BV_RF_ySize : BV_RF_frSize;
  if (v < 0) return {true, (unsigned int)(-v), (unsigned int)(-v), (unsigned int)(-v), BV_RF_rType[-v]};
  return {false, (unsigned int)v, responseRows + (unsigned int)v, BV_RF_ySize + (unsigned int)v, BV_RF_xType[v]};
}

bool trainingMissing(unsigned int caseIndex, unsigned int row) {
  if (BV_RF_mRecordSize == 0) return false;
  const unsigned int r = BV_RF_mRecordMap[caseIndex];
  return r != 0 && BV_RF_mpSign[row][r] == 1;
}

bool targetMissing(char dataType, unsigned int caseIndex, unsigned int row) {
  if (dataType == 1) return trainingMissing(caseIndex, row);
  const unsigned int r = BV_RF_fmRecordMap[caseIndex];
  return r != 0 && BV_RF_fmpSign[row][r] == 1;
}

double summaryOf(std::vector<double> &pool, const Variable &var, bool selector, unsigned int tree) {
  const unsigned int n = (unsigned int)pool.size() - 1;
  const char t = var.type;
  if (var.response) {
    if (t == 'R') return getMeanValue(pool.data(), n);
    if (t == 'T') return getNearestMasterTime(getMeanValue(pool.data(), n), selector, tree);
    return getMaximalValue(pool.data(), n, selector, tree);
  }
  if (t == 'R') return getMeanValue(pool.data(), n);
  return getMaximalValue(pool.data(), n, selector, tree);
}
}  // namespace

// Test data (type 2) take their donors from the training in-bag members of
// the node; only their covariates are imputed, which is all a case needs to
// be sent down the tree.
void imputeNode(char dataType, char summaryPass, bool selector, unsigned int tree, Node *node,
                const unsigned int *bagMembrIndex, unsigned int bagMembrSize, const unsigned int *membrIndex,
                unsigned int membrSize) {
  const bool test = dataType == 2;
  if ((dataType != 1 && !test) || (test ? BV_RF_fmRecordSize : BV_RF_mRecordSize) == 0)
    fatalInternal("Attempt to impute node with no missingness in type:  %10d", dataType);
  // The variables to visit: on the way down only those the parent imputed.
  const unsigned int *list = nullptr;
  unsigned int listSize = test ? BV_RF_fmpIndexSize : BV_RF_mpIndexSize;
  if (!summaryPass && node->parent != nullptr) {
    list = test ? node->parent->flmpIndex : node->parent->lmpIndex;
    listSize = test ? node->parent->flmpIndexActualSize : node->parent->lmpIndexActualSize;
  }
  if (test)
    stackNodeFLMPIndex(node, listSize);
  else
    stackNodeLMPIndex(node, listSize);
  if (listSize == 0) return;
  unsigned int &actual = test ? node->flmpIndexActualSize : node->lmpIndexActualSize;
  unsigned int *const ownList = test ? node->flmpIndex : node->lmpIndex;
  double *const ownValues = test ? node->flmpValue : node->lmpValue;
  const int *const sign = test ? node->fmpSign : node->mpSign;
  double **donorResponses = BV_RF_response[tree];
  double **donorCovariates = BV_RF_observation[tree];
  double **targetCovariates = test ? BV_RF_fobservation[tree] : donorCovariates;
  std::vector<double> pool;
  pool.reserve(bagMembrSize + 1);
  for (unsigned int q = 1; q <= listSize; q++) {
    const unsigned int p = list != nullptr ? list[q] : q;
    if (sign != nullptr && sign[p] == -1) continue;
    const Variable var = variableAt(dataType, p);
    if (test && var.response) continue;
    const double *donors = var.response ? donorResponses[var.column] : donorCovariates[var.column];
    double *target = var.response ? donorResponses[var.column] : targetCovariates[var.column];
    bool anyTarget = false;
    for (unsigned int i = 1; i <= membrSize && !anyTarget; i++)
      anyTarget = targetMissing(dataType, membrIndex[i], var.targetRow);
    if (!anyTarget) continue;
    pool.assign(1, 0.0);
    for (unsigned int i = 1; i <= bagMembrSize; i++)
      if (!trainingMissing(bagMembrIndex[i], var.donorRow)) pool.push_back(donors[bagMembrIndex[i]]);
    double value = NA_REAL;
    bool usable = pool.size() > 1;
    if (summaryPass) {
      // No present donor: the members' own imputed values stand in.
      if (!usable)
        for (unsigned int i = 1; i <= bagMembrSize; i++)
          if (!ISNAN(donors[bagMembrIndex[i]])) pool.push_back(donors[bagMembrIndex[i]]);
      usable = pool.size() > 1;
      if (!usable && !(BV_RF_opt & OPT_EMPTY_NODE_OK))
        fatalInternal("NULL distribution encountered during imputation in type:  %10d", dataType);
      if (usable) value = summaryOf(pool, var, selector, tree);
    }
    const unsigned int donorCount = (unsigned int)pool.size() - 1;
    for (unsigned int i = 1; i <= membrSize; i++) {
      const unsigned int c = membrIndex[i];
      if (!targetMissing(dataType, c, var.targetRow)) continue;
      if (summaryPass)
        target[c] = value;
      else if (usable)
        target[c] = getSampleValue(pool.data(), donorCount, selector, tree);
    }
    ownList[++actual] = p;
    if (summaryPass) ownValues[actual] = value;
  }
}

void xferMissingness(Node *node, Terminal *term) {
  if (term->lmiIndex != nullptr) {
    free_uivector(term->lmiIndex, 1, term->lmiAllocSize);
    free_dvector(term->lmiValue, 1, term->lmiAllocSize);
  }
  term->lmiIndex = node->lmpIndex;
  term->lmiValue = node->lmpValue;
  term->lmiAllocSize = node->lmpIndexAllocSize;
  term->lmiSize = node->lmpIndexActualSize;
  if (term->lmiAllocSize == 0) term->lmiIndex = nullptr, term->lmiValue = nullptr;
  node->lmpIndex = nullptr;
  node->lmpValue = nullptr;
  node->lmpIndexAllocSize = node->lmpIndexActualSize = 0;
}

void imputeNodeAndSummarize(unsigned int pass, char mode, unsigned int tree, Node *node,
                            const unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                            const unsigned int *membrIndex, unsigned int membrSize) {
  if (BV_RF_mRecordSize == 0) return;
  if (mode == RF_GROW && pass > 1 && pass >= BV_RF_nImpute && !(BV_RF_opt & OPT_IMPUTE_ONLY)) return;
  // A stored tree replayed on its training data imputes as the first pass
  // of its growth did (from the same stream), so its terminals are made
  // from the same values.  The test data's summaries would serve only an
  // imputation output, which prediction does not return.
  const bool firstPass = mode != RF_GROW || pass == 1;
  unstackNodeLMPIndex(node);
  imputeNode(1, 1, firstPass, tree, node, bagMembrIndex, bagMembrSize, membrIndex, membrSize);
  if (node->partner != nullptr && mode != RF_PRED) xferMissingness(node, node->partner);
  refreshTreeTimeIndex(tree, membrIndex, membrSize);
}
