/*
 * Plans and builds the output list of a forest run. plannedLength counts the elements, and
 * plannedBytes and workingBytes estimate their memory, so refuseUnaffordable can stop an
 * over-budget request before anything is made. stackDefinedOutputObjects then opens the list at
 * that count, reserves heap for the planned bytes and makes the elements in a fixed order. Each
 * element goes through stackAndProtect, which also hands the engine a 1-based view of the data and
 * refuses a slot past the list's length, so the count must match the elements made.
 * unstackDefinedOutputObjects frees the identity index and drops the imputation column tables.
 */
#include "engine/core/output_sink.h"

#include "engine/data/impute.h"
#include "engine/auxiliary/auxiliary.h"
#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/driver_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/partial_dependence.h"
#include "engine/forest/forest_record.h"
#include "engine/importance/holdout_importance.h"
#include "engine/core/family.h"
#include "engine/importance/importance_run.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/memory_budget.h"
#include "engine/core/options.h"
#include "host/output_list.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

#include <algorithm>
#include <vector>

namespace {
unsigned int caseCount(char mode) { return mode == RF_PRED ? BV_RF_fobservationSize : BV_RF_observationSize; }

// code indexes BV_RF_sexpString for the element's name; view and the dimension codes describe the
// pointer table laid over the data.
void *element(char mode, char type, unsigned long long length, double fill, int code, void *view,
              unsigned int dims, std::initializer_list<int> codes) {
  return stackAndProtect(mode, &BV_RF_nativeIndex, type, length, fill, BV_RF_sexpString[code], view, dims, codes);
}

[[noreturn]] void unavailable(const char *what) {
  fatalParameter("Requested output is not available in this version:  %s \n", what);
}

// Requests this build cannot honour would be refused here, up front,
// before the list is opened; every request it knows is honoured.
void refuseUnavailableOutputs(char) {
}

// Each term matches an element made below or by a component. These are one leafCount, seed and
// optLoGrow (plus seedVimp) on grow runs with seeds, one imputation, one pruning membership
// outside grow, two memberships and one cTimeInternal.
unsigned int plannedLength(char mode) {
  unsigned int count = runFamily().plannedElements(mode);
  if (BV_RF_importance != nullptr) count += BV_RF_importance->plannedElements();
  count += 1;  // leafCount
  if (mode == RF_GROW && runRequest().seed) count += 2 + (runVimp() ? 1 : 0);
  if (runImputeOut()) count += 1;
  if (mode != RF_GROW && runPrune()) count += 1;
  if (runRequest().membership) count += 2;
  count += auxiliaryElementCount(mode);
  if (BV_RF_partial != nullptr) count += BV_RF_partial->elementCount();
  if (BV_RF_holdout != nullptr) count += BV_RF_holdout->elementCount();
  count += 1;  // cTimeInternal
  count += forestRecordElementCount(mode);
  return count;
}

// Bytes of the elements stackDefinedOutputObjects() makes, less the few
// that are a handful of values.
unsigned long long plannedBytes(char mode) {
  // ints start at one per tree for leafCount; e.g. 500 trees with membership over 1000 cases add
  // 500 x 2000 ints, about 4 MB.
  const unsigned long long g = caseCount(mode), n = BV_RF_observationSize, trees = BV_RF_ntree;
  unsigned long long doubles = 0, ints = trees, bytes = 0;  // leafCount
  if (mode == RF_GROW && runRequest().seed) ints += trees * (runVimp() ? 2 : 1);
  if (runImputeOut()) {
    const bool predict = mode == RF_PRED;
    // One row per record with missing values and 1 + responses + covariates columns: 50 records, 1
    // response and 10 covariates give 600 doubles.
    doubles += (unsigned long long)(predict ? BV_RF_fmRecordSize : BV_RF_mRecordSize) *
               (1 + (predict ? BV_RF_frSize : BV_RF_ySize) + BV_RF_xSize);
  }
  if (runRequest().membership) ints += trees * (g + n);
  if (BV_RF_importance != nullptr) bytes += BV_RF_importance->plannedBytes();
  if (BV_RF_partial != nullptr) bytes += BV_RF_partial->bytes();
  if (BV_RF_holdout != nullptr) bytes += BV_RF_holdout->bytes();
  return bytes + runFamily().plannedBytes(mode) + doubles * sizeof(double) + ints * sizeof(int) + auxiliaryBytes(mode);
}

// What a run holds besides its outputs, at its peak: the case tables the
// relations keep for every tree until the last one (leaf of each row and
// training case, draw counts and members by leaf), and the terminal
// estimates of the trees in flight, a round of at most 16 trees per thread
// whose survival leaves each hold their curves over the time grid.  A
// stored forest handed back sizes both through its leaf counts and the
// time grid, so an edited fit is measured before anything is made.
unsigned long long workingBytes(char mode) {
  const unsigned long long g = caseCount(mode), n = BV_RF_observationSize, trees = BV_RF_ntree;
  unsigned long long bytes = 0;
  // Relations keep trees x (g + 3n) unsigned ints: 500 trees over 1000 cases take 8 MB.
  if (runRequest().proximity || runRequest().distance || runRequest().weight)
    bytes += trees * (g + 3 * n) * sizeof(unsigned int);
  // Counted only for a handed-in forest outside grow that has leaf counts, a leaf record other
  // than Response and no restored terminal values.
  if (mode != RF_GROW && BV_RF_forestIn.leafCount != nullptr && trees > 0 &&
      runFamily().leafRecord() != LeafRecord::Response && !runValuesRestore()) {
    unsigned long long leaves = 0;
    for (unsigned int t = 0; t < BV_RF_ntree; t++)
      if (BV_RF_forestIn.leafCount[t] > 0) leaves += (unsigned long long)BV_RF_forestIn.leafCount[t];
    const unsigned long long threads = BV_RF_numThreads > 1 ? (unsigned long long)BV_RF_numThreads : 1;
    const unsigned long long inFlight = std::min(trees, threads * 16);
    // e is at least 1, so families without event types still count one.
    const unsigned long long e = std::max(1u, BV_RF_eventTypeSize), k = BV_RF_sortedTimeInterestSize;
    const unsigned long long perLeaf = (k * (3 + 2 * e) + e) * sizeof(double);
    // Mean leaves per tree rounded up, times trees in flight, times bytes per leaf. For example,
    // 25000 leaves over 500 trees, 4 threads and k = 100 with one event type give 50 x 64 x 4008
    // bytes, about 12.8 MB.
    bytes += (leaves + trees - 1) / trees * inFlight * perLeaf;
  }
  return bytes;
}

// The request as a whole against the memory the process may take,
// before the first output is made.
void refuseUnaffordable(char mode) {
  const double budget = memoryBudgetBytes();
  // A non-positive budget skips the check.
  if (budget <= 0) return;
  const double outputs = (double)plannedBytes(mode), working = (double)workingBytes(mode);
  if (outputs + working <= budget) return;
  const bool relations = runRequest().proximity || runRequest().distance || runRequest().weight;
  fatalParameter("The request needs about %.1f GB of memory (%.1f GB of results, %.1f GB while the trees run, "
                 "%u cases, %u trees), more than the %.1f GB available.%s",
                 (outputs + working) / 1e9, outputs / 1e9, working / 1e9, caseCount(mode), BV_RF_ntree,
                 budget / 1e9,
                 relations ? "  Proximity, distance and forest weights grow with the square of the cases: "
                             "ask for them on a subset of the cases."
                           : "");
}

// Column tables of the "imputation" output, 1-based by record: the forest
// summary of a grow run is written straight into the output.
std::vector<double *> imputeResponseColumns, imputePredictorColumns;

// Column-major with M rows: the record index, then Y response columns, then p covariate columns,
// with entry (r, col) at col x M + r - 1. With M = 3, the response of record 2 is at 4.
void stackImputationOutput(char mode) {
  // One row per record with a missing value, holding the data as handed
  // in; imputation replaces the NA entries.
  const bool predict = mode == RF_PRED;
  const unsigned int M = predict ? BV_RF_fmRecordSize : BV_RF_mRecordSize;
  const unsigned int Y = predict ? BV_RF_frSize : BV_RF_ySize;
  const unsigned int p = BV_RF_xSize;
  const unsigned int *records = predict ? BV_RF_fmRecordIndex : BV_RF_mRecordIndex;
  double **responses = predict ? BV_RF_fresponseIn : BV_RF_responseIn;
  double **covariates = predict ? BV_RF_fobservationIn : BV_RF_observationIn;
  double *data = static_cast<double *>(element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)M * (1 + Y + p),
                                               NA_REAL, RF_imputation, nullptr, 0, {}));
  for (unsigned int r = 1; r <= M; r++) {
    unsigned int i = records[r];
    data[r - 1] = i;
    for (unsigned int k = 1; k <= Y; k++) data[(size_t)k * M + r - 1] = responses[k][i];
    for (unsigned int k = 1; k <= p; k++) data[(size_t)(Y + k) * M + r - 1] = covariates[k][i];
  }
  // Prediction runs, and grow runs without missing records, leave the imputation pointers null.
  if (predict || M == 0) return;
  imputeResponseColumns.assign(Y + 1, nullptr);
  imputePredictorColumns.assign(p + 1, nullptr);
  // Shifted back by one so that column[k][r] with 1-based r reaches row r - 1: column 1, row 1 is
  // data + M.
  for (unsigned int k = 1; k <= Y; k++) imputeResponseColumns[k] = data + (size_t)k * M - 1;
  for (unsigned int k = 1; k <= p; k++) imputePredictorColumns[k] = data + (size_t)(Y + k) * M - 1;
  // With no responses the response table stays null, while the predictor table is still set.
  BV_RF_sImputeResponsePtr = Y > 0 ? imputeResponseColumns.data() : nullptr;
  BV_RF_sImputePredictorPtr = imputePredictorColumns.data();
}
}  // namespace

