/*
 * Makes, releases and maintains tree nodes and their split records. makeNode starts every pointer
 * empty and, when there are covariates, gives the node its permissible vectors in a single block.
 * Each stack routine makes a node's vector on demand and records its size; the matching unstack
 * routine, reached through releaseNodeVectors when a node is freed, releases it with that recorded
 * size, so the size field must not change in between. A split record shares one block with its
 * one-element vectors and can hold a numeric split point inline.
 */
#include "engine/grow/node.h"

#include <Rinternals.h>

#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"

// Defaults to the generic release; the driver may point it at another routine.
void (*freeNode)(Node *node) = freeNodeGeneric;

Node *makeNode(unsigned int xSize) {
  Node *node = static_cast<Node *>(gblock(sizeof(Node)));
  node->nodeID = 0;
  node->recordIndex = 0;
  node->leftRecordIndex = 0;
  node->rightRecordIndex = 0;
  node->parent = nullptr;
  node->left = nullptr;
  node->right = nullptr;
  node->partner = nullptr;
  node->xSize = xSize;
  node->permissibleFlag = nullptr;
  node->permissibleIndex = nullptr;
  node->permissibleIndexSize = 0;
  node->permissibleStruckFlag = 0;
  node->permissibleOwnershipFlag = 0;
  // With xSize 0 the node gets no permissible vectors, and freeNodeGeneric skips their release on
  // the same test.
  if (xSize > 0) {
    // Both vectors in one block, index first: they are made and released
    // together, twice for every split.
    const size_t slots = static_cast<size_t>(xSize) + 1;
    // Example: xSize 3 gives 4 slots, so 16 bytes of index then 4 bytes of flags; slot 0 of each
    // stays unused because both are 1-based. Putting the chars after the unsigned ints keeps the
    // index aligned.
    void *block = gblock(slots * sizeof(unsigned int) + slots);
    node->permissibleIndex = static_cast<unsigned int *>(block);
    node->permissibleFlag = reinterpret_cast<char *>(node->permissibleIndex + slots);
    // Every covariate starts permissible and the index maps position i to covariate i.
    for (unsigned int i = 1; i <= xSize; ++i) {
      node->permissibleFlag[i] = 1;
      node->permissibleIndex[i] = i;
    }
    node->permissibleIndexSize = xSize;
    // freeNodeNew tests this flag; freeNodeGeneric does not.
    node->permissibleOwnershipFlag = 1;
  }
  node->splitFlag = 1;
  node->splitStatistic = NA_REAL;
  node->mean = NA_REAL;
  node->variance = NA_REAL;
  node->depth = 0;
  node->splitDepth = nullptr;
  node->pseudoTerminal = 0;
  node->mpIndexSize = 0;
  node->fmpIndexSize = 0;
  node->mpSign = nullptr;
  node->fmpSign = nullptr;
  node->imputeFlag = 0;
  node->lmpIndex = nullptr;
  node->lmpIndexAllocSize = 0;
  node->lmpIndexActualSize = 0;
  node->lmpValue = nullptr;
  node->flmpIndex = nullptr;
  node->flmpIndexAllocSize = 0;
  node->flmpIndexActualSize = 0;
  node->flmpValue = nullptr;
  node->splitInfo = nullptr;
  node->bagMembrIndex = nullptr;
  node->bagMembrSize = 0;
  node->bagMembrAlloc = 0;
  node->nodeMembrIndex = nullptr;
  node->nodeMembrSize = 0;
  node->nodeMembrAlloc = 0;
  node->presentMembrIndex = nullptr;
  node->presentMembrSize = 0;
  node->presentMembrAlloc = 0;
  node->splitMembrIndex = nullptr;
  node->splitMembrSize = 0;
  node->splitMembrAlloc = 0;
  return node;
}

void releaseNodePermissible(Node *node) {
  // The block begins at permissibleIndex, so this one call frees the flags too; the flag pointer
  // only needs clearing.
  if (node->permissibleIndex != nullptr) free_gblock(node->permissibleIndex);
  node->permissibleFlag = nullptr;
  node->permissibleIndex = nullptr;
  node->permissibleIndexSize = 0;
}

