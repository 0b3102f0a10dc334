// Numbering of factor and non-factor responses and covariates, their level
// counts, and the target responses.
#include <algorithm>

#include "engine/data/data_prep.h"
#include "engine/core/fatal_block.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
// Sizes recorded when the factor arrays are made, so unstackFactorArrays frees each one with the
// bounds it was made with even if the BV_RF globals change meanwhile; a zero means nothing was
// made here. It is reset at the start of stackFactorArrays and at the end of unstackFactorArrays.
struct FactorMade {
  unsigned int ySize = 0;
  unsigned int xSize = 0;
  unsigned int targetListSize = 0;   // BV_RF_rTargetFactor / BV_RF_rTargetNonFactor
  unsigned int grownTargetSize = 0;  // BV_RF_rTarget made here (grow mode)
  unsigned int factorListSize = 0;   // trees of BV_RF_factorList
} made;

bool isFactorCode(char code, bool response) {
  return code == 'B' || code == 'C' || (response && code == 'I');
}

// A null table and a count of zero or less both read as 0 levels; the position is not checked
// against the table's length.
unsigned int levelsAt(const int *levels, unsigned int position) {
  return levels != nullptr && levels[position] > 0 ? (unsigned int)levels[position] : 0;
}
}  // namespace

// Splits variables 1..size into factors and non-factors, each with a 1-based numbering and its
// inverse. For types B, R, C: factorMap is 1, 0, 2, nonfactorMap is 0, 1, 0, factorIndex is 1, 3
// and nonfactorIndex is 2. All outputs are cleared first, so size 0 leaves null pointers and zero
// counts. factorSize is only zeroed here; initializeFactorArrays fills it.
void stackFactorGeneric(char respFlag, unsigned int size, char *type, unsigned int **factorMap,
                        unsigned int *factorCount, unsigned int **factorIndex, unsigned int **factorSize,
                        unsigned int **nonfactorMap, unsigned int *nonfactorCount,
                        unsigned int **nonfactorIndex) {
  *factorCount = 0;
  *nonfactorCount = 0;
  *factorMap = *factorIndex = *factorSize = *nonfactorMap = *nonfactorIndex = nullptr;
  if (size == 0) return;
  *factorMap = uivector(1, size);
  *nonfactorMap = uivector(1, size);
  for (unsigned int k = 1; k <= size; k++) {
    if (isFactorCode(type[k], respFlag)) {
      (*factorMap)[k] = ++*factorCount;
      (*nonfactorMap)[k] = 0;
    } else {
      (*nonfactorMap)[k] = ++*nonfactorCount;
      (*factorMap)[k] = 0;
    }
  }
  if (*factorCount > 0) {
    *factorIndex = uivector(1, *factorCount);
    *factorSize = uivector(1, *factorCount);
    std::fill(*factorSize + 1, *factorSize + *factorCount + 1, 0u);
  }
  if (*nonfactorCount > 0) *nonfactorIndex = uivector(1, *nonfactorCount);
  // Each k has exactly one nonzero map entry, so every write goes to an array that was made above.
  for (unsigned int k = 1; k <= size; k++) {
    if ((*factorMap)[k] > 0)
      (*factorIndex)[(*factorMap)[k]] = k;
    else
      (*nonfactorIndex)[(*nonfactorMap)[k]] = k;
  }
}

// The frees use the sizes and counts stackFactorGeneric returned as their bounds; the pointers are
// not cleared here, the caller does that.
void unstackFactorGeneric(char, unsigned int size, unsigned int *factorMap, unsigned int factorCount,
                          unsigned int *factorIndex, unsigned int *factorSize, unsigned int *nonfactorMap,
                          unsigned int nonfactorCount, unsigned int *nonfactorIndex) {
  if (size == 0) return;
  free_uivector(factorMap, 1, size);
  free_uivector(nonfactorMap, 1, size);
  if (factorCount > 0) {
    free_uivector(factorIndex, 1, factorCount);
    free_uivector(factorSize, 1, factorCount);
  }
  if (nonfactorCount > 0) free_uivector(nonfactorIndex, 1, nonfactorCount);
}

