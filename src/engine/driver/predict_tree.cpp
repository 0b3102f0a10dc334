// One tree of a predict or restore run: rebuilt from its record with the
// cases dropped through it, or walked case by case (just in time).  The
// tree's terminals, memberships and out-of-bag flags stay for the
// ensembles, which add it with its round, as in a grow run.
#include "engine/auxiliary/auxiliary.h"
#include "engine/core/request.h"
#include "engine/data/impute.h"
#include "engine/driver/driver.h"

#include <R_ext/Arith.h>

#include <cmath>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/ensemble/partial_dependence.h"
#include "engine/estimate/terminal.h"
#include "engine/forest/forest_record.h"
#include "engine/core/forest_state.h"
#include "engine/grow/bootstrap.h"
#include "engine/grow/factor.h"
#include "engine/grow/grow_tree.h"
#include "engine/importance/importance_run.h"
#include "engine/importance/perturbed_walk.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/random.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {
bool membersFromRecords() { return runMembersRestore(); }
bool keepsOutOfBagFlags(char mode) { return mode != RF_PRED && (runEnsembleOob() || runPerf()); }

Terminal **nullTable(unsigned int size) {
  Terminal **table = static_cast<Terminal **>(new_vvector(1, size, 5));
  for (unsigned int k = 1; k <= size; ++k) table[k] = nullptr;
  return table;
}

// The tree's sample drawn again from its stored Chain seed: the same draw
// as at grow time, so the same in-bag and out-of-bag cases.
void redrawBootstrap(char mode, unsigned int tree, Node *root) {
  const unsigned int size = replicatedMemberCount();
  std::vector<unsigned int> sample(size + 1);
  if (!bootstrap(mode, tree, root, BV_RF_identityMembershipIndex, BV_RF_observationSize, sample.data(), size))
    fatalInternal("The sample of tree %10d cannot be drawn again.", tree);
  for (unsigned int k = 1; k <= size; ++k) BV_RF_bootMembershipIndex[tree][k] = sample[k];
}

// A test case whose value of the split variable is missing goes left in
// the share of the trees that the left daughter's training size gives,
// drawn from the tree's own stream so that the result does not depend on
// the threads.
bool goesLeftWhenMissing(unsigned int tree, double leftSize, double nodeSize) {
  const double u = ran1B(tree);
  return nodeSize > 0 && u <= leftSize / nodeSize;
}

struct Lists {
  unsigned int *index;
  unsigned int size;
};

// Generic: training members (unless read from the records) partitioned
// down the rebuilt tree, left first, so that terminals are completed in the
// order in which they were at grow time and the record iterators meet the
// member lists in their written order.
void dropTraining(char mode, unsigned int tree, Node *node, Lists all, Lists bag, unsigned int *rmbrIterator,
                  unsigned int *ambrIterator) {
  // On complete data the draws reach every node as they did when the tree
  // grew, so a leaf the record says was drawn into cannot be left empty
  // unless the data or the record were changed.
  if (!membersFromRecords() && BV_RF_mRecordSize == 0 && node->left == nullptr && bag.size == 0 &&
      node->bagMembrSize > 0 && !runRequest().emptyNodeOk)
    fatalParameter("The fit is damaged: its trees were not grown on the training data it holds "
                   "(tree %u, leaf %u: %u draws recorded, none reach it).",
                   tree, node->nodeID, node->bagMembrSize);
  if (node->left == nullptr) {
    unsigned int bagSize = bag.size, allSize = all.size;
    if (membersFromRecords()) {
      bagSize = static_cast<unsigned int>(BV_RF_TN_RCNT_ptr[tree][node->nodeID]);
      allSize = static_cast<unsigned int>(BV_RF_TN_ACNT_ptr[tree][node->nodeID]);
    }
    BV_RF_leafLinkedObjTail[tree] = makeAndSpliceLeafLinkedObj(BV_RF_leafLinkedObjTail[tree], node, bagSize, allSize);
    updateTerminalNodeOutcomes(mode, tree, node->partner, bag.index, bagSize, all.index, allSize, rmbrIterator,
                               ambrIterator);
    return;
  }
  if (membersFromRecords()) {
    dropTraining(mode, tree, node->left, all, bag, rmbrIterator, ambrIterator);
    dropTraining(mode, tree, node->right, all, bag, rmbrIterator, ambrIterator);
    return;
  }
  double **x = BV_RF_observation[tree];
  auto split = [&](Lists from, std::vector<unsigned int> &left, std::vector<unsigned int> &right) {
    left.assign(1, 0);
    right.assign(1, 0);
    for (unsigned int k = 1; k <= from.size; ++k)
      (getDaughterPolarity(tree, node->splitInfo, from.index[k], x) == 1 ? left : right).push_back(from.index[k]);
  };
  std::vector<unsigned int> allLeft, allRight, bagLeft, bagRight;
  split(all, allLeft, allRight);
  split(bag, bagLeft, bagRight);
  dropTraining(mode, tree, node->left, {allLeft.data(), (unsigned int)allLeft.size() - 1},
               {bagLeft.data(), (unsigned int)bagLeft.size() - 1}, rmbrIterator, ambrIterator);
  dropTraining(mode, tree, node->right, {allRight.data(), (unsigned int)allRight.size() - 1},
               {bagRight.data(), (unsigned int)bagRight.size() - 1}, rmbrIterator, ambrIterator);
}

