// In-node imputation while a tree grows: a node fills its members' missing
// entries from the present values of its in-bag members, by random draws
// on the way down and by one summary value per variable in a terminal node.
#include "engine/data/impute.h"

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "engine/grow/node.h"
#include "engine/grow/split_ranks.h"
#include "engine/core/split_rule_table.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/random_cursor.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cstdint>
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

// The signature rows of each case's missing entries, in row order:
// row[start[c] .. start[c + 1] - 1].  A node sorts its members' missing
// entries by variable in one pass over its members instead of asking the
// signature about every member and every variable.
struct CaseLists {
  unsigned int cases = 0, entries = 0;
  unsigned int *start = nullptr;  // [1..cases + 1]
  unsigned int *row = nullptr;    // [1..entries]
  // The same entries of the training data as one word per case: bit p - 1
  // set when the case misses the variable at place p of the list.  Made
  // when the list has at most 64 places; a node then reads one word per
  // member instead of walking its rows.
  std::vector<uint64_t> mask;     // [case], empty when not made
};

CaseLists trainingLists, testLists;

void makeCaseLists(CaseLists &lists, unsigned int cases, unsigned int records, const unsigned int *recordIndex,
                   int **sign, unsigned int rows) {
  lists = CaseLists();
  lists.cases = cases;
  lists.start = uivector(1, cases + 1);
  std::fill(lists.start + 1, lists.start + cases + 2, 0u);
  for (unsigned int k = 1; k <= rows; k++)
    for (unsigned int r = 1; r <= records; r++)
      if (sign[k][r] == 1) lists.start[recordIndex[r]]++;
  unsigned int next = 1;
  for (unsigned int c = 1; c <= cases + 1; c++) {
    const unsigned int count = lists.start[c];
    lists.start[c] = next;
    next += count;
  }
  lists.entries = next - 1;
  lists.row = uivector(1, lists.entries > 0 ? lists.entries : 1);
  std::vector<unsigned int> fill(lists.start + 1, lists.start + cases + 1);  // fill[c - 1] for case c
  for (unsigned int k = 1; k <= rows; k++)
    for (unsigned int r = 1; r <= records; r++)
      if (sign[k][r] == 1) lists.row[fill[recordIndex[r] - 1]++] = k;
}

constexpr unsigned int kMaskPlaces = 64;

void makeCaseMasks(CaseLists &lists) {
  if (BV_RF_mpIndexSize == 0 || BV_RF_mpIndexSize > kMaskPlaces) return;
  const unsigned int rows = (BV_RF_responseIn != nullptr ? BV_RF_ySize : 0) + BV_RF_xSize;
  std::vector<unsigned int> placeOfRow(rows + 1, 0);
  for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++) {
    const int v = BV_RF_mpIndex[p];
    const unsigned int row = v < 0 ? (unsigned int)(-v) : BV_RF_ySize + (unsigned int)v;
    if (row <= rows) placeOfRow[row] = p;
  }
  lists.mask.assign(lists.cases + 1, 0);
  for (unsigned int c = 1; c <= lists.cases; c++)
    for (unsigned int e = lists.start[c]; e < lists.start[c + 1]; e++) {
      const unsigned int p = placeOfRow[lists.row[e]];
      if (p == 0) fatalInternal("Missing entry outside the variable list in row:  %10d", lists.row[e]);
      lists.mask[c] |= uint64_t{1} << (p - 1);
    }
}

void freeCaseLists(CaseLists &lists) {
  if (lists.start != nullptr) {
    free_uivector(lists.start, 1, lists.cases + 1);
    free_uivector(lists.row, 1, lists.entries > 0 ? lists.entries : 1);
  }
  lists = CaseLists();
}

