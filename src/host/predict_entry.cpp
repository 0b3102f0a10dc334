// The predict entry: reads the 63 arguments into the run state, checks
// them against each other, applies the default option rules and runs the
// driver in predict mode (test cases given) or restore mode (none).
#include "engine/core/request.h"
#include "engine/driver/driver.h"
#include "engine/forest/forest_record.h"
#include "engine/core/console.h"
#include "engine/core/split_rule_table.h"
#include "host/entry_args.h"
#include "host/entry_readers.h"
#include "host/fatal.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "host/output_list.h"
#include "host/predict_checks.h"
#include "engine/core/run_state.h"
#include "host/class_levels.h"
#include "host/views.h"
#include "engine/numeric/nrutil.h"

#include <ctime>

// Called last, with the clock reading taken as the entry began.
void storeCpuTime(SEXP list, clock_t start);

namespace {
// Size of the target list made here (0: none; the engine frees what is
// left of a failed call).
unsigned int defaultTargetsMade = 0;

// A record vector: NULL stays absent; otherwise its type is checked and
// its length kept for the record checks.
const int *intRecord(SEXP value, unsigned long long *length, const char *what) {
  *length = 0;
  // NULL gives a null pointer with length 0, so an optional record simply stays absent.
  if (value == R_NilValue) return nullptr;
  // The type is checked before INTEGER reads the vector.
  if (TYPEOF(value) != INTSXP) fatalParameter("Forest record %s must be an integer vector.", what);
  *length = (unsigned long long)Rf_xlength(value);
  return INTEGER(value);
}
const double *realRecord(SEXP value, unsigned long long *length, const char *what) {
  *length = 0;
  if (value == R_NilValue) return nullptr;
  if (TYPEOF(value) != REALSXP) fatalParameter("Forest record %s must be a double vector.", what);
  *length = (unsigned long long)Rf_xlength(value);
  return REAL(value);
}
// A topology column: one entry per line of the record, exactly.
template <class T>
const T *column(SEXP value, unsigned long long lines, const char *what) {
  unsigned long long length = 0;
  const T *data;
  // The element size picks the reader: column<double> reads contPT, and column<int> reads the
  // other topology columns.
  if constexpr (sizeof(T) == sizeof(double))
    data = realRecord(value, &length, what);
  else
    data = intRecord(value, &length, what);
  // Unlike the terminal records, topology columns are required.
  if (data == nullptr) fatalParameter("Forest record %s must be supplied.", what);
  // A record of 10 lines with a 9-entry nodeID is rejected.
  if (length != lines)
    fatalParameter("Forest record %s holds %llu entries, but the record has %llu lines.", what, length, lines);
  return data;
}

// Matrix of `rows` cases by `columns` variables; NULL allowed only when
// `optional`.
double **matrixView(SEXP value, unsigned int rows, unsigned int columns, bool optional, const char *what) {
  // With no columns there is no matrix, whatever the value holds.
  if (columns == 0) return nullptr;
  // An optional matrix may be NULL; a required one goes on to the length check, which then rejects
  // it.
  if (value == R_NilValue && optional) return nullptr;
  // The length is rows times columns in 64 bits: 100 cases by 5 variables need 500 doubles.
  realVectorArgument(value, (unsigned long long)rows * columns, what);
  SEXP dim = Rf_getAttrib(value, R_DimSymbol);
  // A dim attribute is optional, but when present it must be exactly rows by columns; a plain
  // vector of the right length also passes.
  if (dim != R_NilValue && (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
                            (unsigned int)INTEGER(dim)[0] != rows || (unsigned int)INTEGER(dim)[1] != columns))
    fatalParameter("%s must have %u rows and %u columns.", what, rows, columns);
  // The view is indexed column first, matching the data[j][i] reads in the checks.
  return static_cast<double **>(copy2DObject(value, 2, true, columns, rows));
}

void readResponses(SEXP description, SEXP levels, SEXP responseIn) {
  // The description list holds, in order, the count, type codes, level maxima, level counts,
  // subject membership, event type count and event types.
  BV_RF_ySize = sizeArgument(listElement(description, 0), "Response count");
  const unsigned int y = BV_RF_ySize;
  SEXP types = listElement(description, 1);
  checkCodes(types, y, "Response type codes");
  // NULL codes leave a null pointer, which checkPredictArguments rejects when the count is
  // nonzero.
  BV_RF_rType = types == R_NilValue ? nullptr : static_cast<char *>(copy1DObject(types, 0, y, true));
  BV_RF_rLevelsMax = intView(listElement(description, 2), y, "Response level maxima");
  // Level counts are sized by the number of factor responses, not by all responses.
  BV_RF_rLevelsCnt = intView(listElement(description, 3), factorCount(BV_RF_rType, y, true), "Response level counts");
  BV_RF_subjIn = intView(listElement(description, 4), BV_RF_observationSize, "Subject membership");
  SEXP eventTypeSize = listElement(description, 5);
  // The event type count is optional, and zero leaves the event types unread.
  BV_RF_eventTypeSize = eventTypeSize == R_NilValue ? 0 : sizeArgument(eventTypeSize, "Event type count");
  BV_RF_eventType =
      BV_RF_eventTypeSize == 0 ? nullptr : intView(listElement(description, 6), BV_RF_eventTypeSize, "Event types");
  BV_RF_rLevelsSEXP = levels;
  // An anonymous forest comes without its training data.
  BV_RF_responseIn = matrixView(responseIn, BV_RF_observationSize, y, (BV_RF_opt & OPT_ANONYMOUS) != 0,
                                "Response matrix");
}

void readCovariates(SEXP description, SEXP levels, SEXP observationIn) {
  BV_RF_xSize = sizeArgument(listElement(description, 0), "Covariate count");
  const unsigned int p = BV_RF_xSize;
  SEXP types = listElement(description, 1);
  checkCodes(types, p, "Covariate type codes");
  BV_RF_xType = types == R_NilValue ? nullptr : static_cast<char *>(copy1DObject(types, 0, p, true));
  BV_RF_xLevelsMax = intView(listElement(description, 2), p, "Covariate level maxima");
  BV_RF_xLevelsCnt = intView(listElement(description, 3), factorCount(BV_RF_xType, p, false), "Covariate level counts");
  // These are not read by predict and are cleared so nothing of an earlier call remains.
  BV_RF_xtType = BV_RF_stType = nullptr;
  BV_RF_xLevelsSEXP = levels;
  BV_RF_observationIn = matrixView(observationIn, BV_RF_observationSize, p, (BV_RF_opt & OPT_ANONYMOUS) != 0,
                                   "Covariate matrix");
}

void readTopology(SEXP totalNodeCount, SEXP leafCount, SEXP treeID, SEXP nodeID, SEXP nodeSZ, SEXP brnodeID,
                  SEXP splits) {
  ForestRecordIn &in = BV_RF_forestIn;
  // The line count is read as signed, so a zero or negative count is caught before it turns into a
  // 64-bit size.
  const int lines = integerArgument(totalNodeCount, "Forest record line count");
  if (lines < 1) fatalParameter("Forest record line count must be positive:  %10d \n", lines);
  in.lines = (unsigned long long)lines;
  // One leaf count per tree, so ntree must already be read.
  in.leafCount = integerVectorArgument(leafCount, BV_RF_ntree, "Forest leaf counts");
  in.treeID = column<int>(treeID, in.lines, "treeID");
  in.nodeID = column<int>(nodeID, in.lines, "nodeID");
  in.nodeSZ = column<int>(nodeSZ, in.lines, "nodeSZ");
  in.brnodeID = column<int>(brnodeID, in.lines, "brnodeID");
  // Four elements are required; the fifth, mwcpPT, is read as an optional record with its own
  // length.
  if (TYPEOF(splits) != VECSXP || Rf_xlength(splits) < 4)
    fatalParameter("Forest split values must be a list of parmID, contPT, mwcpSZ, fsrecID and mwcpPT.");
  in.parmID = column<int>(listElement(splits, 0), in.lines, "parmID");
  in.contPT = column<double>(listElement(splits, 1), in.lines, "contPT");
  in.mwcpSZ = column<int>(listElement(splits, 2), in.lines, "mwcpSZ");
  in.fsrecID = column<int>(listElement(splits, 3), in.lines, "fsrecID");
  // The mwcpPT length is kept as the word count, not the line count.
  in.words = intRecord(listElement(splits, 4), &in.wordCount, "mwcpPT");
}

void readTerminalRecords(SEXP rmbr, SEXP ambr, SEXP rcnt, SEXP acnt, SEXP surv, SEXP mort, SEXP nlsn, SEXP cshz,
                         SEXP cifn) {
  ForestRecordIn &in = BV_RF_forestIn;
  // Each terminal record is optional, and its length is kept for checks against the topology.
  in.rmbr = intRecord(rmbr, &in.rmbrLength, "rmbrMembership");
  in.ambr = intRecord(ambr, &in.ambrLength, "ambrMembership");
  in.rcnt = intRecord(rcnt, &in.rcntLength, "tnRCNT");
  in.acnt = intRecord(acnt, &in.acntLength, "tnACNT");
  in.surv = realRecord(surv, &in.survLength, "tnSURV");
  in.mort = realRecord(mort, &in.mortLength, "tnMORT");
  in.nlsn = realRecord(nlsn, &in.nlsnLength, "tnNLSN");
  in.cshz = realRecord(cshz, &in.cshzLength, "tnCSHZ");
  in.cifn = realRecord(cifn, &in.cifnLength, "tnCIFN");
}

void readSeeds(SEXP seeds) {
  ForestRecordIn &in = BV_RF_forestIn;
  in.seed = integerVectorArgument(listElement(seeds, 0), BV_RF_ntree, "Forest seeds");
  SEXP vimp = listElement(seeds, 1);
  in.seedVimp = vimp == R_NilValue ? nullptr : integerVectorArgument(vimp, BV_RF_ntree, "Forest importance seeds");
  // Offsetting one element back gives 1-based arrays, so BV_RF_seed_[t] is the seed of tree t.
  BV_RF_seed_ = const_cast<int *>(in.seed) - 1;
  BV_RF_seedVimp_ = in.seedVimp == nullptr ? nullptr : const_cast<int *>(in.seedVimp) - 1;
  // The third element holds the grow options.
  BV_RF_optLoGrow = (unsigned int)integerArgument(listElement(seeds, 2), "Grow options");
}

// Marginal predictors, the predictors whose importance is wanted, and the
// partial dependence request; each vector is checked against its count.
void readRestoreRequests(SEXP marginal, SEXP interaction, SEXP partial) {
  // Each count is read first and its vector is then read at that length; an absent count means
  // zero.
  BV_RF_xMarginalSize = marginal == R_NilValue ? 0 : sizeArgument(listElement(marginal, 0), "Marginal count");
  BV_RF_xMarginal =
      BV_RF_xMarginalSize == 0 ? nullptr : intView(listElement(marginal, 1), BV_RF_xMarginalSize, "Marginal predictors");
  // A nonzero marginal count without its predictors is rejected.
  if (BV_RF_xMarginalSize > 0 && BV_RF_xMarginal == nullptr) fatalParameter("Marginal predictors must be supplied.");
  SEXP size = listElement(interaction, 0);
  BV_RF_intrPredictorSize = size == R_NilValue ? 0 : sizeArgument(size, "Importance predictor count");
  BV_RF_intrPredictor = BV_RF_intrPredictorSize == 0
                            ? nullptr
                            : intView(listElement(interaction, 1), BV_RF_intrPredictorSize, "Importance predictors");
  SEXP type = listElement(partial, 0), xvar = listElement(partial, 1);
  BV_RF_partialType = type == R_NilValue ? 0 : sizeArgument(type, "Partial type");
  BV_RF_partialXvar = xvar == R_NilValue ? 0 : sizeArgument(xvar, "Partial x-variable");
  SEXP length = listElement(partial, 2);
  BV_RF_partialLength = length == R_NilValue ? 0 : sizeArgument(length, "Partial length");
  BV_RF_partialValue = BV_RF_partialLength == 0
                           ? nullptr
                           : realView(listElement(partial, 3), BV_RF_partialLength, "Partial values");
  SEXP length2 = listElement(partial, 4);
  BV_RF_partialLength2 = length2 == R_NilValue ? 0 : sizeArgument(length2, "Second partial length");
  BV_RF_partialXvar2 = nullptr;
  BV_RF_partialValue2 = nullptr;
  // The second-order x-variables and values are required together once their length is nonzero.
  if (BV_RF_partialLength2 > 0) {
    BV_RF_partialXvar2 = intView(listElement(partial, 5), BV_RF_partialLength2, "Second order partial x-variables");
    BV_RF_partialValue2 = realView(listElement(partial, 6), BV_RF_partialLength2, "Second order partial values");
    if (BV_RF_partialXvar2 == nullptr || BV_RF_partialValue2 == nullptr)
      fatalParameter("Second order partial x-variables and their values must be supplied.");
  }
}

// Without a list of target responses every response of a regression or
// classification forest is one, as when it was grown; a survival forest
// has none.
void defaultTargets() {
  // Explicit targets, no responses or missing type codes leave the targets as they are.
  if (BV_RF_rTargetCount > 0 || BV_RF_ySize == 0 || BV_RF_rType == nullptr) return;
  for (unsigned int j = 1; j <= BV_RF_ySize; j++)
    if (BV_RF_rType[j] == 'T' || BV_RF_rType[j] == 'S') return;
  BV_RF_rTargetCount = BV_RF_ySize;
  // The count is recorded so releasePredictViews frees this array and never a target view read
  // from the arguments.
  BV_RF_rTarget = ivector(1, BV_RF_ySize);
  for (unsigned int j = 1; j <= BV_RF_ySize; j++) BV_RF_rTarget[j] = (int)j;
  defaultTargetsMade = BV_RF_ySize;
}

// Grow-only parameters keep nothing of an earlier grow call.
void clearGrowState() {
  // Resets every grow-only setting to a neutral value before the predict arguments are read.
  BV_RF_optSup = 0;
  BV_RF_splitRule = kNoSplitRule;
  BV_RF_nsplit = BV_RF_mtry = BV_RF_ytry = 0;
  BV_RF_nodeSize = 0;
  BV_RF_nodeDepth = -1;
  BV_RF_crWeightSize = 0;
  BV_RF_crWeight = nullptr;
  BV_RF_vtry = 0;
  BV_RF_vtryArray = nullptr;
  BV_RF_vtryBlockSize = BV_RF_vtryMode = 0;
  BV_RF_xWeightStat = BV_RF_yWeight = BV_RF_xWeight = nullptr;
  BV_RF_qStarPlus = nullptr;
  BV_RF_nImpute = 1;
}

void releasePredictViews() {
  // Only the array made by defaultTargets is freed; a target view from the arguments is just
  // dropped.
  if (defaultTargetsMade > 0) free_ivector(BV_RF_rTarget, 1, defaultTargetsMade);
  defaultTargetsMade = 0;
  BV_RF_rTarget = nullptr;
  free_1DObject(BV_RF_rType, 0, BV_RF_ySize);
  free_1DObject(BV_RF_xType, 0, BV_RF_xSize);
  // The third argument tells whether there is a matrix to free, so absent matrices are skipped.
  free_2DObject(BV_RF_responseIn, 2, BV_RF_responseIn != nullptr, BV_RF_ySize);
  free_2DObject(BV_RF_observationIn, 2, BV_RF_observationIn != nullptr, BV_RF_xSize);
  free_2DObject(BV_RF_bootstrapIn, 1, BV_RF_bootstrapIn != nullptr, BV_RF_ntree);
  free_2DObject(BV_RF_fresponseIn, 2, BV_RF_fresponseIn != nullptr, BV_RF_frSize);
  free_2DObject(BV_RF_fobservationIn, 2, BV_RF_fobservationIn != nullptr, BV_RF_xSize);
  BV_RF_rType = BV_RF_xType = nullptr;
  BV_RF_responseIn = BV_RF_observationIn = BV_RF_fresponseIn = BV_RF_fobservationIn = nullptr;
  BV_RF_bootstrapIn = nullptr;
  // Resetting the record drops its pointers into R vectors before the call returns.
  BV_RF_forestIn = ForestRecordIn();
  BV_RF_seed_ = BV_RF_seedVimp_ = nullptr;
}
}  // namespace

