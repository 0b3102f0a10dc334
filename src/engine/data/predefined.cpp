// Forest-wide vectors over trees, the bootstrap and subject weight checks,
// the trees to process, and the importance variable set.
#include <algorithm>
#include <vector>

#include "engine/data/data_prep.h"
#include "engine/core/fatal_block.h"
#include "engine/core/request.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
// What the stack routines made, so that each unstack twin frees exactly that.
struct CommonMade {
  // Length of every per-tree vector, kept so unstackPreDefinedCommonArrays frees that many even if
  // BV_RF_ntree changes in between; zero means nothing is stacked.
  unsigned int ntree = 0;
  // Set only when BV_RF_ptnCount was positive, so the five pruning vectors are freed only if they
  // were made.
  bool pruning = false;
  // Set when the subject weight table was stacked in random or root-size bootstrap mode; subjSize
  // is the count it was built with and is handed back to unstackWeights.
  bool subjectTable = false;
  unsigned int subjSize = 0;
} common;

// Sizes the growth stack allocated; a zero field means that allocation was skipped and
// unstackPreDefinedGrowthArrays leaves it alone.
struct GrowthMade {
  unsigned int intrPredictorSize = 0;  // grow-made BV_RF_intrPredictor
  unsigned int importanceSize = 0;     // BV_RF_importanceFlag
  unsigned int xSize = 0;
  unsigned int ySize = 0;              // response table and BV_RF_yIndexZero
} growth;

// Tree count and test-case count used by stackPreDefinedPredictArrays, so the matching unstack
// frees the same lengths.
struct PredictMade {
  unsigned int ntree = 0;
  unsigned int testSize = 0;
} predict;

// Length of the importance flags stacked by the restore or predict routine; both write this one
// variable, so a later stack replaces the size recorded by an earlier one.
unsigned int restoreImportanceSize = 0;

template <class T>
T *nullVector(unsigned int ntree, unsigned int kind) {
  // Allocates slots 1..ntree with the given kind code and sets each to null, so a tree whose entry
  // is never filled still reads as null; each such vector is freed with free_new_vvector under the
  // same kind.
  void **v = static_cast<void **>(new_vvector(1, ntree, kind));
  for (unsigned int i = 1; i <= ntree; i++) v[i] = nullptr;
  return reinterpret_cast<T *>(v);
}

// A 1-based unsigned vector whose entries 1..size are set to zero; index 0 is not written.
unsigned int *zeroVector(unsigned int size) {
  unsigned int *v = uivector(1, size);
  std::fill(v + 1, v + size + 1, 0u);
  return v;
}

// Importance flags for the variables listed by the caller (predict, restore).
unsigned int stackListedImportance() {
  // Without an importance run nothing is allocated and 0 is returned, which tells
  // unstackImportanceFlags to free nothing.
  if (!runVimp()) return 0;
  // Refuses an empty, duplicated or out-of-range list before it indexes the flags, so every write
  // in the loop below lands in 1..BV_RF_xSize.
  checkInteraction();
  BV_RF_importanceFlag = cvector(1, BV_RF_xSize);
  std::fill(BV_RF_importanceFlag + 1, BV_RF_importanceFlag + BV_RF_xSize + 1, (char)0);
  // For example, with BV_RF_xSize 5 and the list {2, 4}, the flags become 0, 1, 0, 1, 0.
  for (unsigned int i = 1; i <= BV_RF_intrPredictorSize; i++) BV_RF_importanceFlag[BV_RF_intrPredictor[i]] = 1;
  // The caller keeps this size and passes it back to unstackImportanceFlags.
  return BV_RF_xSize;
}

void unstackImportanceFlags(unsigned int size) {
  // Size 0 means the flags were never allocated; the pointer is cleared in both cases so a stale
  // address is not freed again.
  if (size > 0) free_cvector(BV_RF_importanceFlag, 1, size);
  BV_RF_importanceFlag = nullptr;
}
}  // namespace