// A node's listed variables and, for each, the in-bag positions whose value
// is missing (ascending) and the members to fill (in member order).  Kept
// per thread and reused from node to node.
struct NodeLists {
  std::vector<unsigned int> slotOfDonorRow;   // [training row] slot, 0 when not listed
  std::vector<unsigned int> slotOfTargetRow;  // [row of the data type] slot, 0 when not listed
  // With the training masks: the listed places (bit p - 1) and their slots.
  uint64_t listedPlaces = 0;
  unsigned int slotOfPlace[kMaskPlaces + 1];
  std::vector<Variable> variable;             // [slot]
  std::vector<unsigned int> position;         // [slot] the variable's place p in the data type's list
  std::vector<std::vector<unsigned int>> gaps;
  std::vector<std::vector<unsigned int>> targets;
  std::vector<double> pool;
  // Growth's deferred covariates: the draw (a place among the present
  // donors) of each target, written out when the value is first needed.
  const Node *deferredNode = nullptr;
  unsigned int deferredTree = 0;
  unsigned int slots = 0;
  std::vector<std::vector<unsigned int>> draws;  // [slot]
  std::vector<char> deferred;                    // [slot]
  std::vector<unsigned int> leftGaps, rightGaps; // [slot] daughters' in-bag members missing the variable
  std::vector<unsigned int> donors;              // present in-bag members of one variable, in sample order
  // The node's sample as the draws saw it: splitting reorders the node's own
  // list in place, and a draw is a place in this order.
  std::vector<unsigned int> sampleBeforeSplit;   // [1..size], pad at 0
};

thread_local ThreadScratch<NodeLists> nodeListsScratch;

// Position in the node's sample of the k-th in-bag member (1-based) whose
// value is present, given the ascending positions of those whose value is
// missing: with j gaps before it, it sits at k + j, and j is the first gap
// index whose gap lies beyond k + j.
unsigned int presentPosition(const std::vector<unsigned int> &gaps, unsigned int k) {
  unsigned int lo = 0, hi = (unsigned int)gaps.size();
  while (lo < hi) {
    const unsigned int mid = lo + (hi - lo) / 2;
    if (gaps[mid] - mid > k)
      hi = mid;
    else
      lo = mid + 1;
  }
  return k + lo;
}

// Writes a deferred covariate's drawn values (and ranks) into the tree's
// column.
void writeDeferred(NodeLists &s, unsigned int slot, unsigned int tree, const unsigned int *bag,
                   unsigned int bagSize) {
  const Variable &var = s.variable[slot];
  double *column = BV_RF_observation[tree][var.column];
  unsigned int *ranks = imputedRanksWritable(tree, var.column);
  const std::vector<unsigned int> &gaps = s.gaps[slot], &targets = s.targets[slot], &draws = s.draws[slot];
  // Many draws against few in-bag members: list the donors once instead of
  // searching the gaps for each draw.
  const bool listed = targets.size() * 8 > bagSize;
  if (listed) {
    s.donors.clear();
    for (unsigned int i = 1, g = 0; i <= bagSize; i++) {
      if (g < gaps.size() && gaps[g] == i)
        g++;
      else
        s.donors.push_back(bag[i]);
    }
  }
  for (size_t i = 0; i < targets.size(); i++) {
    const unsigned int donor = listed ? s.donors[draws[i] - 1] : bag[presentPosition(gaps, draws[i])];
    column[targets[i]] = column[donor];
    if (ranks != nullptr) ranks[targets[i]] = ranks[donor];
  }
  s.deferred[slot] = 0;
}

// Ends the node's deferral: nothing of it is read again.
void forgetDeferred(NodeLists &s) {
  for (unsigned int slot = 1; slot <= s.slots; slot++) {
    s.slotOfDonorRow[s.variable[slot].donorRow] = 0;
    s.slotOfTargetRow[s.variable[slot].targetRow] = 0;
    s.deferred[slot] = 0;
  }
  s.listedPlaces = 0;
  s.slots = 0;
  s.deferredNode = nullptr;
  s.deferredTree = 0;
}

