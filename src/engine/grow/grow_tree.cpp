/*
 * Grows one tree depth first. At the root it draws the in-bag sample and strikes covariates ruled
 * out for the tree. At each node it searches for the best split, turns it into a SplitInfo, forks
 * the node and partitions the member and in-bag lists in place, so each daughter holds a slice of
 * its parent's arrays; it then grows the left subtree before the right. A node with no split
 * becomes terminal: it joins the tree's leaf list and, on the last pass, records membership,
 * members and outcomes. Per-thread scratch holds each case's side and the right-going cases of the
 * current partition.
 */
#include "engine/grow/grow_tree.h"

#include "engine/data/impute.h"

#include <Rinternals.h>

#include <algorithm>
#include <vector>

#include "engine/core/request.h"
#include "engine/estimate/terminal.h"
#include "engine/grow/bootstrap.h"
#include "engine/grow/factor.h"
#include "engine/grow/grow_state.h"
#include "engine/grow/split_point.h"
#include "engine/grow/split_ranks.h"
#include "engine/grow/split_search.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/prefetch.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

// The daughter each case of the node being forked goes to, by case.
thread_local ThreadScratch<std::vector<char>> caseSideScratch;

// Only lists with a positive Alloc are owned and freed. Daughter slices from setDaughterLists
// carry Alloc 0, so for them this only clears the pointers; the arrays belong to an ancestor.
void releaseMembers(Node *node) {
  if (node->nodeMembrIndex != nullptr && node->nodeMembrAlloc > 0)
    free_uivector(node->nodeMembrIndex, 1, node->nodeMembrAlloc);
  node->nodeMembrIndex = nullptr;
  node->nodeMembrAlloc = 0;
  node->nodeMembrSize = 0;
  if (node->bagMembrIndex != nullptr && node->bagMembrAlloc > 0)
    free_uivector(node->bagMembrIndex, 1, node->bagMembrAlloc);
  node->bagMembrIndex = nullptr;
  node->bagMembrAlloc = 0;
  // bagMembrSize stays: the forest record reports it as the node's size.
}

// With memberCountsOnly only the counts are kept: 5 members of which 3 are in bag give 3 and 2.
// Otherwise both lists are sized for all n members and each member goes to one of them, in node
// order. With n 0 no storage is made.
void saveTerminalMembers(unsigned int tree, Node *node, Terminal *term) {
  unsigned int n = node->nodeMembrSize;
  term->oobMembrCount = 0;
  term->ibgMembrCount = 0;
  if (runRequest().memberCountsOnly) {
    const char *inBag = BV_RF_bootMembershipFlag[tree];
    for (unsigned int i = 1; i <= n; ++i) term->ibgMembrCount += inBag[node->nodeMembrIndex[i]] != 0;
    term->oobMembrCount = n - term->ibgMembrCount;
    return;
  }
  term->oobMembrAlloc = n;
  term->ibgMembrAlloc = n;
  if (n == 0) return;
  term->oobMembrIndex = uivector(1, n);
  term->ibgMembrIndex = uivector(1, n);
  const char *inBag = BV_RF_bootMembershipFlag[tree];
  for (unsigned int i = 1; i <= n; ++i) {
    unsigned int c = node->nodeMembrIndex[i];
    if (inBag[c])
      term->ibgMembrIndex[++term->ibgMembrCount] = c;
    else
      term->oobMembrIndex[++term->oobMembrCount] = c;
  }
}

