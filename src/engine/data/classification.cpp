// Class tables of the factor responses: the class codes present in the
// training data, their positions, and the minority/majority classes used by
// two-class performance measures.
#include <R_ext/Arith.h>
#include <algorithm>
#include <vector>

#include "engine/core/class_levels.h"
#include "engine/data/data_prep.h"
#include "engine/core/fatal_block.h"
#include "engine/core/request.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
// Builds, for each response factor, the class codes present in the training data, an index from
// class code to position and a minority flag, plus (when asked) minority and majority classes with
// the minority share and, in predict mode, the class counts of test responses;
// unstackClassificationArrays releases them. The file-local record made keeps which optional
// blocks exist and their bounds, so release frees exactly what the stack call made. Stack resets
// it first and unstack resets it last, so a second unstack without a stack refuses.
struct ClassMade {
  unsigned int factorCount = 0;
  std::vector<unsigned int> levelCopySize;  // per factor: >0 when classLevel[f] is a copy
  std::vector<unsigned int> indexSize;      // per factor: high index of classLevelIndex[f]
  bool threshold = false;
  bool sizeTest = false;
} made;

// Class codes of factor f as handed in: a view of an integer vector, or a
// copy of a double one.
int *classLevelsOf(unsigned int f, unsigned int count) {
  const ClassLevels levels = responseClassLevels(f, count);
  // An integer vector is read in place: shifting the pointer back one lets [1..count] index it,
  // and levelCopySize stays 0 so unstack never frees it.
  if (levels.integer != nullptr) return levels.integer - 1;
  if (levels.real != nullptr) {
    // Double codes are truncated into a new 1-based block; recording count in levelCopySize is
    // what lets unstack free it with the same bounds.
    int *copy = ivector(1, count);
    for (unsigned int j = 1; j <= count; j++) copy[j] = (int)levels.real[j - 1];
    made.levelCopySize[f] = count;
    return copy;
  }
  FatalBlock(FatalBlock::Margin::Narrow)
      .line("Inconsistent class levels in factor:  compressed-index = %10d, y-index = %10d", f, BV_RF_rFactorIndex[f])
      .raiseInternal();
}

// Minority (smallest non-zero count, earliest on ties), majority (largest
// count, latest on ties) and the minority share of the training classes.
void stackThresholds() {
  const unsigned int F = BV_RF_rFactorCount;
  made.threshold = true;
  BV_RF_rFactorMinority = uivector(1, F);
  BV_RF_rFactorMajority = uivector(1, F);
  BV_RF_rFactorThreshold = dvector(1, F);
  for (unsigned int f = 1; f <= F; f++) {
    const unsigned int classes = BV_RF_rFactorSize[f];
    // Counts are indexed by class code 1..classes; codes that are NA or outside that range add to
    // neither count nor counted.
    std::vector<unsigned int> count(classes + 1, 0);
    unsigned int counted = 0;
    const double *y = BV_RF_responseIn != nullptr ? BV_RF_responseIn[BV_RF_rFactorIndex[f]] : nullptr;
    for (unsigned int i = 1; y != nullptr && i <= BV_RF_observationSize; i++) {
      if (R_IsNA(y[i])) continue;
      unsigned int c = (unsigned int)y[i];
      if (c >= 1 && c <= classes) {
        count[c]++;
        counted++;
      }
    }
    // Example: counts 4, 2, 2 for classes 1 to 3 give minority 2 (the tie with class 3 keeps the
    // earlier), majority 1, and threshold 2 / 8 = 0.25.
    unsigned int minority = 1, majority = 1;
    for (unsigned int c = 2; c <= classes; c++) {
      if (count[c] != 0 && count[c] < count[minority]) minority = c;
      if (count[c] >= count[majority]) majority = c;
    }
    BV_RF_rFactorMinority[f] = minority;
    BV_RF_rFactorMajority[f] = majority;
    BV_RF_rFactorThreshold[f] = counted > 0 && classes > 0 ? (double)count[minority] / counted : NA_REAL;
  }
}

// Per factor, the class count for test responses: the training class count, raised to the largest
// non-NA test code when test responses exist; 3 training classes and a test code 5 give 5.
void stackTestClassCounts() {
  const unsigned int F = BV_RF_rFactorCount;
  made.sizeTest = true;
  BV_RF_rFactorSizeTest = uivector(1, F);
  for (unsigned int f = 1; f <= F; f++) {
    unsigned int size = BV_RF_rFactorSize[f];
    if (BV_RF_frSize > 0 && BV_RF_fresponseIn != nullptr) {
      const double *y = BV_RF_fresponseIn[BV_RF_rFactorIndex[f]];
      for (unsigned int i = 1; i <= BV_RF_fobservationSize; i++)
        if (!R_IsNA(y[i]) && y[i] > size) size = (unsigned int)y[i];
    }
    BV_RF_rFactorSizeTest[f] = size;
  }
}
}  // namespace

