// The grow entry: reads the 38 arguments into the run state, applies the
// default option rules and runs the driver in grow mode.
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "host/entry_args.h"
#include "host/entry_readers.h"
#include "host/fatal.h"
#include "host/grow_checks.h"
#include "host/grow_defaults.h"
#include "engine/core/options.h"
#include "host/output_list.h"
#include "engine/core/run_state.h"
#include "host/class_levels.h"
#include "host/views.h"
#include "engine/core/request.h"
#include "engine/driver/driver.h"

#include <cstring>
#include <ctime>

namespace {

// Unlike a bare realView, a missing vector is fatal here; a supplied one is still checked by
// realView against the needed length.
double *requiredRealView(SEXP value, unsigned long long needed, const char *what) {
  if (value == R_NilValue) fatalParameter("%s must be supplied.", what);
  return realView(value, needed, what);
}

// A matrix handed in with dimensions must have the ones the sizes imply.
void checkMatrixShape(SEXP value, unsigned int rows, unsigned int columns, const char *what) {
  // Only a dim attribute is checked, so a plain vector passes; the length test each caller makes
  // first stays the main guard.
  SEXP dim = Rf_getAttrib(value, R_DimSymbol);
  if (dim == R_NilValue) return;
  if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 || (unsigned int)INTEGER(dim)[0] != rows ||
      (unsigned int)INTEGER(dim)[1] != columns)
    fatalParameter("%s must have %u rows and %u columns.", what, rows, columns);
}

// The list form replaces both the scalar vtry and vtryArray: element 0 is the count, 1 the matrix,
// 2 and 3 the block size and mode. A list with a non-zero count but no matrix turns vtry off, and
// block size and mode stay 0 unless the list supplies them.
void readVtry(SEXP vtry, SEXP vtryArray, SEXP vtryList) {
  BV_RF_vtry = sizeArgument(vtry, "vtry");
  BV_RF_vtryArray = nullptr;
  BV_RF_vtryBlockSize = 0;
  BV_RF_vtryMode = 0;
  SEXP matrix = vtryArray;
  if (vtryList != R_NilValue) {
    BV_RF_vtry = sizeArgument(listElement(vtryList, 0), "vtry");
    if (BV_RF_vtry != 0) {
      matrix = listElement(vtryList, 1);
      if (matrix == R_NilValue) {
        BV_RF_vtry = 0;
      } else {
        BV_RF_vtryBlockSize = sizeArgument(listElement(vtryList, 2), "vtry block size");
        BV_RF_vtryMode = sizeArgument(listElement(vtryList, 3), "vtry mode");
      }
    }
  }
  if (BV_RF_vtry != 0) {
    // With 10 covariates and 500 trees the matrix must hold 5000 integers; xSize must already be
    // read, so readCovariates has to run first.
    integerVectorArgument(matrix, (unsigned long long)BV_RF_xSize * BV_RF_ntree, "vtry matrix");
    // Variables by trees: the transposed shape has the right length but
    // would be read wrongly.
    checkMatrixShape(matrix, BV_RF_xSize, BV_RF_ntree, "vtry matrix");
    BV_RF_vtryArray = static_cast<int **>(copy2DObject(matrix, 1, true, BV_RF_ntree, BV_RF_xSize));
  }
}