extern "C" SEXP bv_tarnixPredict(SEXP traceFlag, SEXP seedPtr, SEXP optLow, SEXP optHigh, SEXP vimpThreshold,
                                 SEXP ntree, SEXP observationSize, SEXP responseDescription, SEXP rLevels,
                                 SEXP responseIn, SEXP covariateDescription, SEXP xLevels, SEXP observationIn,
                                 SEXP sampling, SEXP timeInterest, SEXP totalNodeCount, SEXP leafCount,
                                 SEXP seeds, SEXP, SEXP, SEXP treeID, SEXP nodeID, SEXP nodeSZ, SEXP brnodeID,
                                 SEXP splits, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                 SEXP, SEXP rmbr, SEXP ambr, SEXP rcnt, SEXP acnt, SEXP surv, SEXP mort, SEXP nlsn,
                                 SEXP cshz, SEXP cifn, SEXP regr, SEXP clas, SEXP targets, SEXP ptnCount,
                                 SEXP marginal, SEXP interaction, SEXP partial, SEXP fobservationSize, SEXP frSize,
                                 SEXP fresponseIn, SEXP fobservationIn, SEXP perfBlock, SEXP quantiles,
                                 SEXP getTree, SEXP unoWeight, SEXP numThreads) {
  // The body runs inside tarnixEntry.
  return tarnixEntry([&]() -> SEXP {
    clock_t start = clock();
    setUserTraceFlag((unsigned int)integerArgument(traceFlag, "Trace flag"));
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    // The output slots are cleared so a call that makes no list returns R NULL.
    BV_RF_sexpVector[0] = BV_RF_sexpVector[1] = nullptr;
    BV_RF_forestIn = ForestRecordIn();
    defaultTargetsMade = 0;
    // Clearing here means a predict after a grow starts from neutral grow settings.
    clearGrowState();

    int seed = integerArgument(seedPtr, "Random seed");
    BV_RF_opt = (unsigned int)integerArgument(optLow, "Options");
    BV_RF_optHigh = (unsigned int)integerArgument(optHigh, "High options");
    BV_RF_vimpThreshold = realArgument(vimpThreshold, "Importance threshold");
    // ntree and the case count are read first, because the readers below size their vectors by
    // them.
    BV_RF_ntree = sizeArgument(ntree, "Number of trees");
    BV_RF_observationSize = sizeArgument(observationSize, "Number of cases");
    readResponses(responseDescription, rLevels, responseIn);
    readCovariates(covariateDescription, xLevels, observationIn);
    readSampling(sampling);
    BV_RF_timeInterestSize = sizeArgument(listElement(timeInterest, 0), "Time point count");
    BV_RF_timeInterest = realView(listElement(timeInterest, 1), BV_RF_timeInterestSize, "Time points");
    readTopology(totalNodeCount, leafCount, treeID, nodeID, nodeSZ, brnodeID, splits);
    readSeeds(seeds);
    readTerminalRecords(rmbr, ambr, rcnt, acnt, surv, mort, nlsn, cshz, cifn);
    BV_RF_forestIn.regr = realRecord(regr, &BV_RF_forestIn.regrLength, "tnREGR");
    BV_RF_forestIn.clas = intRecord(clas, &BV_RF_forestIn.clasLength, "tnCLAS");
    SEXP targetCount = listElement(targets, 0);
    BV_RF_rTargetCount = targetCount == R_NilValue ? 0 : sizeArgument(targetCount, "Target response count");
    BV_RF_rTarget =
        BV_RF_rTargetCount == 0 ? nullptr : intView(listElement(targets, 1), BV_RF_rTargetCount, "Target responses");
    // Runs only after any explicit targets are read, since it keeps them when present.
    defaultTargets();
    BV_RF_ptnCount = sizeArgument(ptnCount, "Pruning target");
    readRestoreRequests(marginal, interaction, partial);
    BV_RF_fobservationSize = sizeArgument(fobservationSize, "Number of test cases");
    // The test response count is read only when there are test cases.
    BV_RF_frSize = BV_RF_fobservationSize == 0 ? 0 : sizeArgument(frSize, "Test response count");
    BV_RF_fresponseIn = nullptr;
    BV_RF_fobservationIn = nullptr;
    if (BV_RF_fobservationSize > 0) {
      // With test cases given, both test matrices are required.
      BV_RF_fresponseIn = matrixView(fresponseIn, BV_RF_fobservationSize, BV_RF_frSize, false, "Test response matrix");
      BV_RF_fobservationIn =
          matrixView(fobservationIn, BV_RF_fobservationSize, BV_RF_xSize, false, "Test covariate matrix");
    }
    BV_RF_perfBlock = sizeArgument(perfBlock, "Error block");
    BV_RF_quantileSize = sizeArgument(listElement(quantiles, 0), "Quantile count");
    BV_RF_quantile = realView(listElement(quantiles, 1), BV_RF_quantileSize, "Quantiles");
    BV_RF_qEpsilon = listElement(quantiles, 2) == R_NilValue ? 0.0 : realArgument(listElement(quantiles, 2), "Quantile epsilon");
    BV_RF_getTree = intView(getTree, BV_RF_ntree, "Trees to use");
    // Trees to use are required, because the seed check indexes them for every tree.
    if (BV_RF_getTree == nullptr) fatalParameter("Trees to use must be supplied.");
    // Sized as checkPredictArguments expects: test cases when present, otherwise training cases.
    BV_RF_unoWeight = realView(unoWeight, BV_RF_fobservationSize > 0 ? BV_RF_fobservationSize : BV_RF_observationSize,
                               "Performance case weights");
    BV_RF_numThreads = integerArgument(numThreads, "Thread count");

    // Checks, then defaults, then the driver; the defaults assume arguments already checked.
    checkPredictArguments();
    processDefaultPredict();
    // Test cases select predict mode; without them the forest is restored on its training data.
    const char mode = BV_RF_fobservationSize > 0 ? RF_PRED : RF_REST;
    tarnix(mode, seed, decodeRequest(mode, BV_RF_opt, BV_RF_optHigh));
    // Views are released once the driver returns; the output list outlives them.
    releasePredictViews();
    storeCpuTime(BV_RF_sexpVector[0], start);
    // Without an output list the call returns R NULL.
    return BV_RF_sexpVector[0] == nullptr ? R_NilValue : BV_RF_sexpVector[0];
  });
}