void stackFactorArrays(char mode) {
  made = FactorMade();
  made.ySize = BV_RF_ySize;
  made.xSize = BV_RF_xSize;
  stackFactorGeneric(1, BV_RF_ySize, BV_RF_rType, &BV_RF_rFactorMap, &BV_RF_rFactorCount, &BV_RF_rFactorIndex,
                     &BV_RF_rFactorSize, &BV_RF_rNonFactorMap, &BV_RF_rNonFactorCount, &BV_RF_rNonFactorIndex);
  stackFactorGeneric(0, BV_RF_xSize, BV_RF_xType, &BV_RF_xFactorMap, &BV_RF_xFactorCount, &BV_RF_xFactorIndex,
                     &BV_RF_xFactorSize, &BV_RF_xNonFactorMap, &BV_RF_xNonFactorCount, &BV_RF_xNonFactorIndex);
  // Every covariate factor needs a positive count in BV_RF_xLevelsCnt, looked up by its factor
  // number f; a zero or absent count is an internal fatal error.
  for (unsigned int f = 1; f <= BV_RF_xFactorCount; f++)
    if (levelsAt(BV_RF_xLevelsCnt, f) == 0)
      FatalBlock(FatalBlock::Margin::Narrow)
          .line("Inconsistent zero-level count in factor:  compressed-index = %10d, x-index = %10d", f,
                BV_RF_xFactorIndex[f])
          .raiseInternal();

  // Cleared before any return below so that unstackFactorArrays finds no stale target lists.
  BV_RF_rTargetFactor = nullptr;
  BV_RF_rTargetNonFactor = nullptr;
  BV_RF_rTargetFactorCount = 0;
  BV_RF_rTargetNonFactorCount = 0;
  // The targets the response family is made from; survival data have none.
  if (BV_RF_ySize == 0 || isSurvivalData()) {
    BV_RF_rTarget = nullptr;
    BV_RF_rTargetCount = 0;
    return;
  }
  // In grow mode every response is a target, 1..ySize, and the array made here is recorded for
  // freeing; in other modes BV_RF_rTarget and its count are taken as already set and are never
  // freed here.
  if (mode == RF_GROW) {
    BV_RF_rTargetCount = BV_RF_ySize;
    BV_RF_rTarget = ivector(1, BV_RF_ySize);
    for (unsigned int i = 1; i <= BV_RF_ySize; i++) BV_RF_rTarget[i] = (int)i;
    made.grownTargetSize = BV_RF_ySize;
  }
  if (BV_RF_rTarget == nullptr) BV_RF_rTargetCount = 0;
  if (BV_RF_rTargetCount == 0) return;
  made.targetListSize = BV_RF_rTargetCount;
  // Both lists get the full target count because any target may fall in either, and their two
  // counts add up to it. For targets 1, 2 of types C and R, the factor list holds 1 and the
  // non-factor list holds 2.
  BV_RF_rTargetFactor = uivector(1, BV_RF_rTargetCount);
  BV_RF_rTargetNonFactor = uivector(1, BV_RF_rTargetCount);
  for (unsigned int i = 1; i <= BV_RF_rTargetCount; i++) {
    int p = BV_RF_rTarget[i];
    if (p < 1 || (unsigned int)p > BV_RF_ySize)
      fatalError("Target response is out of range for [C+], [R+], [M+]:  %10d %10d ", i, p);
    if (isFactorCode(BV_RF_rType[p], true))
      BV_RF_rTargetFactor[++BV_RF_rTargetFactorCount] = (unsigned int)p;
    else
      BV_RF_rTargetNonFactor[++BV_RF_rTargetNonFactorCount] = (unsigned int)p;
  }
}