// The response description is positional: count, type codes, level maxima, level counts, subject
// membership, event-type count and event types. Missing type codes leave rType null, a missing
// event-type count means zero and no event-type vector is read, and with no responses no response
// matrix is copied.
void readResponses(SEXP description, SEXP levels, SEXP responseIn) {
  BV_RF_ySize = sizeArgument(listElement(description, 0), "Response count");
  unsigned int y = BV_RF_ySize;
  SEXP types = listElement(description, 1);
  checkCodes(types, y, "Response type codes");
  BV_RF_rType = types == R_NilValue ? nullptr : static_cast<char *>(copy1DObject(types, 0, y, true));
  BV_RF_rLevelsMax = intView(listElement(description, 2), y, "Response level maxima");
  BV_RF_rLevelsCnt = intView(listElement(description, 3), factorCount(BV_RF_rType, y, true), "Response level counts");
  // Sized by the case count, so observationSize must be read before this is called.
  BV_RF_subjIn = intView(listElement(description, 4), BV_RF_observationSize, "Subject membership");
  SEXP eventTypeSize = listElement(description, 5);
  BV_RF_eventTypeSize = eventTypeSize == R_NilValue ? 0 : sizeArgument(eventTypeSize, "Event type count");
  BV_RF_eventType = BV_RF_eventTypeSize == 0
                        ? nullptr
                        : intView(listElement(description, 6), BV_RF_eventTypeSize, "Event types");
  BV_RF_rLevelsSEXP = levels;
  BV_RF_responseIn = nullptr;
  if (y > 0) {
    realVectorArgument(responseIn, (unsigned long long)BV_RF_observationSize * y, "Response matrix");
    checkMatrixShape(responseIn, BV_RF_observationSize, y, "Response matrix");
    BV_RF_responseIn = static_cast<double **>(copy2DObject(responseIn, 2, true, y, BV_RF_observationSize));
  }
}

// The first four elements follow the response layout, then come the xt and st type vectors; the
// covariate matrix is copied only when p is non-zero.
void readCovariates(SEXP description, SEXP levels, SEXP observationIn) {
  BV_RF_xSize = sizeArgument(listElement(description, 0), "Covariate count");
  unsigned int p = BV_RF_xSize;
  SEXP types = listElement(description, 1);
  checkCodes(types, p, "Covariate type codes");
  BV_RF_xType = types == R_NilValue ? nullptr : static_cast<char *>(copy1DObject(types, 0, p, true));
  BV_RF_xLevelsMax = intView(listElement(description, 2), p, "Covariate level maxima");
  BV_RF_xLevelsCnt = intView(listElement(description, 3), factorCount(BV_RF_xType, p, false), "Covariate level counts");
  BV_RF_xtType = intView(listElement(description, 4), p, "Covariate xt types");
  BV_RF_stType = intView(listElement(description, 5), p, "Covariate st types");
  BV_RF_xLevelsSEXP = levels;
  BV_RF_observationIn = nullptr;
  if (p > 0) {
    realVectorArgument(observationIn, (unsigned long long)BV_RF_observationSize * p, "Covariate matrix");
    checkMatrixShape(observationIn, BV_RF_observationSize, p, "Covariate matrix");
    BV_RF_observationIn = static_cast<double **>(copy2DObject(observationIn, 2, true, p, BV_RF_observationSize));
  }
}

// Subject entries are 1-based by case and each must lie in 1 .. BV_RF_subjSize; with 4 subjects, a
// 0 or a 5 at any case is fatal. Absent membership skips the check.
void checkSubjects() {
  if (BV_RF_subjIn == nullptr) return;
  for (unsigned int i = 1; i <= BV_RF_observationSize; i++) {
    if (BV_RF_subjIn[i] < 1 || (unsigned int)BV_RF_subjIn[i] > BV_RF_subjSize)
      fatalParameter("Subject of case %u is out of range 1 .. %u:  %10d \n", i, BV_RF_subjSize, BV_RF_subjIn[i]);
  }
}

// The caller's vectors are the data; only the tables laid over them and
// the type-code copies are released here.
void releaseGrowViews() {
  // Each free mirrors the matching copy's index base and count, and the pointers are nulled
  // afterwards so no stale table stays in the run state.
  free_1DObject(BV_RF_rType, 0, BV_RF_ySize);
  free_1DObject(BV_RF_xType, 0, BV_RF_xSize);
  free_2DObject(BV_RF_responseIn, 2, BV_RF_ySize != 0, BV_RF_ySize);
  free_2DObject(BV_RF_bootstrapIn, 1, BV_RF_bootstrapIn != nullptr, BV_RF_ntree);
  free_2DObject(BV_RF_observationIn, 2, BV_RF_xSize != 0, BV_RF_xSize);
  free_2DObject(BV_RF_qStarPlus, 2, BV_RF_qStarPlus != nullptr, BV_RF_ySize);
  free_2DObject(BV_RF_vtryArray, 1, BV_RF_vtry != 0 && BV_RF_vtryArray != nullptr, BV_RF_ntree);
  BV_RF_rType = BV_RF_xType = nullptr;
  BV_RF_responseIn = BV_RF_observationIn = BV_RF_qStarPlus = nullptr;
  BV_RF_bootstrapIn = BV_RF_vtryArray = nullptr;
}
}  // namespace

