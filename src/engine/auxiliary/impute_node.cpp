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
struct Variable {
  unsigned int row;  // row of the signature matrix
  bool response;
  unsigned int column;
  char type;
};

Variable variableAt(unsigned int p) {
  const int v = BV_RF_mpIndex[p];
  if (v < 0) return {(unsigned int)(-v), true, (unsigned int)(-v), BV_RF_rType[-v]};
  return {BV_RF_ySize + (unsigned int)v, false, (unsigned int)v, BV_RF_xType[v]};
}

bool missingIn(unsigned int caseIndex, const Variable &var) {
  const unsigned int r = BV_RF_mRecordMap[caseIndex];
  return r != 0 && BV_RF_mpSign[var.row][r] == 1;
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

void imputeNode(char dataType, char summaryPass, bool selector, unsigned int tree, Node *node,
                const unsigned int *bagMembrIndex, unsigned int bagMembrSize, const unsigned int *membrIndex,
                unsigned int membrSize) {
  if (dataType != 1 || BV_RF_mRecordSize == 0)
    fatalInternal("Attempt to impute node with no missingness in type:  %10d", dataType);
  // The variables to visit: on the way down only those the parent imputed.
  const unsigned int *list = nullptr;
  unsigned int listSize = BV_RF_mpIndexSize;
  if (!summaryPass && node->parent != nullptr) {
    list = node->parent->lmpIndex;
    listSize = node->parent->lmpIndexActualSize;
  }
  stackNodeLMPIndex(node, listSize);
  if (listSize == 0) return;
  double **responses = BV_RF_response[tree];
  double **covariates = BV_RF_observation[tree];
  std::vector<double> pool;
  pool.reserve(bagMembrSize + 1);
  for (unsigned int q = 1; q <= listSize; q++) {
    const unsigned int p = list != nullptr ? list[q] : q;
    if (node->mpSign != nullptr && node->mpSign[p] == -1) continue;
    const Variable var = variableAt(p);
    double *column = var.response ? responses[var.column] : covariates[var.column];
    bool anyTarget = false;
    for (unsigned int i = 1; i <= membrSize && !anyTarget; i++) anyTarget = missingIn(membrIndex[i], var);
    if (!anyTarget) continue;
    pool.assign(1, 0.0);
    for (unsigned int i = 1; i <= bagMembrSize; i++)
      if (!missingIn(bagMembrIndex[i], var)) pool.push_back(column[bagMembrIndex[i]]);
    double value = NA_REAL;
    bool usable = pool.size() > 1;
    if (summaryPass) {
      // No present donor: the members' own imputed values stand in.
      if (!usable)
        for (unsigned int i = 1; i <= bagMembrSize; i++)
          if (!ISNAN(column[bagMembrIndex[i]])) pool.push_back(column[bagMembrIndex[i]]);
      usable = pool.size() > 1;
      if (!usable && !(BV_RF_opt & OPT_EMPTY_NODE_OK))
        fatalInternal("NULL distribution encountered during imputation in type:  %10d", dataType);
      if (usable) value = summaryOf(pool, var, selector, tree);
    }
    const unsigned int donors = (unsigned int)pool.size() - 1;
    for (unsigned int i = 1; i <= membrSize; i++) {
      const unsigned int c = membrIndex[i];
      if (!missingIn(c, var)) continue;
      if (summaryPass)
        column[c] = value;
      else if (usable)
        column[c] = getSampleValue(pool.data(), donors, selector, tree);
    }
    node->lmpIndex[++node->lmpIndexActualSize] = p;
    if (summaryPass) node->lmpValue[node->lmpIndexActualSize] = value;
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
  if (BV_RF_mRecordSize == 0 || mode != RF_GROW) return;
  if (pass > 1 && pass >= BV_RF_nImpute && !(BV_RF_opt & OPT_IMPUTE_ONLY)) return;
  unstackNodeLMPIndex(node);
  imputeNode(1, 1, pass == 1, tree, node, bagMembrIndex, bagMembrSize, membrIndex, membrSize);
  if (node->partner != nullptr) xferMissingness(node, node->partner);
  refreshTreeTimeIndex(tree, membrIndex, membrSize);
}