void stackPreDefinedCommonArrays(char mode, Node ****nodeMembership, Terminal ****tTermMembership,
                                 Terminal ****tTermList, Node ***root) {
  const unsigned int ntree = BV_RF_ntree;
  // Clears the record of an earlier stack before filling it anew.
  common = CommonMade();
  common.ntree = ntree;
  *nodeMembership = nullVector<Node **>(ntree, 12);
  *tTermMembership = nullVector<Terminal **>(ntree, 12);
  *tTermList = nullVector<Terminal **>(ntree, 13);
  BV_RF_nodeCount = zeroVector(ntree);
  BV_RF_leafLinkedObjHead = nullVector<LeafLinkedObj *>(ntree, 28);
  BV_RF_leafLinkedObjTail = nullVector<LeafLinkedObj *>(ntree, 28);
  BV_RF_bootMembershipIndex = nullVector<unsigned int *>(ntree, 1);
  BV_RF_bootMembershipFlag = nullVector<char *>(ntree, 3);
  BV_RF_bootMembershipCount = nullVector<unsigned int *>(ntree, 1);
  BV_RF_oobMembershipFlag = nullVector<char *>(ntree, 3);
  BV_RF_ibgMembershipIndex = nullVector<unsigned int *>(ntree, 1);
  BV_RF_oobMembershipIndex = nullVector<unsigned int *>(ntree, 1);
  BV_RF_oobSize = zeroVector(ntree);
  BV_RF_ibgSize = zeroVector(ntree);
  BV_RF_maxDepth = zeroVector(ntree);
  BV_RF_orderedTreeIndex = uivector(1, ntree);
  // Starts as the identity order, e.g. 1, 2, 3 for three trees.
  for (unsigned int i = 1; i <= ntree; i++) BV_RF_orderedTreeIndex[i] = i;
  BV_RF_serialTreeIndex = zeroVector(ntree);
  *root = nullVector<Node *>(ntree, 4);
  // The pruning vectors exist only when BV_RF_ptnCount is positive; common.pruning records that
  // for the unstack.
  if (BV_RF_ptnCount > 0) {
    common.pruning = true;
    BV_RF_pNodeMembership = nullVector<Node **>(ntree, 12);
    BV_RF_pTermMembership = nullVector<Terminal **>(ntree, 12);
    BV_RF_pNodeList = nullVector<Node **>(ntree, 12);
    BV_RF_pTermList = nullVector<Terminal **>(ntree, 13);
    BV_RF_pLeafCount = zeroVector(ntree);
  }

  // Defaults that hold whenever no subject weight table is stacked below, that is, in user
  // bootstrap mode and in any mode other than random or root-size.
  BV_RF_subjWeightType = 1;
  BV_RF_subjWeightSorted = nullptr;
  BV_RF_subjWeightDensitySize = 0;
  const unsigned int boot = runRequest().bootMode;
  // In user mode the entries of BV_RF_bootstrapIn[t], summed over subjects, must equal
  // BV_RF_bootstrapSize for each tree; e.g. three subjects drawn 2, 0 and 1 times sum to 3, which
  // passes only when 3 was specified. With no matrix the sum is 0.
  if (boot == BOOT_MODE_USER) {
    for (unsigned int t = 1; t <= ntree; t++) {
      unsigned long long sum = 0;
      if (BV_RF_bootstrapIn != nullptr)
        for (unsigned int i = 1; i <= BV_RF_subjSize; i++) sum += (long long)BV_RF_bootstrapIn[t][i];
      if (sum != BV_RF_bootstrapSize)
        fatalParameter(
            "Bootstrap size implied by samp matrix inconsistent:  %12d found vs. %12d specified \n",
            (int)sum, BV_RF_bootstrapSize);
    }
  } else if (boot == BOOT_MODE_RANDOM || boot == BOOT_MODE_ROOT_SIZE) {
    // Negative subject weights are refused before stackWeights sees them; a null weight vector
    // skips this check and is passed on as it is.
    if (BV_RF_subjWeight != nullptr)
      for (unsigned int i = 1; i <= BV_RF_subjSize; i++)
        if (BV_RF_subjWeight[i] < 0)
          fatalParameter("Subject-weight elements must be greater than or equal to zero:  %12.4f \n",
                             BV_RF_subjWeight[i]);
    stackWeights(BV_RF_subjWeight, BV_RF_subjSize, &BV_RF_subjWeightType, &BV_RF_subjWeightSorted,
                 &BV_RF_subjWeightDensitySize);
    // Recorded so the unstack frees the table with the subject count it was built with.
    common.subjectTable = true;
    common.subjSize = BV_RF_subjSize;
  }

  // Collects the chosen tree numbers compactly at 1..BV_RF_getTreeCount; ntree slots suffice
  // because at most every tree is taken.
  BV_RF_getTreeIndex = uivector(1, ntree);
  BV_RF_getTreeCount = 0;
  for (unsigned int t = 1; t <= ntree; t++) {
    // Growing takes every tree unless a share was asked for; predict and
    // restore take only the trees named.
    bool take = (mode == RF_GROW && BV_RF_getTree == nullptr) || (BV_RF_getTree != nullptr && BV_RF_getTree[t] != 0);
    // For example, ntree 4 and BV_RF_getTree {1, 0, 1, 0} give the index 1, 3 and a count of 2;
    // outside growth a null BV_RF_getTree takes no tree.
    if (take) BV_RF_getTreeIndex[++BV_RF_getTreeCount] = t;
  }
}