void stackClassificationArrays(char mode) {
  const unsigned int F = BV_RF_rFactorCount;
  if (F == 0)
    FatalBlock(FatalBlock::Margin::Narrow)
        .line("Attempt to stack classification structures in the absence of CLAS data.")
        .raiseInternal();
  // The record is reset before any block is made, so sizes from an earlier stack cannot reach this
  // run's release.
  made = ClassMade();
  made.factorCount = F;
  made.levelCopySize.assign(F + 1, 0);
  made.indexSize.assign(F + 1, 0);
  BV_RF_classLevelSize = uivector(1, F);
  BV_RF_classLevel = static_cast<int **>(new_vvector(1, F, 2));
  BV_RF_classLevelIndex = static_cast<unsigned int **>(new_vvector(1, F, 1));
  for (unsigned int f = 1; f <= F; f++) {
    BV_RF_classLevel[f] = nullptr;
    BV_RF_classLevelIndex[f] = nullptr;
  }
  for (unsigned int f = 1; f <= F; f++) {
    int cnt = BV_RF_rLevelsCnt != nullptr ? BV_RF_rLevelsCnt[f] : 0;
    // Every factor needs a positive level count; a missing rLevelsCnt counts as zero.
    if (cnt <= 0)
      FatalBlock(FatalBlock::Margin::Narrow)
          .line("Inconsistent zero-level count in factor:  compressed-index = %10d, y-index = %10d", f,
                BV_RF_rFactorIndex[f])
          .raiseInternal();
    BV_RF_classLevelSize[f] = (unsigned int)cnt;
    BV_RF_classLevel[f] = classLevelsOf(f, (unsigned int)cnt);
  }
  BV_RF_rFactorMinorityFlag = cvector(1, F);
  for (unsigned int f = 1; f <= F; f++) {
    BV_RF_rFactorMinorityFlag[f] = 0;
    const unsigned int classes = BV_RF_rFactorSize[f];
    // At least one slot even with no classes, so every factor has an index block and indexSize[f]
    // is never 0 at unstack.
    made.indexSize[f] = std::max(classes, 1u);
    BV_RF_classLevelIndex[f] = uivector(1, made.indexSize[f]);
    std::fill(BV_RF_classLevelIndex[f] + 1, BV_RF_classLevelIndex[f] + made.indexSize[f] + 1, 0u);
    // Example: codes {2, 5} with 3 classes give index[2] = 1 and index[1] = index[3] = 0.
    for (unsigned int j = 1; j <= BV_RF_classLevelSize[f]; j++) {
      int code = BV_RF_classLevel[f][j];
      // A code beyond the class count has no slot; it is never a vote.
      if (code >= 1 && (unsigned int)code <= classes) BV_RF_classLevelIndex[f][code] = j;
    }
  }
  // Minority, majority and threshold are made only with performance and a class-threshold request;
  // made.threshold tells unstack to free them.
  if (runPerf() && runRequest().classThreshold) stackThresholds();
  // The minority flag stays 0 except under performance, where it is 1 for exactly the two-class
  // factors.
  if (runPerf())
    for (unsigned int f = 1; f <= F; f++)
      if (BV_RF_rFactorSize[f] == 2) BV_RF_rFactorMinorityFlag[f] = 1;
  if (mode == RF_PRED) stackTestClassCounts();
}

// Frees what made records, with its bounds; the mode is not read.
void unstackClassificationArrays(char) {
  if (made.factorCount == 0)
    FatalBlock(FatalBlock::Margin::Narrow)
        .line("Attempt to unstack classification structures in the absence of CLAS data.")
        .raiseInternal();
  const unsigned int F = made.factorCount;
  for (unsigned int f = 1; f <= F; f++) {
    if (made.levelCopySize[f] > 0) free_ivector(BV_RF_classLevel[f], 1, made.levelCopySize[f]);
    if (made.indexSize[f] > 0) free_uivector(BV_RF_classLevelIndex[f], 1, made.indexSize[f]);
  }
  free_new_vvector(BV_RF_classLevel, 1, F, 2);
  free_new_vvector(BV_RF_classLevelIndex, 1, F, 1);
  free_uivector(BV_RF_classLevelSize, 1, F);
  free_cvector(BV_RF_rFactorMinorityFlag, 1, F);
  if (made.threshold) {
    free_uivector(BV_RF_rFactorMinority, 1, F);
    free_uivector(BV_RF_rFactorMajority, 1, F);
    free_dvector(BV_RF_rFactorThreshold, 1, F);
  }
  if (made.sizeTest) free_uivector(BV_RF_rFactorSizeTest, 1, F);
  // Pointers are cleared and made reset, so a repeated unstack hits the refusal above instead of
  // freeing again.
  BV_RF_classLevel = nullptr;
  BV_RF_classLevelIndex = nullptr;
  BV_RF_classLevelSize = nullptr;
  BV_RF_rFactorMinorityFlag = nullptr;
  BV_RF_rFactorMinority = BV_RF_rFactorMajority = nullptr;
  BV_RF_rFactorThreshold = nullptr;
  BV_RF_rFactorSizeTest = nullptr;
  made = ClassMade();
}