// Searches the names from the last element back and writes into the first value of the first
// match; a null or non-list argument is ignored.
void storeCpuTime(SEXP list, clock_t start) {
  if (list == nullptr || TYPEOF(list) != VECSXP) return;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t k = Rf_xlength(list) - 1; k >= 0; k--) {
    if (std::strcmp(CHAR(STRING_ELT(names, k)), "cTimeInternal") == 0) {
      REAL(VECTOR_ELT(list, k))[0] = (double)(clock() - start) / 1000.0;
      return;
    }
  }
}

// Arguments are read so that every size comes before the vectors it sizes: tree and case counts
// come before the tree selection and responses, and covariates come before vtry. Weights and
// quantiles follow, and only then come the cross checks, the default rules and the engine.
extern "C" SEXP bv_tarnixGrow(SEXP traceFlag, SEXP seedPtr, SEXP optLow, SEXP optHigh, SEXP optSup,
                              SEXP splitRule, SEXP nsplit, SEXP mtry, SEXP growTrees, SEXP /*arg10*/, SEXP vtry,
                              SEXP vtryArray, SEXP vtryList, SEXP ytry, SEXP nodeSize, SEXP nodeDepth,
                              SEXP crWeightSize, SEXP crWeight, SEXP vimpThreshold, SEXP ntree,
                              SEXP observationSize, SEXP responseDescription, SEXP rLevels, SEXP responseIn,
                              SEXP covariateDescription, SEXP xLevels, SEXP observationIn, SEXP sampling,
                              SEXP xWeightStat, SEXP yWeight, SEXP xWeight, SEXP timeInterest, SEXP nImpute,
                              SEXP perfBlock, SEXP quantiles, SEXP qStarPlus, SEXP unoWeight, SEXP numThreads) {
  return tarnixEntry([&]() -> SEXP {
    // Taken first so the stored time spans reading, growing and releasing.
    clock_t start = clock();
    setUserTraceFlag((unsigned int)integerArgument(traceFlag, "Trace flag"));
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    // Cleared so that a run which makes no output list returns R_NilValue below.
    BV_RF_sexpVector[0] = BV_RF_sexpVector[1] = nullptr;

    int seed = integerArgument(seedPtr, "Random seed");
    BV_RF_opt = (unsigned int)integerArgument(optLow, "Options");
    // An anonymous forest is one restored without its training data; a
    // grow call always has them, and the data preparation must not skip
    // what growing needs.
    BV_RF_opt &= ~OPT_ANONYMOUS;
    BV_RF_optHigh = (unsigned int)integerArgument(optHigh, "High options");
    BV_RF_optSup = (unsigned int)integerArgument(optSup, "Supplementary options");
    BV_RF_splitRule = sizeArgument(splitRule, "Split rule");
    BV_RF_nsplit = sizeArgument(nsplit, "Number of split points");
    BV_RF_mtry = sizeArgument(mtry, "mtry");
    BV_RF_ytry = sizeArgument(ytry, "ytry");
    BV_RF_nodeSize = sizeArgument(nodeSize, "Node size");
    BV_RF_nodeDepth = integerArgument(nodeDepth, "Node depth");
    BV_RF_crWeightSize = sizeArgument(crWeightSize, "Competing-risk weight count");
    BV_RF_crWeight = BV_RF_crWeightSize == 0 ? nullptr
                                             : requiredRealView(crWeight, BV_RF_crWeightSize, "Competing-risk weights");
    BV_RF_vimpThreshold = realArgument(vimpThreshold, "Importance threshold");
    BV_RF_ntree = sizeArgument(ntree, "Number of trees");
    BV_RF_observationSize = sizeArgument(observationSize, "Number of cases");
    // A share of a forest grown elsewhere in pieces: only the trees whose
    // entry is non-zero are grown, each from the streams it has in the
    // whole forest, and the record numbers them as the whole forest does.
    BV_RF_getTree = nullptr;
    if (growTrees != R_NilValue) {
      BV_RF_getTree = intView(growTrees, BV_RF_ntree, "Trees to grow");
      bool any = false;
      // The selection is 1-based over the trees; the loop stops at the first non-zero entry, and
      // an all-zero selection is refused.
      for (unsigned int t = 1; t <= BV_RF_ntree && !any; t++) any = BV_RF_getTree[t] != 0;
      if (!any) fatalParameter("Trees to grow must select at least one tree.");
    }

    readResponses(responseDescription, rLevels, responseIn);
    readCovariates(covariateDescription, xLevels, observationIn);
    readVtry(vtry, vtryArray, vtryList);
    readSampling(sampling);
    checkSubjects();

    // These two go through requiredRealView and must be supplied; response weights, time points,
    // quantiles and case weights go straight to realView.
    BV_RF_xWeightStat = requiredRealView(xWeightStat, BV_RF_xSize, "Split statistic weights");
    BV_RF_yWeight = realView(yWeight, BV_RF_ySize, "Response weights");
    BV_RF_xWeight = requiredRealView(xWeight, BV_RF_xSize, "Covariate weights");
    BV_RF_timeInterestSize = sizeArgument(listElement(timeInterest, 0), "Time point count");
    BV_RF_timeInterest = realView(listElement(timeInterest, 1), BV_RF_timeInterestSize, "Time points");
    BV_RF_nImpute = sizeArgument(nImpute, "Number of imputations");
    BV_RF_perfBlock = sizeArgument(perfBlock, "Error block");
    BV_RF_quantileSize = sizeArgument(listElement(quantiles, 0), "Quantile count");
    BV_RF_quantile = realView(listElement(quantiles, 1), BV_RF_quantileSize, "Quantiles");
    // A missing third element leaves the epsilon at 0.
    BV_RF_qEpsilon = listElement(quantiles, 2) == R_NilValue ? 0.0 : realArgument(listElement(quantiles, 2), "Quantile epsilon");
    BV_RF_qStarPlus = nullptr;
    // Copied only when given and there are responses: a y by y matrix, e.g. 9 values for 3
    // responses.
    if (qStarPlus != R_NilValue && BV_RF_ySize != 0) {
      realVectorArgument(qStarPlus, (unsigned long long)BV_RF_ySize * BV_RF_ySize, "Mahalanobis matrix");
      BV_RF_qStarPlus = static_cast<double **>(copy2DObject(qStarPlus, 2, true, BV_RF_ySize, BV_RF_ySize));
    }
    BV_RF_unoWeight = realView(unoWeight, BV_RF_observationSize, "Performance case weights");
    BV_RF_numThreads = integerArgument(numThreads, "Thread count");

    // Order matters: the cross checks see the arguments as handed in, the defaults then rewrite
    // the options and may zero ySize for unsupervised rules, and the request is decoded from the
    // rewritten words.
    checkGrowArguments();
    processDefaultGrow();
    tarnix(RF_GROW, seed, decodeRequest(RF_GROW, BV_RF_opt, BV_RF_optHigh));
    releaseGrowViews();
    // Stored after releaseGrowViews, so the release is included in the time.
    storeCpuTime(BV_RF_sexpVector[0], start);
    return BV_RF_sexpVector[0] == nullptr ? R_NilValue : BV_RF_sexpVector[0];
  });
}