void unstackPreDefinedCommonArrays(char, Node ***nodeMembership, Terminal ***tTermMembership,
                                   Terminal ***tTermList, Node **root) {
  // Lengths come from the record, not BV_RF_ntree; a zero count means nothing was stacked or it
  // was already unstacked, so the call returns at once.
  const unsigned int ntree = common.ntree;
  if (ntree == 0) return;
  // Each per-tree vector is freed with the same kind code it was allocated with.
  free_new_vvector(nodeMembership, 1, ntree, 12);
  free_new_vvector(tTermMembership, 1, ntree, 12);
  free_new_vvector(tTermList, 1, ntree, 13);
  free_uivector(BV_RF_nodeCount, 1, ntree);
  free_new_vvector(BV_RF_leafLinkedObjHead, 1, ntree, 28);
  free_new_vvector(BV_RF_leafLinkedObjTail, 1, ntree, 28);
  free_new_vvector(BV_RF_bootMembershipIndex, 1, ntree, 1);
  free_new_vvector(BV_RF_bootMembershipFlag, 1, ntree, 3);
  free_new_vvector(BV_RF_bootMembershipCount, 1, ntree, 1);
  free_new_vvector(BV_RF_oobMembershipFlag, 1, ntree, 3);
  free_new_vvector(BV_RF_ibgMembershipIndex, 1, ntree, 1);
  free_new_vvector(BV_RF_oobMembershipIndex, 1, ntree, 1);
  free_uivector(BV_RF_oobSize, 1, ntree);
  free_uivector(BV_RF_ibgSize, 1, ntree);
  free_uivector(BV_RF_maxDepth, 1, ntree);
  free_uivector(BV_RF_orderedTreeIndex, 1, ntree);
  free_uivector(BV_RF_serialTreeIndex, 1, ntree);
  free_new_vvector(root, 1, ntree, 4);
  if (common.pruning) {
    free_new_vvector(BV_RF_pNodeMembership, 1, ntree, 12);
    free_new_vvector(BV_RF_pTermMembership, 1, ntree, 12);
    free_new_vvector(BV_RF_pNodeList, 1, ntree, 12);
    free_new_vvector(BV_RF_pTermList, 1, ntree, 13);
    free_uivector(BV_RF_pLeafCount, 1, ntree);
    BV_RF_pNodeMembership = nullptr;
    BV_RF_pTermMembership = nullptr;
    BV_RF_pNodeList = nullptr;
    BV_RF_pTermList = nullptr;
    BV_RF_pLeafCount = nullptr;
  }
  // The weight table is released only when it was stacked, with the subject count recorded then.
  if (common.subjectTable) unstackWeights(BV_RF_subjWeightType, common.subjSize, BV_RF_subjWeightSorted);
  BV_RF_subjWeightSorted = nullptr;
  free_uivector(BV_RF_getTreeIndex, 1, ntree);
  // Clearing the globals keeps later code from reading freed vectors.
  BV_RF_nodeCount = nullptr;
  BV_RF_leafLinkedObjHead = BV_RF_leafLinkedObjTail = nullptr;
  BV_RF_bootMembershipIndex = BV_RF_bootMembershipCount = nullptr;
  BV_RF_ibgMembershipIndex = BV_RF_oobMembershipIndex = nullptr;
  BV_RF_bootMembershipFlag = BV_RF_oobMembershipFlag = nullptr;
  BV_RF_oobSize = BV_RF_ibgSize = BV_RF_maxDepth = nullptr;
  BV_RF_orderedTreeIndex = BV_RF_serialTreeIndex = nullptr;
  BV_RF_getTreeIndex = nullptr;
  BV_RF_getTreeCount = 0;
  // Resetting the record makes a repeated unstack return early through the zero-count check above.
  common = CommonMade();
}