// Clears the split state and links the node at the tail of the tree's leaf list. Imputation runs
// on every pass when requested. Only the final pass (pass equal to BV_RF_nImpute) writes
// membership IDs, saved members, terminal outcomes and the split path; earlier passes only point
// each member at this terminal in BV_RF_tTermMembership.
void makeTerminalNode(char pass, unsigned int tree, Node *node, unsigned int *rmbrIterator,
                      unsigned int *ambrIterator) {
  node->splitFlag = 0;
  releaseNodePermissible(node);
  node->splitInfo = nullptr;
  BV_RF_leafLinkedObjTail[tree] =
      makeAndSpliceLeafLinkedObj(BV_RF_leafLinkedObjTail[tree], node, node->bagMembrSize, node->nodeMembrSize);
  node->pseudoTerminal = 1;
  Terminal *term = node->partner;
  if (runImputeOut() && BV_RF_mRecordSize > 0)
    imputeNodeAndSummarize(static_cast<unsigned int>(pass), RF_GROW, tree, node, node->bagMembrIndex,
                           node->bagMembrSize, node->nodeMembrIndex, node->nodeMembrSize);
  if (static_cast<unsigned int>(pass) == BV_RF_nImpute) {
    if (runRequest().membership && BV_RF_MEMB_ID_ptr != nullptr)
      for (unsigned int i = 1; i <= node->nodeMembrSize; ++i)
        BV_RF_MEMB_ID_ptr[tree][node->nodeMembrIndex[i]] = static_cast<int>(node->nodeID);
    if (runRequest().membersSave) saveTerminalMembers(tree, node, term);
    updateTerminalNodeOutcomes(RF_GROW, tree, term, node->bagMembrIndex, node->bagMembrSize, node->nodeMembrIndex,
                               node->nodeMembrSize, rmbrIterator, ambrIterator);
    if (runSplitDepth()) getSplitPath(tree, node);
  } else {
    for (unsigned int i = 1; i <= node->nodeMembrSize; ++i)
      BV_RF_tTermMembership[tree][node->nodeMembrIndex[i]] = term;
  }
}

// Moves the indicator from max to the record and nulls it in max, so releaseSplitInfoMax does not
// free what the record now owns. A factor split copies its bestWordCount words. A numeric split
// stores splitPointBetween of the best value and the next value above it, looking that value up
// from the node when the search left it NaN, and keeps both ranks when the search ranked them.
SplitInfo *splitInfoFromMax(unsigned int tree, const Node *node, SplitInfoMax *max) {
  SplitInfo *info = makeSplitInfo(0);
  if (max->indicator != nullptr) {
    info->indicator = max->indicator;
    info->size = max->indicatorSize;
    max->indicator = nullptr;
    max->indicatorSize = 0;
  }
  info->randomVar[1] = static_cast<int>(max->bestCovariate);
  info->mwcpSizeAbs[1] = max->bestWordCount;
  if (max->bestWordCount > 0) {
    unsigned int *words = uivector(1, max->bestWordCount);
    for (unsigned int k = 1; k <= max->bestWordCount; ++k) words[k] = max->bestWords[k];
    info->randomPts[1] = words;
  } else {
    double next = max->bestSplitNext;
    if (ISNAN(next)) next = nextValueAbove(tree, node, max->bestCovariate, max->bestSplitPoint);
    double *point = splitInfoPointStorage(info);
    point[1] = splitPointBetween(max->bestSplitPoint, next);
    info->randomPts[1] = point;
    if (max->bestSplitRank != kUnranked) {
      info->pointRank = max->bestSplitRank;
      info->nextRank = max->bestNextRank;
    }
  }
  return info;
}

// The cases of a list that go left, moved to its front in their order, and
// the others after them in theirs; returns the number that go left.  The
// store goes to both places and only the count of the side taken moves, so
// the loop has no branch on the side.
// `ahead(c)` names what goesLeft will read for case c, asked for some
// cases before it is needed.
template <class GoesLeft, class Ahead>
unsigned int stablePartition(unsigned int *list, unsigned int size, std::vector<unsigned int> &spill,
                             GoesLeft goesLeft, Ahead ahead) {
  // spill is used from index 0 and can hold all size cases should every one go right.
  if (spill.size() < static_cast<size_t>(size) + 1) spill.resize(static_cast<size_t>(size) + 1);
  unsigned int *right = spill.data();
  unsigned int left = 0, rightCount = 0;
  // The write position left + 1 is never past i, and c is read before the store, so writing in
  // place never overwrites an unread case. For a, b, c, d with b and d going left, the front
  // becomes b, d and spill holds a, c; after the copy the list is b, d, a, c and 2 is returned.
  for (unsigned int i = 1; i <= size; ++i) {
    prefetch::readAhead(i, size, [list, ahead](unsigned int k) { return ahead(list[k]); });
    const unsigned int c = list[i];
    const bool l = goesLeft(c);
    list[left + 1] = c;
    right[rightCount] = c;
    left += l;
    rightCount += !l;
  }
  std::copy(right, right + rightCount, list + left + 1);
  return left;
}