static void releaseNodeVectors(Node *node) {
  unstackMPSign(node);
  unstackFMPSign(node);
  unstackNodeLMPIndex(node);
  unstackNodeFLMPIndex(node);
  unstackSplitDepth(node);
  if (node->splitInfo != nullptr) freeSplitInfo(node->splitInfo);
  node->splitInfo = nullptr;
  // An allocation size of 0 marks a vector the node does not own: it is not freed, but the pointer
  // is still cleared.
  if (node->bagMembrIndex != nullptr && node->bagMembrAlloc > 0)
    free_uivector(node->bagMembrIndex, 1, node->bagMembrAlloc);
  node->bagMembrIndex = nullptr;
  if (node->nodeMembrIndex != nullptr && node->nodeMembrAlloc > 0)
    free_uivector(node->nodeMembrIndex, 1, node->nodeMembrAlloc);
  node->nodeMembrIndex = nullptr;
  // splitMembrAlloc is 0 when splitMembrIndex is the present-member vector, so only the allocation
  // sizes decide what is freed, and the two releases can go in either order.
  if (node->splitMembrAlloc > 0) free_uivector(node->splitMembrIndex, 1, node->splitMembrAlloc);
  node->splitMembrIndex = nullptr;
  node->splitMembrAlloc = 0;
  if (node->presentMembrAlloc > 0) free_uivector(node->presentMembrIndex, 1, node->presentMembrAlloc);
  node->presentMembrIndex = nullptr;
  node->presentMembrAlloc = 0;
}

void freeNodeGeneric(Node *node) {
  if (node == nullptr) return;
  // Releases the permissible block whenever xSize > 0, whatever the ownership flag says.
  if (node->xSize > 0) releaseNodePermissible(node);
  releaseNodeVectors(node);
  free_gblock(node);
}

void freeNodeNew(Node *node) {
  if (node == nullptr) return;
  if (node->permissibleOwnershipFlag) releaseNodePermissible(node);
  releaseNodeVectors(node);
  free_gblock(node);
}

void setParent(Node *daughter, Node *parent) { daughter->parent = parent; }
void setLeftDaughter(Node *daughter, Node *parent) { parent->left = daughter; }
void setRightDaughter(Node *daughter, Node *parent) { parent->right = daughter; }

// Compacts the flagged covariates into the index in ascending order. Example: flags 1,0,1 give
// index 1,3 and size 2. The count never exceeds xSize, so it fits.
void rebuildPermissibleIndex(Node *node) {
  unsigned int count = 0;
  for (unsigned int i = 1; i <= node->xSize; ++i)
    if (node->permissibleFlag[i]) node->permissibleIndex[++count] = i;
  node->permissibleIndexSize = count;
}

static void previouslyDefined(const char *what, unsigned int had, unsigned int asked) {
  fatalInternal("%s has been previously defined:  %10d vs %10d", what, had, asked);
}

// A repeat call with the same size does nothing and keeps the existing vector; a different size is
// reported as a fatal internal error.
void stackMPSign(Node *node, unsigned int mpIndexSize) {
  if (node->mpIndexSize > 0) {
    if (node->mpIndexSize != mpIndexSize) previouslyDefined("mpIndexSize", node->mpIndexSize, mpIndexSize);
    return;
  }
  node->mpIndexSize = mpIndexSize;
  node->mpSign = ivector(1, mpIndexSize);
}

void unstackMPSign(Node *node) {
  if (node->mpIndexSize > 0 && node->mpSign != nullptr) free_ivector(node->mpSign, 1, node->mpIndexSize);
  node->mpIndexSize = 0;
  node->mpSign = nullptr;
}

void stackFMPSign(Node *node, unsigned int fmpIndexSize) {
  if (node->fmpIndexSize > 0) {
    if (node->fmpIndexSize != fmpIndexSize) previouslyDefined("fmpIndexSize", node->fmpIndexSize, fmpIndexSize);
    return;
  }
  node->fmpIndexSize = fmpIndexSize;
  node->fmpSign = ivector(1, fmpIndexSize);
}

void unstackFMPSign(Node *node) {
  if (node->fmpIndexSize > 0 && node->fmpSign != nullptr) free_ivector(node->fmpSign, 1, node->fmpIndexSize);
  node->fmpIndexSize = 0;
  node->fmpSign = nullptr;
}

// Unlike the sign vectors, any second stack while a vector is held is reported, even with the same
// size. A size of 0 leaves both vectors null and the allocation size 0, so a later stack is
// accepted.
void stackNodeLMPIndex(Node *node, unsigned int size) {
  if (node->lmpIndexAllocSize > 0) {
    previouslyDefined("lmpIndex", node->lmpIndexAllocSize, size);
  }
  node->lmpIndexAllocSize = size;
  // The actual size starts at 0 and is counted up by whoever fills the vectors.
  node->lmpIndexActualSize = 0;
  if (size > 0) {
    node->lmpIndex = uivector(1, size);
    node->lmpValue = dvector(1, size);
  }
}