Terminal *walkRebuilt(unsigned int tree, Node *node, double **x, unsigned int i,
                      const TreePerturbation *perturbation = nullptr) {
  while (node->left != nullptr) {
    const SplitInfo *info = node->splitInfo;
    const double value = x[info->randomVar[1]][i];
    const unsigned long long line = BV_RF_forestReader->offset(tree) + node->recordIndex - 1;
    bool left;
    if (ISNAN(value))
      left = goesLeftWhenMissing(tree, node->left->bagMembrSize, node->bagMembrSize);
    else
      left = recordPolarity(tree, line, value) == 1;
    // The record's training sizes, as in the walk of the records, so that
    // both ways of walking perturb alike.
    if (perturbation != nullptr && perturbation->decides(info->randomVar[1]))
      left = perturbation->goesLeft(left, BV_RF_forestIn.nodeSZ[line + 1], BV_RF_forestIn.nodeSZ[line]);
    node = left ? node->left : node->right;
  }
  return node->partner;
}

void recordNodeMembership(char mode, unsigned int tree) {
  if (!runRequest().membership || BV_RF_MEMB_ID_ptr == nullptr) return;
  const bool predict = mode == RF_PRED;
  const unsigned int g = predict ? BV_RF_fobservationSize : BV_RF_observationSize;
  Terminal **membership = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
  for (unsigned int i = 1; i <= g; ++i)
    if (membership[i] != nullptr) BV_RF_MEMB_ID_ptr[tree][i] = static_cast<int>(membership[i]->nodeID);
}

// Per-tree storage shared by both ways; the out-of-bag flags outlive the
// rest for the ensembles.
void stackTreeStorage(char mode, unsigned int tree) {
  stackAuxiliary(mode, tree);
  BV_RF_tTermMembership[tree] = nullTable(BV_RF_observationSize);
  if (mode == RF_PRED) BV_RF_ftTermMembership[tree] = nullTable(BV_RF_fobservationSize);
  BV_RF_leafLinkedObjHead[tree] = BV_RF_leafLinkedObjTail[tree] = makeLeafLinkedObj();
}

void unstackTreeStorage(char mode, unsigned int tree) {
  char *outOfBag = nullptr;
  if (keepsOutOfBagFlags(mode)) {
    outOfBag = BV_RF_oobMembershipFlag[tree];
    BV_RF_oobMembershipFlag[tree] = nullptr;
  }
  unstackAuxiliary(mode, tree);
  BV_RF_oobMembershipFlag[tree] = outOfBag;
}