void stackPreDefinedGrowthArrays() {
  growth = GrowthMade();
  // With importance, every predictor 1..BV_RF_xSize is listed and flagged; e.g. xSize 3 gives the
  // list 1, 2, 3 and flags 1, 1, 1.
  if (runVimp()) {
    BV_RF_intrPredictorSize = BV_RF_xSize;
    BV_RF_intrPredictor = ivector(1, BV_RF_xSize);
    BV_RF_importanceFlag = cvector(1, BV_RF_xSize);
    for (unsigned int i = 1; i <= BV_RF_xSize; i++) {
      BV_RF_intrPredictor[i] = (int)i;
      BV_RF_importanceFlag[i] = 1;
    }
    growth.intrPredictorSize = growth.importanceSize = BV_RF_xSize;
  } else {
    // Without importance no list is made, and the growth record stays zero for it.
    BV_RF_intrPredictorSize = 0;
  }
  growth.xSize = BV_RF_xSize;
  // Predictor weights are always stacked, so the unstack always releases them with the recorded
  // xSize.
  stackWeights(BV_RF_xWeight, BV_RF_xSize, &BV_RF_xWeightType, &BV_RF_xWeightSorted, &BV_RF_xWeightDensitySize);
  if (BV_RF_ySize > 0) {
    growth.ySize = BV_RF_ySize;
    stackWeights(BV_RF_yWeight, BV_RF_ySize, &BV_RF_yWeightType, &BV_RF_yWeightSorted, &BV_RF_yWeightDensitySize);
    // Lists the response columns, taken through BV_RF_yIndex for the first BV_RF_ySizeProxy
    // entries, whose weight is exactly 0; e.g. yIndex 1, 3 with weights 0.5, 1, 0 for columns 1 to
    // 3 lists only column 3 and sets the size to 1.
    BV_RF_yIndexZero = uivector(1, BV_RF_ySize);
    BV_RF_yIndexZeroSize = 0;
    if (BV_RF_yWeight != nullptr)
      for (unsigned int i = 1; i <= BV_RF_ySizeProxy; i++)
        if (BV_RF_yWeight[BV_RF_yIndex[i]] == 0.0) BV_RF_yIndexZero[++BV_RF_yIndexZeroSize] = BV_RF_yIndex[i];
  } else {
    // Defaults for a forest with no responses, where no response weight table exists.
    BV_RF_yWeightType = 1;
    BV_RF_yWeightSorted = nullptr;
    BV_RF_yWeightDensitySize = 0;
  }
}

void unstackPreDefinedGrowthArrays() {
  // Each release is driven by the size recorded at stack time, so a skipped allocation is never
  // freed.
  if (growth.intrPredictorSize > 0) {
    free_ivector(BV_RF_intrPredictor, 1, growth.intrPredictorSize);
    BV_RF_intrPredictor = nullptr;
  }
  unstackImportanceFlags(growth.importanceSize);
  unstackWeights(BV_RF_xWeightType, growth.xSize, BV_RF_xWeightSorted);
  BV_RF_xWeightSorted = nullptr;
  if (growth.ySize > 0) {
    unstackWeights(BV_RF_yWeightType, growth.ySize, BV_RF_yWeightSorted);
    free_uivector(BV_RF_yIndexZero, 1, growth.ySize);
    BV_RF_yWeightSorted = nullptr;
    BV_RF_yIndexZero = nullptr;
  }
  growth = GrowthMade();
}

