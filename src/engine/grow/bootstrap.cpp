/*
 * Draws each tree's in-bag sample in one of three ways: it takes every case, expands per-subject
 * copy counts given by the user, or draws at random, uniformly or by subject weight and with or
 * without replacement. The draw then fills the tree's shared membership rows: in-bag and
 * out-of-bag flags, per-case draw counts, the draw list, and ascending in-bag and out-of-bag index
 * lists with their sizes. Last, getNodeSign summarises for the root which tracked variables are
 * missing in none, some or all of the drawn cases. In prediction with test-side missingness it
 * also derives a test signature. A zero result from it is returned as the sample's verdict.
 */
#include "engine/grow/bootstrap.h"

#include "engine/data/impute.h"

#include "engine/core/request.h"
#include "engine/grow/draw_index.h"
#include "engine/grow/grow_state.h"
#include "engine/core/run_state.h"
#include "engine/grow/sampling.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/random.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"

static void noCasesLeft(unsigned int sampleSize) {
  fatalInternal("No cases left to select for bootstrap SWOR of size:  %10d", sampleSize);
}

static void drawUniform(unsigned int tree, unsigned int *caseList, unsigned int caseCount, unsigned int *sample,
                        unsigned int sampleSize, bool withoutReplacement) {
  if (!withoutReplacement) {
    for (unsigned int i = 1; i <= sampleSize; ++i) sample[i] = caseList[drawIndex(ran1A(tree), caseCount)];
    return;
  }
  // The draw is a partial shuffle on a copy, which leaves caseList untouched. work[1..m] holds the
  // cases not yet drawn, and the drawn slot takes work[m]. With 4 cases and k = 2 on the first
  // draw, work[2] is taken and replaced by work[4], so the next draw picks among 3.
  if (sampleSize > caseCount) noCasesLeft(sampleSize);
  // The allocation is at least one slot, so an empty case list still gets a valid vector.
  unsigned int *work = uivector(1, caseCount > 0 ? caseCount : 1);
  for (unsigned int i = 1; i <= caseCount; ++i) work[i] = caseList[i];
  for (unsigned int i = 1; i <= sampleSize; ++i) {
    unsigned int m = caseCount - i + 1;
    unsigned int k = drawIndex(ran1A(tree), m);
    sample[i] = work[k];
    work[k] = work[m];
  }
  free_uivector(work, 1, caseCount > 0 ? caseCount : 1);
}

static void drawWeighted(unsigned int tree, unsigned int *caseList, unsigned int caseCount, unsigned int *sample,
                         unsigned int sampleSize, bool withoutReplacement) {
  unsigned int n = BV_RF_subjSize;
  char *flags = cvector(1, n);
  for (unsigned int i = 1; i <= n; ++i) flags[i] = 0;
  // Only subjects in caseList are flagged, so the distribution draws from them alone.
  for (unsigned int i = 1; i <= caseCount; ++i) flags[caseList[i]] = 1;
  DistributionObj *obj = makeDistributionObjRaw();
  obj->weightType = BV_RF_subjWeightType;
  obj->flags = flags;
  obj->size = n;
  obj->weight = BV_RF_subjWeight;
  obj->weightSorted = BV_RF_subjWeightSorted;
  obj->densitySize = BV_RF_subjWeightDensitySize;
  initializeCDFNew(tree, obj);
  for (unsigned int i = 1; i <= sampleSize; ++i) {
    unsigned int drawn = sampleFromCDFNew(ran1A, tree, obj);
    // With replacement a draw of 0 means no case carries weight; taking it
    // would corrupt the membership rows.
    if (drawn == 0) noCasesLeft(sampleSize);
    sample[i] = drawn;
    // Without replacement the distribution is updated after every draw, before the next one.
    if (withoutReplacement) updateCDFNew(tree, obj);
  }
  discardCDFNew(tree, obj);
  freeDistributionObjRaw(obj);
  free_cvector(flags, 1, n);
}