// JIT: the terminal of line b, completed from the value records when
// first reached.
Terminal *terminalOfLine(char mode, unsigned int tree, unsigned long long b) {
  const unsigned int l = static_cast<unsigned int>(BV_RF_forestIn.nodeID[b]);
  Terminal *&slot = BV_RF_tTermList[tree][l];
  if (slot != nullptr) return slot;
  LeafLinkedObj *link = makeLeafLinkedObj();
  Terminal *term = makeTerminal();
  term->nodeID = l;
  link->termPtr = term;
  link->nodeID = l;
  link->bagMembrSize = static_cast<unsigned int>(BV_RF_TN_RCNT_ptr[tree][l]);
  link->nodeMembrSize = static_cast<unsigned int>(BV_RF_TN_ACNT_ptr[tree][l]);
  BV_RF_leafLinkedObjTail[tree]->fwdLink = link;
  link->bakLink = BV_RF_leafLinkedObjTail[tree];
  BV_RF_leafLinkedObjTail[tree] = link;
  slot = term;
  unsigned int unused = 0;
  updateTerminalNodeOutcomes(mode, tree, term, nullptr, link->bagMembrSize, nullptr, link->nodeMembrSize, &unused,
                             &unused);
  return term;
}

// A stored tree laid out for walking: one 16-byte line per node, so that a
// step reads one cache line instead of one from each record column.  A
// split line holds its covariate (negative for a factor split, whose words
// then start at `words` within the record's words) and its right
// daughter's position; the left daughter is the next line.  A leaf holds
// covariate 1 with an NA split point and its own position as right
// daughter: a case that reaches it stays there whatever its value, which
// lets several cases walk in step without asking at each step whether
// each has arrived.
struct WalkLine {
  union {
    double point;
    unsigned long long words;
  };
  int var;
  unsigned int right;
};

thread_local ThreadScratch<std::vector<WalkLine>> walkScratch;

void layOutTree(unsigned int tree, std::vector<WalkLine> &lines) {
  const ForestRecordIn &in = BV_RF_forestIn;
  const unsigned long long first = BV_RF_forestReader->offset(tree);
  const unsigned int count = BV_RF_forestReader->nodeCount(tree);
  lines.resize(count);
  for (unsigned int k = 0; k < count; ++k) {
    const unsigned long long b = first + k;
    WalkLine &line = lines[k];
    if (in.parmID[b] == 0) {
      line.point = NA_REAL;
      line.var = 1;
      line.right = k;
    } else if (in.mwcpSZ[b] > 0) {
      line.words = BV_RF_forestReader->wordOffset(tree) + static_cast<unsigned long long>(in.fsrecID[b]) - 1;
      line.var = -in.parmID[b];
      line.right = static_cast<unsigned int>(in.brnodeID[b]) - 1;
    } else {
      line.point = in.contPT[b];
      line.var = in.parmID[b];
      line.right = static_cast<unsigned int>(in.brnodeID[b]) - 1;
    }
  }
}

// The next position of a case at split line k: the test of recordPolarity
// (a missing value goes right).
inline unsigned int stepFrom(const WalkLine &line, unsigned int k, double *const *x, unsigned int i) {
  const double value = x[line.var < 0 ? -line.var : line.var][i];
  bool left;
  if (line.var > 0) {
    left = line.point - value >= 0;
  } else {
    const unsigned int *words = reinterpret_cast<const unsigned int *>(BV_RF_forestIn.words + line.words) - 1;
    left = !std::isnan(value) &&
           splitOnFactor(static_cast<unsigned int>(value), const_cast<unsigned int *>(words)) == 1;
  }
  return left ? k + 1 : line.right;
}