// Must follow stackFactorArrays: each factor's level count is read at the variable's original
// position, 0 where the table is absent, and the largest per side and overall are kept. Response
// sizes 3 and 5 with covariate size 2 give maxima 5, 2 and 5. Without any factor no per-tree list
// is made.
void initializeFactorArrays(char) {
  BV_RF_rMaxFactorLevel = 0;
  BV_RF_xMaxFactorLevel = 0;
  BV_RF_maxFactorLevel = 0;
  made.factorListSize = 0;
  if (BV_RF_rFactorCount + BV_RF_xFactorCount == 0) return;
  for (unsigned int f = 1; f <= BV_RF_rFactorCount; f++) {
    BV_RF_rFactorSize[f] = levelsAt(BV_RF_rLevelsMax, BV_RF_rFactorIndex[f]);
    BV_RF_rMaxFactorLevel = std::max(BV_RF_rMaxFactorLevel, BV_RF_rFactorSize[f]);
  }
  for (unsigned int f = 1; f <= BV_RF_xFactorCount; f++) {
    BV_RF_xFactorSize[f] = levelsAt(BV_RF_xLevelsMax, BV_RF_xFactorIndex[f]);
    BV_RF_xMaxFactorLevel = std::max(BV_RF_xMaxFactorLevel, BV_RF_xFactorSize[f]);
  }
  BV_RF_maxFactorLevel = std::max(BV_RF_rMaxFactorLevel, BV_RF_xMaxFactorLevel);
  made.factorListSize = BV_RF_ntree;
  BV_RF_factorList = static_cast<Factor ***>(new_vvector(1, BV_RF_ntree, 14));
  for (unsigned int t = 1; t <= BV_RF_ntree; t++) BV_RF_factorList[t] = nullptr;
}

// Frees in reverse order only what the record says was made, then clears the record, so a second
// call frees nothing; a target array not grown here is left in place.
void unstackFactorArrays(char) {
  if (made.factorListSize > 0) free_new_vvector(BV_RF_factorList, 1, made.factorListSize, 14);
  BV_RF_factorList = nullptr;
  if (made.targetListSize > 0) {
    free_uivector(BV_RF_rTargetFactor, 1, made.targetListSize);
    free_uivector(BV_RF_rTargetNonFactor, 1, made.targetListSize);
  }
  BV_RF_rTargetFactor = nullptr;
  BV_RF_rTargetNonFactor = nullptr;
  BV_RF_rTargetFactorCount = BV_RF_rTargetNonFactorCount = 0;
  if (made.grownTargetSize > 0) {
    free_ivector(BV_RF_rTarget, 1, made.grownTargetSize);
    BV_RF_rTarget = nullptr;
    BV_RF_rTargetCount = 0;
  }
  unstackFactorGeneric(1, made.ySize, BV_RF_rFactorMap, BV_RF_rFactorCount, BV_RF_rFactorIndex, BV_RF_rFactorSize,
                       BV_RF_rNonFactorMap, BV_RF_rNonFactorCount, BV_RF_rNonFactorIndex);
  unstackFactorGeneric(0, made.xSize, BV_RF_xFactorMap, BV_RF_xFactorCount, BV_RF_xFactorIndex, BV_RF_xFactorSize,
                       BV_RF_xNonFactorMap, BV_RF_xNonFactorCount, BV_RF_xNonFactorIndex);
  BV_RF_rFactorMap = BV_RF_rFactorIndex = BV_RF_rFactorSize = BV_RF_rNonFactorMap = BV_RF_rNonFactorIndex = nullptr;
  BV_RF_xFactorMap = BV_RF_xFactorIndex = BV_RF_xFactorSize = BV_RF_xNonFactorMap = BV_RF_xNonFactorIndex = nullptr;
  BV_RF_rFactorCount = BV_RF_rNonFactorCount = BV_RF_xFactorCount = BV_RF_xNonFactorCount = 0;
  made = FactorMade();
}