// Daughters point into the parent's partitioned array with Alloc 0, so they never free it: the
// left slice starts at list and the right at list + leftCount.
void setDaughterLists(Node *left, Node *right, unsigned int *list, unsigned int size, unsigned int leftCount,
                      bool bag) {
  auto share = [bag](Node *daughter, unsigned int *start, unsigned int count) {
    (bag ? daughter->bagMembrIndex : daughter->nodeMembrIndex) = start;
    (bag ? daughter->bagMembrSize : daughter->nodeMembrSize) = count;
    (bag ? daughter->bagMembrAlloc : daughter->nodeMembrAlloc) = 0;
  };
  share(left, list, leftCount);
  share(right, list + leftCount, size - leftCount);
}

// The right-going cases of the partition in progress; one node is split at
// a time on a thread.
thread_local ThreadScratch<std::vector<unsigned int>> partitionScratch;

}  // namespace

// Returns the root's bootstrap result; the recursive calls' results are not used. Only a root call
// allocates the sample, and it frees it before returning, so every in-bag slice in the subtree is
// valid only during that call.
char growTreeRecursive(char pass, char rootFlag, char imputedPassFlag, unsigned int tree, Node *node,
                       unsigned int *rmbrIterator, unsigned int *ambrIterator) {
  char result = 1;
  unsigned int *sample = nullptr;
  unsigned int sampleSize = 0;
  if (rootFlag) {
    unsigned int bootMode = runRequest().bootMode;
    // In root-size and no-bootstrap modes the sample is as large as the root's membership;
    // otherwise it takes the forest's bootstrap size.
    sampleSize = (bootMode == BOOT_MODE_ROOT_SIZE || bootMode == BOOT_MODE_NONE) ? node->nodeMembrSize
                                                                                 : BV_RF_bootstrapSize;
    // At least one slot is allocated, so an empty sample still has a valid 1..1 range to free.
    sample = uivector(1, sampleSize > 0 ? sampleSize : 1);
    result = bootstrap(RF_GROW, tree, node, node->nodeMembrIndex, node->nodeMembrSize, sample, sampleSize);
    // A false result means the root is unusable: the sample is freed and nothing is grown.
    if (!result) {
      free_uivector(sample, 1, sampleSize > 0 ? sampleSize : 1);
      return 0;
    }
    node->bagMembrIndex = sample;
    node->bagMembrSize = sampleSize;
    node->bagMembrAlloc = 0;  // the sample belongs to this call
    // Covariates flagged in this tree's vtry row are struck at the root in vtry modes 0 and 2.
    // With missing data, variables whose sign is -1 are struck too, and the permissible index is
    // then rebuilt from the flags.
    if (BV_RF_vtry != 0 && (BV_RF_vtryMode == 0 || BV_RF_vtryMode == 2))
      for (unsigned int i = 1; i <= node->xSize; ++i)
        if (BV_RF_vtryArray[tree][i] != 0) node->permissibleFlag[i] = 0;
    if (BV_RF_mRecordSize > 0)
      for (unsigned int p = 1; p <= node->mpIndexSize; ++p)
        if (BV_RF_mpIndex[p] > 0 && node->mpSign[p] == -1) node->permissibleFlag[BV_RF_mpIndex[p]] = 0;
    rebuildPermissibleIndex(node);
    node->permissibleStruckFlag = 0;
    // The leaf count starts at 1 for the root. Each fork adds one and gives the new number to the
    // right daughter.
    BV_RF_tLeafCount[tree] = 1;
  } else if (node->parent != nullptr && node->mpSign == nullptr) {
    node->mpSign = node->parent->mpSign;
    node->mpIndexSize = 0;
  }
  // On the first pass every node fills its members' missing entries before
  // its split is searched; later passes grow on the previous pass's values.
  const bool imputing = BV_RF_mRecordSize > 0 && !imputedPassFlag;
  if (imputing) {
    imputeNodeDeferring(tree, node);
    refreshTreeTimeIndex(tree, node->nodeMembrIndex, node->nodeMembrSize);
  }

  SplitInfoMax max;
  initSplitInfoMax(&max, 0);
  char found = getBestSplit(tree, node, BV_RF_splitRule, &max, imputedPassFlag);
  // The split record is taken from max before max is released. Deferred imputation is finished in
  // two steps, one before and one after the fork. The daughters are grown before their slices are
  // cleared, since releaseMembers drops their pointers.
  if (found) {
    SplitInfo *info = splitInfoFromMax(tree, node, &max);
    releaseSplitInfoMax(&max);
    if (imputing) imputeDeferredBeforeSplit(tree, node);
    if (!forkAndUpdate(tree, node, node->bagMembrIndex, node->bagMembrSize, node->nodeMembrIndex,
                       node->nodeMembrSize, info, &BV_RF_tLeafCount[tree]))
      fatalInternal("forkAndUpdate(%10d) failed.", tree);
    if (imputing) imputeDeferredRest(tree, node);
    // Node IDs follow from this order. Root 1 splits into 1 and 2; the left node 1 then splits
    // into 1 and 3 before the right subtree numbers its own leaves.
    growTreeRecursive(pass, 0, imputedPassFlag, tree, node->left, rmbrIterator, ambrIterator);
    growTreeRecursive(pass, 0, imputedPassFlag, tree, node->right, rmbrIterator, ambrIterator);
    unstackNodeLMPIndex(node);
    releaseMembers(node->left);
    releaseMembers(node->right);
  } else {
    releaseSplitInfoMax(&max);
    if (imputing) imputeDeferredRest(tree, node);
    makeTerminalNode(pass, tree, node, rmbrIterator, ambrIterator);
  }

  // Only the root owns the sample, and bagMembrIndex is cleared so the root keeps no pointer to
  // the freed array.
  if (rootFlag) {
    free_uivector(sample, 1, sampleSize > 0 ? sampleSize : 1);
    node->bagMembrIndex = nullptr;
  }
  return result;
}