// Rules that read no covariate but the split candidates; the others
// (unsupervised, whose responses are covariates, and custom rules) get
// every value as it is drawn.
bool deferrable() {
  const SplitRuleEntry *rule = findSplitRule(BV_RF_splitRule);
  return rule != nullptr && rule->family != RuleFamily::Unsupervised && rule->family != RuleFamily::Custom;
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

void stackMissingLists(char mode) {
  trainingLists = CaseLists();
  testLists = CaseLists();
  // The signature rows, as stackMissingSignatures made them.
  if (BV_RF_mRecordSize > 0) {
    makeCaseLists(trainingLists, BV_RF_observationSize, BV_RF_mRecordSize, BV_RF_mRecordIndex, BV_RF_mpSign,
                  (BV_RF_responseIn != nullptr ? BV_RF_ySize : 0) + BV_RF_xSize);
    makeCaseMasks(trainingLists);
  }
  if (mode == RF_PRED && BV_RF_fmRecordSize > 0)
    makeCaseLists(testLists, BV_RF_fobservationSize, BV_RF_fmRecordSize, BV_RF_fmRecordIndex, BV_RF_fmpSign,
                  BV_RF_frSize + BV_RF_xSize);
}

bool countMissingByPlace(const unsigned int *cases, unsigned int count, unsigned int *missing) {
  if (trainingLists.mask.empty()) return false;
  const uint64_t *masks = trainingLists.mask.data();
  for (unsigned int i = 1; i <= count; i++)
    for (uint64_t m = masks[cases[i]]; m != 0; m &= m - 1) ++missing[1 + __builtin_ctzll(m)];
  return true;
}

void unstackMissingLists() {
  freeCaseLists(trainingLists);
  freeCaseLists(testLists);
}

namespace {
// Test data (type 2) take their donors from the training in-bag members of
// the node; only their covariates are imputed, which is all a case needs to
// be sent down the tree.  With defer, the covariates' draws are made but
// their values are written later (imputeDeferredCovariate,
// imputeDeferredRest).
void imputeListed(char dataType, char summaryPass, bool selector, unsigned int tree, Node *node,
                  const unsigned int *bagMembrIndex, unsigned int bagMembrSize, const unsigned int *membrIndex,
                  unsigned int membrSize, bool defer) {
  NodeLists &s = *nodeListsScratch;
  forgetDeferred(s);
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
  const CaseLists &targetLists = test ? testLists : trainingLists;
  if (targetLists.start == nullptr) fatalInternal("Missing-value lists not made for type:  %10d", dataType);
  double **donorResponses = BV_RF_response[tree];
  double **donorCovariates = BV_RF_observation[tree];
  double **targetCovariates = test ? BV_RF_fobservation[tree] : donorCovariates;

  const unsigned int donorRows = BV_RF_ySize + BV_RF_xSize;
  const unsigned int targetRows = (test ? BV_RF_frSize : BV_RF_ySize) + BV_RF_xSize;
  if (s.slotOfDonorRow.size() < donorRows + 1) s.slotOfDonorRow.assign(donorRows + 1, 0);
  if (s.slotOfTargetRow.size() < targetRows + 1) s.slotOfTargetRow.assign(targetRows + 1, 0);
  if (s.gaps.size() < listSize + 1) {
    s.gaps.resize(listSize + 1);
    s.targets.resize(listSize + 1);
    s.variable.resize(listSize + 1);
    s.position.resize(listSize + 1);
    s.draws.resize(listSize + 1);
    s.deferred.resize(listSize + 1, 0);
    s.leftGaps.resize(listSize + 1);
    s.rightGaps.resize(listSize + 1);
  }
  unsigned int slots = 0;
  for (unsigned int q = 1; q <= listSize; q++) {
    const unsigned int p = list != nullptr ? list[q] : q;
    if (sign != nullptr && sign[p] == -1) continue;
    const Variable var = variableAt(dataType, p);
    if (test && var.response) continue;
    ++slots;
    s.variable[slots] = var;
    s.position[slots] = p;
    s.gaps[slots].clear();
    s.targets[slots].clear();
    s.slotOfDonorRow[var.donorRow] = slots;
    s.slotOfTargetRow[var.targetRow] = slots;
    if (!test && p <= kMaskPlaces) {
      s.slotOfPlace[p] = slots;
      s.listedPlaces |= uint64_t{1} << (p - 1);
    }
  }
  // In-bag positions whose value is missing, then the members to fill.
  // Test data's places differ from the training masks' places.
  const uint64_t *masks = test || trainingLists.mask.empty() ? nullptr : trainingLists.mask.data();
  if (masks != nullptr) {
    const uint64_t listed = s.listedPlaces;
    for (unsigned int i = 1; i <= bagMembrSize; i++)
      for (uint64_t m = masks[bagMembrIndex[i]] & listed; m != 0; m &= m - 1)
        s.gaps[s.slotOfPlace[1 + __builtin_ctzll(m)]].push_back(i);
    for (unsigned int i = 1; i <= membrSize; i++) {
      const unsigned int c = membrIndex[i];
      for (uint64_t m = masks[c] & listed; m != 0; m &= m - 1)
        s.targets[s.slotOfPlace[1 + __builtin_ctzll(m)]].push_back(c);
    }
  } else if (trainingLists.start != nullptr)
    for (unsigned int i = 1; i <= bagMembrSize; i++) {
      const unsigned int c = bagMembrIndex[i];
      for (unsigned int e = trainingLists.start[c]; e < trainingLists.start[c + 1]; e++)
        if (const unsigned int slot = s.slotOfDonorRow[trainingLists.row[e]]) s.gaps[slot].push_back(i);
    }
  if (masks == nullptr)
    for (unsigned int i = 1; i <= membrSize; i++) {
      const unsigned int c = membrIndex[i];
      for (unsigned int e = targetLists.start[c]; e < targetLists.start[c + 1]; e++)
        if (const unsigned int slot = s.slotOfTargetRow[targetLists.row[e]]) s.targets[slot].push_back(c);
    }

  s.slots = slots;
  for (unsigned int slot = 1; slot <= slots; slot++) {
    const Variable &var = s.variable[slot];
    const std::vector<unsigned int> &targets = s.targets[slot];
    if (targets.empty()) continue;
    const std::vector<unsigned int> &gaps = s.gaps[slot];
    const double *donors = var.response ? donorResponses[var.column] : donorCovariates[var.column];
    double *target = var.response ? donorResponses[var.column] : targetCovariates[var.column];
    // The tree's ranks of a covariate it imputes follow its values.
    unsigned int *ranks = !test && !var.response ? imputedRanksWritable(tree, var.column) : nullptr;
    const unsigned int donorCount = bagMembrSize - (unsigned int)gaps.size();
    double value = NA_REAL;
    if (summaryPass) {
      std::vector<double> &pool = s.pool;
      pool.assign(1, 0.0);
      for (unsigned int i = 1, g = 0; i <= bagMembrSize; i++) {
        if (g < gaps.size() && gaps[g] == i) {
          g++;
          continue;
        }
        pool.push_back(donors[bagMembrIndex[i]]);
      }
      // No present donor: the members' own imputed values stand in.
      if (pool.size() == 1)
        for (unsigned int i = 1; i <= bagMembrSize; i++)
          if (!ISNAN(donors[bagMembrIndex[i]])) pool.push_back(donors[bagMembrIndex[i]]);
      const bool usable = pool.size() > 1;
      if (!usable && !runRequest().emptyNodeOk)
        fatalInternal("NULL distribution encountered during imputation in type:  %10d", dataType);
      if (usable) value = summaryOf(pool, var, selector, tree);
      for (const unsigned int c : targets) target[c] = value;
      if (ranks != nullptr)
        for (const unsigned int c : targets) ranks[c] = kUnranked;
    } else if (defer && !var.response && donorCount > 0) {
      std::vector<unsigned int> &draws = s.draws[slot];
      draws.resize(targets.size());
      StreamCursor stream(selector, tree);
      for (unsigned int &d : draws) d = stream.position(donorCount);
      s.deferred[slot] = 1;
    } else if (donorCount > 0) {
      StreamCursor stream(selector, tree);
      for (const unsigned int c : targets) {
        const unsigned int donor = bagMembrIndex[presentPosition(gaps, stream.position(donorCount))];
        target[c] = donors[donor];
        if (ranks != nullptr) ranks[c] = ranks[donor];
      }
    }
    ownList[++actual] = s.position[slot];
    if (summaryPass) ownValues[actual] = value;
  }
  if (defer) {
    s.deferredNode = node;
    s.deferredTree = tree;
  } else {
    forgetDeferred(s);
  }
}

// In-bag members of a daughter missing each deferred variable.
void countDaughterGaps(NodeLists &s, const Node *daughter, std::vector<unsigned int> &gaps) {
  std::fill(gaps.begin(), gaps.begin() + s.slots + 1, 0u);
  if (!trainingLists.mask.empty()) {
    const uint64_t *masks = trainingLists.mask.data();
    for (unsigned int i = 1; i <= daughter->bagMembrSize; i++)
      for (uint64_t m = masks[daughter->bagMembrIndex[i]] & s.listedPlaces; m != 0; m &= m - 1)
        gaps[s.slotOfPlace[1 + __builtin_ctzll(m)]]++;
    return;
  }
  for (unsigned int i = 1; i <= daughter->bagMembrSize; i++) {
    const unsigned int c = daughter->bagMembrIndex[i];
    for (unsigned int e = trainingLists.start[c]; e < trainingLists.start[c + 1]; e++)
      if (const unsigned int slot = s.slotOfDonorRow[trainingLists.row[e]]) gaps[slot]++;
  }
}
}  // namespace

void imputeNode(char dataType, char summaryPass, bool selector, unsigned int tree, Node *node,
                const unsigned int *bagMembrIndex, unsigned int bagMembrSize, const unsigned int *membrIndex,
                unsigned int membrSize) {
  imputeListed(dataType, summaryPass, selector, tree, node, bagMembrIndex, bagMembrSize, membrIndex, membrSize,
               false);
}

void imputeNodeDeferring(unsigned int tree, Node *node) {
  imputeListed(1, 0, true, tree, node, node->bagMembrIndex, node->bagMembrSize, node->nodeMembrIndex,
               node->nodeMembrSize, deferrable());
}

void imputeDeferredCovariate(unsigned int tree, const Node *node, unsigned int covariate) {
  NodeLists &s = *nodeListsScratch;
  if (s.deferredNode != node || s.deferredTree != tree || covariate == 0 || covariate > BV_RF_xSize) return;
  const unsigned int slot = s.slotOfDonorRow[BV_RF_ySize + covariate];
  if (slot != 0 && s.deferred[slot]) writeDeferred(s, slot, tree, node->bagMembrIndex, node->bagMembrSize);
}

// A daughter whose in-bag members all miss a variable draws nothing for it
// and keeps the values its parent drew; a terminal node's summary replaces
// every value it drew, and otherwise its values are the tree's last.
void imputeDeferredBeforeSplit(unsigned int tree, const Node *node) {
  NodeLists &s = *nodeListsScratch;
  if (s.deferredNode != node || s.deferredTree != tree) return;
  bool pending = false;
  for (unsigned int slot = 1; slot <= s.slots && !pending; slot++) pending = s.deferred[slot];
  if (!pending) return;
  s.sampleBeforeSplit.assign(node->bagMembrIndex, node->bagMembrIndex + node->bagMembrSize + 1);
}

void imputeDeferredRest(unsigned int tree, const Node *node) {
  NodeLists &s = *nodeListsScratch;
  if (s.deferredNode != node || s.deferredTree != tree) return;
  const bool split = node->left != nullptr && node->right != nullptr;
  const unsigned int *sample = node->bagMembrIndex;
  if (split) {
    bool pending = false;
    for (unsigned int slot = 1; slot <= s.slots && !pending; slot++) pending = s.deferred[slot];
    if (!pending) {
      forgetDeferred(s);
      return;
    }
    if (s.sampleBeforeSplit.size() != node->bagMembrSize + 1u)
      fatalInternal("Deferred imputation lost the node's sample order in tree:  %10d", tree);
    sample = s.sampleBeforeSplit.data();
  }
  // A daughter can miss a variable in all its in-bag members only if the
  // node has at least as many in-bag members missing it.
  bool emptyPossible = false;
  if (split) {
    const unsigned int smaller = std::min(node->left->bagMembrSize, node->right->bagMembrSize);
    for (unsigned int slot = 1; slot <= s.slots && !emptyPossible; slot++)
      emptyPossible = s.deferred[slot] && s.gaps[slot].size() >= smaller;
  }
  if (emptyPossible) {
    countDaughterGaps(s, node->left, s.leftGaps);
    countDaughterGaps(s, node->right, s.rightGaps);
  }
  for (unsigned int slot = 1; slot <= s.slots; slot++) {
    if (!s.deferred[slot]) continue;
    const bool needed = split ? emptyPossible && (s.leftGaps[slot] == node->left->bagMembrSize ||
                                                  s.rightGaps[slot] == node->right->bagMembrSize)
                              : !runImputeOut();
    if (needed) writeDeferred(s, slot, tree, sample, node->bagMembrSize);
  }
  forgetDeferred(s);
  s.sampleBeforeSplit.clear();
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
  if (mode == RF_GROW && pass > 1 && pass >= BV_RF_nImpute && !runRequest().imputeOnly) return;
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