void unstackNodeLMPIndex(Node *node) {
  if (node->lmpIndexAllocSize > 0) {
    if (node->lmpIndex != nullptr) free_uivector(node->lmpIndex, 1, node->lmpIndexAllocSize);
    if (node->lmpValue != nullptr) free_dvector(node->lmpValue, 1, node->lmpIndexAllocSize);
  }
  node->lmpIndex = nullptr;
  node->lmpValue = nullptr;
  node->lmpIndexAllocSize = 0;
  node->lmpIndexActualSize = 0;
}

void stackNodeFLMPIndex(Node *node, unsigned int size) {
  if (node->flmpIndexAllocSize > 0) {
    previouslyDefined("flmpIndex", node->flmpIndexAllocSize, size);
  }
  node->flmpIndexAllocSize = size;
  node->flmpIndexActualSize = 0;
  if (size > 0) {
    node->flmpIndex = uivector(1, size);
    node->flmpValue = dvector(1, size);
  }
}

void unstackNodeFLMPIndex(Node *node) {
  if (node->flmpIndexAllocSize > 0) {
    if (node->flmpIndex != nullptr) free_uivector(node->flmpIndex, 1, node->flmpIndexAllocSize);
    if (node->flmpValue != nullptr) free_dvector(node->flmpValue, 1, node->flmpIndexAllocSize);
  }
  node->flmpIndex = nullptr;
  node->flmpValue = nullptr;
  node->flmpIndexAllocSize = 0;
  node->flmpIndexActualSize = 0;
}

// The split path length is the node's depth; a path already made must
// agree with it.
void stackSplitDepth(Node *node, unsigned int depth) {
  // As with the sign vectors, the same depth again is a no-op. A depth of 0 leaves splitDepth
  // null, so a later call sets depth afresh without the check.
  if (node->splitDepth != nullptr) {
    if (node->depth != depth) previouslyDefined("depth", node->depth, depth);
    return;
  }
  node->depth = depth;
  if (depth > 0) node->splitDepth = uivector(1, depth);
}

void unstackSplitDepth(Node *node) {
  // Frees using the node's depth, so depth must not change after the path is made; depth itself is
  // left as it is.
  if (node->splitDepth != nullptr && node->depth > 0) free_uivector(node->splitDepth, 1, node->depth);
  node->splitDepth = nullptr;
}

// A split and its one-element vectors in one block: every internal node
// of every tree has one.  The vectors keep their 1-based use.
namespace {
// SplitInfo is the first member, so a pointer to the record is a pointer to the whole block; the
// cast in splitInfoPointStorage and the single release in freeSplitInfo both depend on this.
struct SplitInfoBlock {
  SplitInfo info;
  int randomVar[2];
  unsigned int mwcpSizeAbs[2];
  void *randomPts[2];
  double point[2];  // a numeric split's point, when the grower puts it here
};
}  // namespace

double *splitInfoPointStorage(SplitInfo *info) { return reinterpret_cast<SplitInfoBlock *>(info)->point; }

SplitInfo *makeSplitInfo(unsigned int indicatorSize) {
  SplitInfoBlock *block = static_cast<SplitInfoBlock *>(gblock(sizeof(SplitInfoBlock)));
  SplitInfo *info = &block->info;
  info->size = indicatorSize;
  // The indicator is made only when a size is given, and freeSplitInfo frees it only when present.
  info->indicator = indicatorSize > 0 ? cvector(1, indicatorSize) : nullptr;
  info->randomVar = block->randomVar;
  // Only element 1 is set because the vectors are used 1-based; element 0 is never read here.
  info->randomVar[1] = 0;
  info->mwcpSizeAbs = block->mwcpSizeAbs;
  info->mwcpSizeAbs[1] = 0;
  info->randomPts = block->randomPts;
  info->randomPts[1] = nullptr;
  // Ranks of 0 mean the split was not found through the covariate ranks.
  info->pointRank = info->nextRank = 0;
  return info;
}

void freeSplitInfo(SplitInfo *info) {
  if (info == nullptr) return;
  if (info->indicator != nullptr) free_cvector(info->indicator, 1, info->size);
  // A point held inline goes with the block. Otherwise mwcpSizeAbs decides: a factor split owns a
  // word vector of that length, and a numeric split owns a one-element double vector.
  if (info->randomPts[1] != nullptr && info->randomPts[1] != splitInfoPointStorage(info)) {
    if (info->mwcpSizeAbs[1] > 0)
      free_uivector(static_cast<unsigned int *>(info->randomPts[1]), 1, info->mwcpSizeAbs[1]);
    else
      free_dvector(static_cast<double *>(info->randomPts[1]), 1, 1);
  }
  // Releases the record, its one-element vectors and any inline point together.
  free_gblock(info);
}