// Leaf positions of cases[0 .. count - 1].  Each step of a walk waits on
// the one before; walking a group of cases in step overlaps their waits,
// and a case that arrives gives its place in the group to the next case.
// No random draw is made here, so the order of the steps is free.
void walkInStep(const std::vector<WalkLine> &lines, double *const *x, const unsigned int *cases, unsigned int count,
                unsigned int *leaf) {
  constexpr unsigned int kGroup = 8;
  const WalkLine *table = lines.data();
  unsigned int at[kGroup] = {}, slot[kGroup] = {};
  unsigned int nextCase = 0;
  if (count >= kGroup) {
    for (unsigned int g = 0; g < kGroup; ++g) slot[g] = nextCase++;
    while (nextCase < count) {
      for (unsigned int g = 0; g < kGroup; ++g) {
        const WalkLine &line = table[at[g]];
        if (line.right == at[g]) {
          leaf[slot[g]] = at[g];
          if (nextCase < count) slot[g] = nextCase++;
          at[g] = 0;
          continue;
        }
        if (line.var > 0) {
          // Chosen by masking rather than by a branch, which would be
          // mispredicted at every other step.
          const unsigned int left = 0u - static_cast<unsigned int>(line.point - x[line.var][cases[slot[g]]] >= 0);
          at[g] = line.right ^ ((line.right ^ (at[g] + 1)) & left);
        } else {
          at[g] = stepFrom(line, at[g], x, cases[slot[g]]);
        }
      }
    }
  }
  // The cases still in the group (each from where it stands, which is the
  // root for a case just taken in) and, with fewer cases than the group,
  // all of them.
  auto finish = [&](unsigned int c, unsigned int k) {
    for (;;) {
      const unsigned int next = table[k].right == k ? k : stepFrom(table[k], k, x, cases[c]);
      if (next == k) break;
      k = next;
    }
    leaf[c] = k;
  };
  if (count >= kGroup) {
    for (unsigned int g = 0; g < kGroup; ++g) finish(slot[g], at[g]);
  } else {
    for (unsigned int c = 0; c < count; ++c) finish(c, 0);
  }
}

// Leaf positions of the test cases 1 .. count in order, one case after the
// other: a case with a missing split value draws its daughter from the
// tree's stream, in the order of the cases and of their steps.
void walkWithMissingRule(unsigned int tree, const std::vector<WalkLine> &lines, double *const *x, unsigned int count,
                         unsigned int *leaf) {
  const int *nodeSZ = BV_RF_forestIn.nodeSZ + BV_RF_forestReader->offset(tree);
  for (unsigned int i = 1; i <= count; ++i) {
    unsigned int k = 0;
    for (;;) {
      const WalkLine &line = lines[k];
      if (line.right == k) break;
      const unsigned int v = static_cast<unsigned int>(line.var < 0 ? -line.var : line.var);
      if (std::isnan(x[v][i]))
        k = goesLeftWhenMissing(tree, nodeSZ[k + 1], nodeSZ[k]) ? k + 1 : line.right;
      else
        k = stepFrom(line, k, x, i);
    }
    leaf[i - 1] = k;
  }
}

Terminal *walkRecord(char mode, unsigned int tree, double **x, unsigned int i, bool missingRule,
                     const TreePerturbation &perturbation) {
  const ForestRecordIn &in = BV_RF_forestIn;
  const unsigned long long first = BV_RF_forestReader->offset(tree);
  unsigned long long b = first;
  while (in.parmID[b] != 0) {
    const double value = x[in.parmID[b]][i];
    bool left;
    if (ISNAN(value) && missingRule)
      left = goesLeftWhenMissing(tree, in.nodeSZ[b + 1], in.nodeSZ[b]);
    else
      left = recordPolarity(tree, b, value) == 1;
    if (perturbation.decides(in.parmID[b])) left = perturbation.goesLeft(left, in.nodeSZ[b + 1], in.nodeSZ[b]);
    b = left ? b + 1 : first + static_cast<unsigned long long>(in.brnodeID[b]) - 1;
  }
  return terminalOfLine(mode, tree, b);
}