// Refuses, with a warning and 0, a null parent, a parent that already has daughters, or one not
// flagged to split. Each daughter copies the parent's permissible flags; the index is rebuilt from
// them when the parent struck covariates and copied otherwise. The parent's permissible storage is
// then released and its split flag cleared.
char forkNode(Node *parent, SplitInfo *splitInfo) {
  const char *problem = nullptr;
  if (parent == nullptr)
    problem = "\nTARNIX:  The parent node is NULL.";
  else if (parent->left != nullptr || parent->right != nullptr)
    problem = "\nTARNIX:  The daughter nodes are NON-NULL.";
  else if (!parent->splitFlag)
    problem = "\nTARNIX:  The split flag is FALSE.";
  if (problem != nullptr) {
    printR("\nTARNIX:  *** WARNING *** ");
    printR("\nTARNIX:  Inconsistent call to forkNode().  ");
    printR("%s", problem);
    return 0;
  }
  Node *left = makeNode(parent->xSize);
  Node *right = makeNode(parent->xSize);
  parent->splitInfo = splitInfo;
  setParent(left, parent);
  setParent(right, parent);
  setLeftDaughter(left, parent);
  setRightDaughter(right, parent);
  for (Node *daughter : {left, right}) {
    for (unsigned int i = 1; i <= parent->xSize; ++i) daughter->permissibleFlag[i] = parent->permissibleFlag[i];
    if (parent->permissibleStruckFlag) {
      rebuildPermissibleIndex(daughter);
    } else {
      for (unsigned int i = 1; i <= parent->permissibleIndexSize; ++i)
        daughter->permissibleIndex[i] = parent->permissibleIndex[i];
      daughter->permissibleIndexSize = parent->permissibleIndexSize;
    }
    daughter->permissibleStruckFlag = 0;
  }
  releaseNodePermissible(parent);
  parent->splitFlag = 0;
  return 1;
}