void stackDefinedOutputObjects(char mode) {
  // Cleared first so that runs without imputation output leave both null.
  BV_RF_sImputeResponsePtr = BV_RF_sImputePredictorPtr = nullptr;
  refuseUnavailableOutputs(mode);
  refuseUnaffordable(mode);
  const unsigned int n = BV_RF_observationSize, g = caseCount(mode);
  // A 1-based table mapping each i to itself, long enough for both the cases and the bootstrap
  // size.
  BV_RF_identityMembershipIndexSize = std::max(n, BV_RF_bootstrapSize);
  BV_RF_identityMembershipIndex = uivector(1, BV_RF_identityMembershipIndexSize);
  for (unsigned int i = 1; i <= BV_RF_identityMembershipIndexSize; i++) BV_RF_identityMembershipIndex[i] = i;

  // Seed output without the forest is an internal inconsistency; for grow runs processDefaultGrow
  // sets the seed bit only together with the forest bit.
  if (runRequest().seed && !runRequest().forest) {
    fatalInternal("S.E.X.P. TREE output request inconsistent.");
  }
  // The list is opened at the planned length, and the heap is grown once for the planned bytes
  // before any element is made.
  const unsigned int L = plannedLength(mode);
  initProtect(L);
  reserveOutputHeap(plannedBytes(mode));
  stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, L);

  // Ensembles and performance, then holdout importance.
  runFamily().stackOutputs(mode);
  if (BV_RF_importance != nullptr) BV_RF_importance->stackOutputs();
  if (BV_RF_holdout != nullptr) BV_RF_holdout->stackOutputs(mode);

  int *leafCount = static_cast<int *>(
      element(mode, NATIVE_TYPE_INTEGER, BV_RF_ntree, 0.0, RF_leafCount, nullptr, 0, {}));
  // Shifted so that trees are indexed from 1; getAuxDim reads it for dimension code -2.
  BV_RF_tLeafCount = reinterpret_cast<unsigned int *>(leafCount) - 1;
  BV_RF_seedPtr = BV_RF_seedVimpPtr = nullptr;
  if (mode == RF_GROW && runRequest().seed) {
    int *seed = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, BV_RF_ntree, 0.0, RF_seed, nullptr, 0, {}));
    // Seed slots start at -1 instead of the zero fill.
    std::fill(seed, seed + BV_RF_ntree, -1);
    BV_RF_seedPtr = seed - 1;
    if (runVimp()) {
      int *seedVimp =
          static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, BV_RF_ntree, 0.0, RF_seedVimp, nullptr, 0, {}));
      std::fill(seedVimp, seedVimp + BV_RF_ntree, -1);
      BV_RF_seedVimpPtr = seedVimp - 1;
    }
    int *optLoGrow = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, 1, 0.0, RF_optLoGrow, nullptr, 0, {}));
    BV_RF_optLoGrow = runFamily().recordedOptions(runOptionWord(BV_RF_opt));
    optLoGrow[0] = (int)BV_RF_optLoGrow;
  }
  if (runImputeOut()) stackImputationOutput(mode);
  BV_RF_PRUN_ID_ptr = nullptr;
  // Pruning membership is ntree by g and is never made on grow runs, matching plannedLength.
  if (mode != RF_GROW && runPrune())
    element(mode, NATIVE_TYPE_INTEGER, (unsigned long long)BV_RF_ntree * g, 0.0, RF_pstnMembership,
            &BV_RF_PRUN_ID_ptr, 2, {(int)BV_RF_ntree, (int)g});
  if (runRequest().membership) {
    element(mode, NATIVE_TYPE_INTEGER, (unsigned long long)BV_RF_ntree * g, 0.0, RF_nodeMembership,
            &BV_RF_MEMB_ID_ptr, 2, {(int)BV_RF_ntree, (int)g});
    element(mode, NATIVE_TYPE_INTEGER, (unsigned long long)BV_RF_ntree * n, 0.0, RF_bootMembership,
            &BV_RF_BOOT_CT_ptr, 2, {(int)BV_RF_ntree, (int)n});
  }
  if (BV_RF_auxiliary != nullptr) BV_RF_auxiliary->stackOutputs();
  if (BV_RF_partial != nullptr) BV_RF_partial->stackOutputs(mode);
  // Made last; its single value starts at 0.
  element(mode, NATIVE_TYPE_NUMERIC, 1, 0.0, RF_cTimeInternal, nullptr, 0, {});
}

void *stackOutput(char mode, char type, unsigned long long size, double fill, int code, void *view,
                  unsigned int dimSize, std::initializer_list<int> dims) {
  return stackAndProtect(mode, &BV_RF_nativeIndex, type, size, fill, BV_RF_sexpString[code], view, dimSize, dims);
}

// The whole stack count is passed so that every slot's view record is freed.
void closeOutputList(char mode) {
  unstackAuxiliaryInfoAndList(mode != RF_GROW, BV_RF_snpAuxiliaryInfoList, BV_RF_stackCount);
  BV_RF_snpAuxiliaryInfoList = nullptr;
}

// Frees only what stackDefinedOutputObjects made here and lets the family release its own outputs;
// the R list itself is left as it is.
void unstackDefinedOutputObjects(char mode) {
  if (BV_RF_identityMembershipIndex != nullptr)
    free_uivector(BV_RF_identityMembershipIndex, 1, BV_RF_identityMembershipIndexSize);
  BV_RF_identityMembershipIndex = nullptr;
  runFamily().unstackOutputs(mode);
  BV_RF_sImputeResponsePtr = BV_RF_sImputePredictorPtr = nullptr;
  imputeResponseColumns.clear();
  imputePredictorColumns.clear();
}