// Leaf positions (within the tree) of cases, walked on the tree's layout
// (no importance): test cases with missing values follow the missing-value
// rule, which walks them one after another in order, as its draws require.
void walkCases(char mode, unsigned int tree, double *const *x, const std::vector<unsigned int> &cases,
               std::vector<unsigned int> &leaf) {
  std::vector<WalkLine> &lines = walkScratch.get();
  layOutTree(tree, lines);
  const unsigned int count = static_cast<unsigned int>(cases.size());
  leaf.resize(count);
  if (mode == RF_PRED && BV_RF_fmPredictorFlag)
    walkWithMissingRule(tree, lines, x, count, leaf.data());
  else
    walkInStep(lines, x, cases.data(), count, leaf.data());
}

std::vector<unsigned int> allTestCases() {
  std::vector<unsigned int> cases(BV_RF_fobservationSize);
  for (unsigned int i = 1; i <= BV_RF_fobservationSize; ++i) cases[i - 1] = i;
  return cases;
}

// The JIT walk without importance: each leaf completed from the value
// records when a case first reaches it, cases taken in order.  Restore
// walks the training cases it needs (the out-of-bag ones only, when only
// their ensemble is kept) without the missing-value rule.
void walkLaidOut(char mode, unsigned int tree) {
  const bool predict = mode == RF_PRED;
  std::vector<unsigned int> cases;
  double **x;
  if (predict) {
    x = BV_RF_fobservation[tree];
    cases = allTestCases();
  } else {
    Node *root = makeNode(0);
    redrawBootstrap(mode, tree, root);
    freeNode(root);
    x = BV_RF_observation[tree];
    const bool outOfBagOnly = !runEnsembleAll() && runEnsembleOob();
    cases.reserve(BV_RF_observationSize);
    for (unsigned int i = 1; i <= BV_RF_observationSize; ++i)
      if (!outOfBagOnly || BV_RF_oobMembershipFlag[tree][i]) cases.push_back(i);
  }
  std::vector<unsigned int> leaf;
  walkCases(mode, tree, x, cases, leaf);
  const unsigned long long first = BV_RF_forestReader->offset(tree);
  Terminal **membership = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
  for (size_t c = 0; c < cases.size(); ++c) membership[cases[c]] = terminalOfLine(mode, tree, first + leaf[c]);
}

// The cases whose perturbed walks importance scores: every test case, or
// the tree's out-of-bag cases.
std::vector<unsigned int> scoredCases(char mode, unsigned int tree) {
  if (mode == RF_PRED) return allTestCases();
  std::vector<unsigned int> cases;
  for (unsigned int i = 1; i <= BV_RF_observationSize; ++i)
    if (BV_RF_oobMembershipFlag[tree][i]) cases.push_back(i);
  return cases;
}

// Each case's node in the tree pruned to BV_RF_ptnCount pseudo-terminal
// nodes: the test cases in predict mode, the training cases otherwise.
void updatePruning(char mode, unsigned int tree) {
  const bool predict = mode == RF_PRED;
  const unsigned int g = predict ? BV_RF_fobservationSize : BV_RF_observationSize;
  Terminal **membership = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
  std::vector<Node *> nodes(g + 1, nullptr);
  for (unsigned int i = 1; i <= g; ++i) nodes[i] = membership[i] != nullptr ? membership[i]->partner : nullptr;
  BV_RF_pNodeMembership[tree] = nodes.data();
  BV_RF_pLeafCount[tree] = pruneTree(g, tree, BV_RF_ptnCount);
  BV_RF_pNodeMembership[tree] = nullptr;
  for (unsigned int i = 1; i <= g && BV_RF_PRUN_ID_ptr != nullptr; ++i)
    if (nodes[i] != nullptr) BV_RF_PRUN_ID_ptr[tree][i] = static_cast<int>(nodes[i]->nodeID);
}
}  // namespace