// Stores the flag size so the restore unstack frees exactly that.
void stackPreDefinedRestoreArrays() { restoreImportanceSize = stackListedImportance(); }

void unstackPreDefinedRestoreArrays() {
  unstackImportanceFlags(restoreImportanceSize);
  restoreImportanceSize = 0;
}

void stackPreDefinedPredictArrays() {
  const unsigned int ntree = BV_RF_ntree;
  // Number of test cases; the identity index and membership flag exist only when it is positive.
  const unsigned int f = BV_RF_fobservationSize;
  predict.ntree = ntree;
  predict.testSize = f;
  // One null slot per tree for the test cases' node and terminal membership.
  BV_RF_fnodeMembership = nullVector<Node **>(ntree, 12);
  BV_RF_ftTermMembership = nullVector<Terminal **>(ntree, 12);
  if (f > 0) {
    BV_RF_fidentityMembershipIndex = uivector(1, f);
    BV_RF_testMembershipFlag = cvector(1, f);
    for (unsigned int i = 1; i <= f; i++) {
      // Each test case starts at its own position, e.g. 1, 2, 3 for three cases, with the flag
      // value 2.
      BV_RF_fidentityMembershipIndex[i] = i;
      BV_RF_testMembershipFlag[i] = 2;
    }
  }
  // The flags land in the same global and size slot the restore routines use;
  // unstackPreDefinedPredictArrays frees them.
  restoreImportanceSize = stackListedImportance();
}

void unstackPreDefinedPredictArrays() {
  // Lengths come from the predict record, so the frees match what was stacked even if the globals
  // changed.
  if (predict.ntree > 0) {
    free_new_vvector(BV_RF_fnodeMembership, 1, predict.ntree, 12);
    free_new_vvector(BV_RF_ftTermMembership, 1, predict.ntree, 12);
  }
  if (predict.testSize > 0) {
    free_uivector(BV_RF_fidentityMembershipIndex, 1, predict.testSize);
    free_cvector(BV_RF_testMembershipFlag, 1, predict.testSize);
  }
  BV_RF_fnodeMembership = nullptr;
  BV_RF_ftTermMembership = nullptr;
  BV_RF_fidentityMembershipIndex = nullptr;
  BV_RF_testMembershipFlag = nullptr;
  predict = PredictMade();
  unstackImportanceFlags(restoreImportanceSize);
  restoreImportanceSize = 0;
}

void checkInteraction() {
  const unsigned int size = BV_RF_intrPredictorSize;
  // Refuses an empty list, one longer than the predictor count, or a null list, before any entry
  // is read.
  if (size == 0 || size > BV_RF_xSize || BV_RF_intrPredictor == nullptr)
    fatalParameter(
        "Number of predictors to be perturbed must be greater than zero and less than or equal to %10d:  %10d \n",
        BV_RF_xSize, size);
  // Duplicates are found on a sorted copy, leaving the caller's order untouched: {2, 5, 2} sorts
  // to {2, 2, 5}, std::unique keeps 2 distinct values, and 2 < 3 is refused.
  std::vector<int> sorted(BV_RF_intrPredictor + 1, BV_RF_intrPredictor + size + 1);
  std::sort(sorted.begin(), sorted.end());
  unsigned int distinct = (unsigned int)(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
  if (distinct < size)
    fatalParameter("Interaction terms are not unique.\nOnly %10d of %10d are unique.",
                       distinct, size);
  for (unsigned int i = 1; i <= size; i++) {
    int v = BV_RF_intrPredictor[i];
    // A position below 1 is as incoherent as one above xSize.
    if (v < 1 || (unsigned int)v > BV_RF_xSize)
      fatalParameter(
          "Interaction terms are not coherent.\nPredictor encountered is %10d, maximum allowable is %10d.",
          v, BV_RF_xSize);
  }
}