char bootstrap(char mode, unsigned int tree, Node *root, unsigned int *caseList, unsigned int caseCount,
               unsigned int *sample, unsigned int sampleSize) {
  unsigned int bootMode = runRequest().bootMode;
  bool withoutReplacement = runRequest().bootWithoutReplacement;
  switch (bootMode) {
    case BOOT_MODE_NONE:
      // The sampleSize passed in is ignored here; the sample is the whole case list.
      for (unsigned int i = 1; i <= caseCount; ++i) sample[i] = caseList[i];
      sampleSize = caseCount;
      break;
    case BOOT_MODE_USER: {
      unsigned int k = 0;
      for (unsigned int i = 1; i <= BV_RF_subjSize; ++i) {
        // Subject i is repeated by its given copy count, in subject order. Before each write the
        // total is checked against sampleSize, and it then becomes the sample size.
        int copies = BV_RF_bootstrapIn[tree][i];
        for (int c = 0; c < copies; ++c) {
          if (k == sampleSize) {
            fatalInternal("In-bag counts exceed the bootstrap size:  %10d", sampleSize);
          }
          sample[++k] = i;
        }
      }
      sampleSize = k;
      break;
    }
    default:
      if (BV_RF_subjWeightType == 2 || BV_RF_subjWeightType == 3)
        drawWeighted(tree, caseList, caseCount, sample, sampleSize, withoutReplacement);
      else
        drawUniform(tree, caseList, caseCount, sample, sampleSize, withoutReplacement);
      break;
  }

  // The rows are reset over every observation before marking, so nothing from an earlier use of
  // the tree's rows carries over.
  char *inBag = BV_RF_bootMembershipFlag[tree];
  char *outOfBag = BV_RF_oobMembershipFlag[tree];
  unsigned int *count = BV_RF_bootMembershipCount[tree];
  for (unsigned int i = 1; i <= BV_RF_observationSize; ++i) {
    inBag[i] = 0;
    outOfBag[i] = 1;
    count[i] = 0;
  }
  bool returnCounts = runRequest().membership && BV_RF_BOOT_CT_ptr != nullptr;
  unsigned int *drawList = BV_RF_bootMembershipIndex[tree];
  // A case drawn twice appears twice in drawList and gets a count of 2. With 5 observations, the
  // sample {3, 3, 5} gives in-bag {3, 5}, out-of-bag {1, 2, 4} and count[3] = 2.
  for (unsigned int i = 1; i <= sampleSize; ++i) {
    unsigned int c = sample[i];
    drawList[i] = c;
    inBag[c] = 1;
    outOfBag[c] = 0;
    ++count[c];
    if (returnCounts) ++BV_RF_BOOT_CT_ptr[tree][c];
  }
  unsigned int ibg = 0, oob = 0;
  // The in-bag size counts distinct cases, so it can be smaller than sampleSize.
  for (unsigned int i = 1; i <= BV_RF_observationSize; ++i) {
    if (inBag[i])
      BV_RF_ibgMembershipIndex[tree][++ibg] = i;
    else
      BV_RF_oobMembershipIndex[tree][++oob] = i;
  }
  BV_RF_ibgSize[tree] = ibg;
  BV_RF_oobSize[tree] = oob;

  // The signature is taken over the drawn sample, with repeated cases counted each time.
  return getNodeSign(mode, tree, root, sample, sampleSize);
}

// Order shared by the training and test variable lists: responses from -1
// downward, then covariates ascending.
static long long signatureOrder(int v) { return v < 0 ? -static_cast<long long>(v) : (1LL << 40) + v; }

char getNodeSign(char mode, unsigned int tree, Node *node, unsigned int *list, unsigned int count) {
  char result = 1;
  bool testPart = mode == RF_PRED && BV_RF_fmRecordSize > 0;
  if (BV_RF_mRecordSize > 0) {
    unsigned int size = BV_RF_mpIndexSize;
    stackMPSign(node, size);
    unsigned int *missing = uivector(1, size > 0 ? size : 1);
    for (unsigned int p = 1; p <= size; ++p) missing[p] = 0;
    // When countMissingByPlace returns false, the counts are made here instead. A case whose
    // record map entry is 0 adds nothing.
    if (!countMissingByPlace(list, count, missing)) {
      for (unsigned int i = 1; i <= count; ++i) {
        unsigned int r = BV_RF_mRecordMap[list[i]];
        if (r == 0) continue;
        for (unsigned int p = 1; p <= size; ++p) {
          int v = BV_RF_mpIndex[p];
          // Responses, which are negative, map to row -v, and covariates map to row ySize + v.
          unsigned int row = v < 0 ? static_cast<unsigned int>(-v) : BV_RF_ySize + static_cast<unsigned int>(v);
          if (BV_RF_mpSign[row][r] == 1) ++missing[p];
        }
      }
    }
    unsigned int allMissingCovariates = 0;
    for (unsigned int p = 1; p <= size; ++p) {
      // The sign is -1 when every case misses the variable, 1 when some do and 0 when none do.
      // With count 0 every variable gets -1.
      if (missing[p] == count) {
        node->mpSign[p] = -1;
        if (BV_RF_mpIndex[p] < 0)
          result = 0;
        else
          ++allMissingCovariates;
      } else {
        node->mpSign[p] = missing[p] > 0 ? 1 : 0;
      }
    }
    // The result is 0 when any response is missing in every case, or when every tracked variable
    // is a covariate missing in every case.
    if (allMissingCovariates == size) result = 0;
    free_uivector(missing, 1, size > 0 ? size : 1);
  }
  if (testPart) {
    unsigned int fsize = BV_RF_fmpIndexSize;
    stackFMPSign(node, fsize);
    // Test signs start at 1 and become -1 only where the training signature marks the same
    // variable as missing in every case.
    for (unsigned int q = 1; q <= fsize; ++q) node->fmpSign[q] = 1;
    if (BV_RF_mRecordSize > 0) {
      unsigned int p = 1, q = 1;
      // The merge walk needs both lists sorted by signatureOrder. For example, -1 maps to 1, -2 to
      // 2 and covariate 3 to 2^40 + 3, so responses come before covariates.
      while (p <= BV_RF_mpIndexSize && q <= fsize) {
        long long a = signatureOrder(BV_RF_mpIndex[p]), b = signatureOrder(BV_RF_fmpIndex[q]);
        if (a == b) {
          if (node->mpSign[p] == -1) node->fmpSign[q] = -1;
          ++p;
          ++q;
        } else if (a < b) {
          ++p;
        } else {
          ++q;
        }
      }
    }
  }
  return result;
}