void acquireTreeRestore(char mode, unsigned int /*pass*/, unsigned int tree) {
  if (BV_RF_tLeafCount[tree] == 0) return;
  const unsigned int n = BV_RF_observationSize;
  Node *root = restoreTree(tree);
  BV_RF_root[tree] = root;
  stackTreeStorage(mode, tree);
  for (unsigned int i = 1; i <= n; ++i) BV_RF_nodeMembership[tree][i] = root;
  // Incomplete data are imputed on the way down, in copies of their columns.
  const bool imputing = restoreImputes(mode);
  if (imputing) stackShadow(mode, 1, tree);
  const bool drawn = mode == RF_REST || !membersFromRecords() || imputing;
  if (drawn) redrawBootstrap(mode, tree, root);
  if (imputing) {
    if (mode == RF_REST) recordBootFlags(tree);
    restoreNodeMembershipImputing(mode, tree, root, BV_RF_bootMembershipIndex[tree], replicatedMemberCount());
  } else {
    unsigned int rmbrIterator = 0, ambrIterator = 0;
    dropTraining(mode, tree, root, {BV_RF_identityMembershipIndex, n},
                 {BV_RF_bootMembershipIndex[tree], drawn ? replicatedMemberCount() : 0}, &rmbrIterator,
                 &ambrIterator);
  }
  // Every leaf has its terminal once the training cases are dropped.
  buildTerminalTable(tree);
  if (mode == RF_PRED && !imputing) {
    // The test cases walk the record's layout rather than the rebuilt
    // nodes, whose leaves they reach by nodeID.
    const std::vector<unsigned int> cases = allTestCases();
    std::vector<unsigned int> leaf;
    walkCases(mode, tree, BV_RF_fobservation[tree], cases, leaf);
    const int *nodeID = BV_RF_forestIn.nodeID + BV_RF_forestReader->offset(tree);
    for (size_t c = 0; c < cases.size(); ++c)
      BV_RF_ftTermMembership[tree][cases[c]] = BV_RF_tTermList[tree][nodeID[leaf[c]]];
  }
  if (BV_RF_importance != nullptr) {
    const bool predict = mode == RF_PRED;
    const LeafPaths paths(root, BV_RF_tLeafCount[tree]);
    BV_RF_importance->perturbTree(
        tree, predict ? BV_RF_fobservation[tree] : BV_RF_observation[tree], predict ? BV_RF_fobservationSize : n,
        scoredCases(mode, tree),
        [&](unsigned int i, double **x, const TreePerturbation &perturbation) {
          return walkRebuilt(tree, root, x, i, &perturbation);
        },
        predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree], &paths);
  }
  if (BV_RF_partial != nullptr) {
    const bool outOfBagOnly = runEnsembleOob();
    BV_RF_partial->walkTree(tree, root, BV_RF_observation[tree], outOfBagOnly ? BV_RF_oobMembershipFlag[tree] : nullptr);
  }
  recordNodeMembership(mode, tree);
  if (BV_RF_auxiliary != nullptr) BV_RF_auxiliary->captureTree(tree, root);
  if (runPrune()) updatePruning(mode, tree);
  if (imputing) unstackShadow(mode, tree);
  unstackTreeStorage(mode, tree);
  freeTree(tree, root);
  BV_RF_root[tree] = nullptr;
}

void acquireTreeJIT(char mode, unsigned int /*pass*/, unsigned int tree) {
  const unsigned int L = BV_RF_tLeafCount[tree];
  if (L == 0) return;
  stackTreeStorage(mode, tree);
  BV_RF_tTermList[tree] = nullTable(L);
  walkLaidOut(mode, tree);
  if (BV_RF_importance != nullptr) {
    const bool predict = mode == RF_PRED;
    BV_RF_importance->perturbTree(tree, predict ? BV_RF_fobservation[tree] : BV_RF_observation[tree],
                                  predict ? BV_RF_fobservationSize : BV_RF_observationSize, scoredCases(mode, tree),
                                  [&](unsigned int i, double **x, const TreePerturbation &perturbation) {
                                    return walkRecord(mode, tree, x, i, predict, perturbation);
                                  });
  }
  recordNodeMembership(mode, tree);
  unstackTreeStorage(mode, tree);
}