// The left daughter keeps the parent's ID and the right takes the incremented leaf count, so the
// leaves are numbered 1..leafCount. The first partition, over the node members, records each
// case's side, which the in-bag partition then reads.
char forkAndUpdateGeneric(unsigned int tree, Node *parent, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                          unsigned int *nodeMembrIndex, unsigned int nodeMembrSize, SplitInfo *splitInfo,
                          unsigned int *leafCount) {
  if (!forkNode(parent, splitInfo)) {
    fatalInternal("forkNode() failed.");
  }
  ++(*leafCount);
  Node *left = parent->left;
  Node *right = parent->right;
  left->nodeID = parent->nodeID;
  right->nodeID = *leafCount;
  left->depth = parent->depth + 1;
  right->depth = parent->depth + 1;

  // The daughters' lists are the two parts of the parent's, which they
  // share rather than own: nothing reads the parent's order once it has
  // split, and the stable partition keeps each daughter's members in the
  // parent's order.
  double **observation = BV_RF_observation[tree];
  // Every in-bag member is also a member of the node, so each case's side
  // is found once, kept by case, and looked up for the in-bag list: a small
  // table of flags instead of a second read of the covariate column, which
  // at large n misses the cache for nearly every case.
  std::vector<char> &side = *caseSideScratch;
  // The side table is indexed by case number, so it must reach the largest case among the node's
  // members.
  unsigned int largest = 0;
  for (unsigned int i = 1; i <= nodeMembrSize; ++i) largest = std::max(largest, nodeMembrIndex[i]);
  if (side.size() <= largest) side.resize(static_cast<size_t>(largest) + 1);
  char *sideOf = side.data();
  std::vector<unsigned int> &spill = *partitionScratch;
  unsigned int leftCount = 0;
  // mwcpSizeAbs[1] of 0 marks a numeric split read from a single point; otherwise the words
  // decide, through getDaughterPolarity.
  if (splitInfo->mwcpSizeAbs[1] == 0) {
    const double point = static_cast<double *>(splitInfo->randomPts[1])[1];
    const unsigned int covariate = static_cast<unsigned int>(splitInfo->randomVar[1]);
    const double *column = observation[covariate];
    // A split found through the ranks, where the tree reads the shared
    // column, compares ranks: the split search has just read the in-bag
    // members' rows, so at large n they are still cached where the column's
    // entries are not.
    const RankedSide ranked = splitInfo->nextRank > 0 && BV_RF_observationIn != nullptr &&
                                      column == BV_RF_observationIn[covariate]
                                  ? rankedSide(covariate, splitInfo->pointRank, splitInfo->nextRank, point)
                                  : RankedSide{};
    if (ranked.ranks) {
      auto goesLeft = [&ranked, sideOf](unsigned int c) { return (sideOf[c] = ranked.left(c)) != 0; };
      leftCount = stablePartition(nodeMembrIndex, nodeMembrSize, spill, goesLeft,
                                  [&ranked](unsigned int c) { return ranked.ranks.at(c); });
    } else {
      // A missing value compares false and goes right.
      auto goesLeft = [point, column, sideOf](unsigned int c) { return (sideOf[c] = point - column[c] >= 0) != 0; };
      // point 2.5 with value 2.5 gives 0 >= 0, so the case goes left; any value above the point
      // goes right.
      leftCount = stablePartition(nodeMembrIndex, nodeMembrSize, spill, goesLeft,
                                  [column](unsigned int c) { return column + c; });
    }
  } else {
    auto goesLeft = [tree, splitInfo, observation, sideOf](unsigned int c) {
      return (sideOf[c] = getDaughterPolarity(tree, splitInfo, c, observation) == 1) != 0;
    };
    const double *column = observation[splitInfo->randomVar[1]];
    leftCount = stablePartition(nodeMembrIndex, nodeMembrSize, spill, goesLeft,
                                [column](unsigned int c) { return column + c; });
  }
  // Node members are partitioned first because that pass fills the side table the in-bag pass
  // reads.
  setDaughterLists(left, right, nodeMembrIndex, nodeMembrSize, leftCount, false);
  leftCount = stablePartition(bagMembrIndex, bagMembrSize, spill, [sideOf](unsigned int c) { return sideOf[c] != 0; },
                              [sideOf](unsigned int c) { return sideOf + c; });
  // An empty in-bag daughter on either side stops the run.
  if (leftCount == 0 || leftCount == bagMembrSize) {
    fatalInternal("Left or Right Daughter of size zero:  (%10d, %10d)", leftCount, bagMembrSize - leftCount);
  }
  setDaughterLists(left, right, bagMembrIndex, bagMembrSize, leftCount, true);
  // When the tree keeps a case-to-node map, every member is pointed at its new daughter.
  Node ***membership = BV_RF_nodeMembership;
  if (membership != nullptr && membership[tree] != nullptr) {
    Node **of = membership[tree];
    for (unsigned int i = 1; i <= left->nodeMembrSize; ++i) of[left->nodeMembrIndex[i]] = left;
    for (unsigned int i = 1; i <= right->nodeMembrSize; ++i) of[right->nodeMembrIndex[i]] = right;
  }

  // The record's indicator is freed and cleared here, so the stored split keeps only its variable
  // and its point or words.
  if (splitInfo->indicator != nullptr) free_cvector(splitInfo->indicator, 1, splitInfo->size);
  splitInfo->indicator = nullptr;
  splitInfo->size = 0;
  return 1;
}

// NaN goes right (2); a value at or below the point goes left (1).
char getDaughterPolaritySimpleNonFactorSingle(unsigned int, SplitInfo *info, double value) {
  if (ISNAN(value)) return 2;
  double point = static_cast<double *>(info->randomPts[1])[1];
  return point - value >= 0 ? 1 : 2;
}

// The value is cast to its level code, and a set bit for it in the split's words sends the case
// left.
char getDaughterPolaritySimpleFactorSingle(unsigned int, SplitInfo *info, double value) {
  if (ISNAN(value)) return 2;
  return splitOnFactor(static_cast<unsigned int>(value), static_cast<unsigned int *>(info->randomPts[1]));
}

char getDaughterPolaritySimpleNonFactor(unsigned int tree, SplitInfo *info, unsigned int caseIndex,
                                        double **observation) {
  return getDaughterPolaritySimpleNonFactorSingle(tree, info, observation[info->randomVar[1]][caseIndex]);
}

char getDaughterPolaritySimpleFactor(unsigned int tree, SplitInfo *info, unsigned int caseIndex,
                                     double **observation) {
  return getDaughterPolaritySimpleFactorSingle(tree, info, observation[info->randomVar[1]][caseIndex]);
}

// A positive word count marks a factor split.
char getDaughterPolarity(unsigned int tree, SplitInfo *info, unsigned int caseIndex, double **observation) {
  return info->mwcpSizeAbs[1] > 0 ? getDaughterPolaritySimpleFactor(tree, info, caseIndex, observation)
                                  : getDaughterPolaritySimpleNonFactor(tree, info, caseIndex, observation);
}

// splitDepth[1] receives the root's split variable and splitDepth[depth] the parent's; for depth 3
// the parent fills 3, the grandparent 2 and the root 1. A chain of ancestors shorter than depth
// stops the run. The tree's maximum depth is raised when this leaf is deeper.
void getSplitPath(unsigned int tree, Node *node) {
  if (!runSplitDepth()) {
    fatalInternal("Call to calculate split depth without the option being active.");
  }
  unsigned int depth = node->depth;
  if (depth == 0) return;
  if (depth > BV_RF_maxDepth[tree]) BV_RF_maxDepth[tree] = depth;
  stackSplitDepth(node, depth);
  Node *ancestor = node->parent;
  for (unsigned int i = 1; i <= depth; ++i) {
    if (ancestor == nullptr || ancestor->splitInfo == nullptr)
      fatalInternal("Split path shorter than the node depth:  %10d", depth);
    node->splitDepth[depth - i + 1] = static_cast<unsigned int>(ancestor->splitInfo->randomVar[1]);
    ancestor = ancestor->parent;
  }
}

// Starts at the link after the head, so the head link itself is never visited, and frees the split
// depth of every node the walk reaches.
void freeSplitPath(unsigned int tree) {
  LeafLinkedObj *link = BV_RF_leafLinkedObjHead[tree];
  for (link = link != nullptr ? link->fwdLink : nullptr; link != nullptr; link = link->fwdLink)
    if (link->nodePtr != nullptr) unstackSplitDepth(link->nodePtr);
}
