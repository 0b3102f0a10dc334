// Missing-data records of the training and test data, their signatures, and
// the per-tree data tables through which every tree reads its data.
#include <R_ext/Arith.h>
#include <algorithm>

#include "engine/core/request.h"
#include "engine/data/impute.h"
#include "engine/data/data_prep.h"
#include "engine/core/fatal_block.h"
#include "engine/data/value_checks.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
// Sizes and flags of what the two stacking phases made; unstackMissingArrays frees only what is
// recorded here and with these bounds, so later changes to BV_RF_ntree, the response counts or the
// record counts cannot skew the frees.
struct MissingMade {
  unsigned int ntree = 0;
  bool trainTables = false;
  bool statusTables = false;
  unsigned int trainMapSize = 0;
  unsigned int trainResponseRows = 0;  // ySize of the training signatures
  unsigned int trainRecords = 0;
  bool testTables = false;
  bool testTime = false;
  bool testStatus = false;
  unsigned int testMapSize = 0;
  unsigned int testResponseRows = 0;   // frSize of the test signatures
  unsigned int testRecords = 0;
  unsigned int bootFlagRecords = 0;    // columns of BV_RF_dmRecordBootFlag
} made;

// Makes a 1..ntree table through new_vvector with the given kind and points every tree's slot at
// the same entry, so all trees share the input columns until a slot is emptied.
template <class T>
T *sharedTable(unsigned int ntree, unsigned int kind, T entry) {
  T *table = static_cast<T *>(new_vvector(1, ntree, kind));
  for (unsigned int t = 1; t <= ntree; t++) table[t] = entry;
  return table;
}

// Clears each slot, leaving the shared columns themselves untouched, so no tree reads input that
// imputation will fill; a null table is ignored.
template <class T>
void emptyTable(T *table, unsigned int ntree) {
  if (table == nullptr) return;
  for (unsigned int t = 1; t <= ntree; t++) table[t] = nullptr;
}

// R_IsNA is true only for R's NA, not for other NaN values.
bool isMissingValue(double v) { return R_IsNA(v); }

// Clears pointers and counts without freeing; used both before stacking and after the frees.
void resetTrainingRecords() {
  BV_RF_mRecordMap = nullptr;
  BV_RF_mRecordSize = 0;
  BV_RF_mRecordIndex = nullptr;
  BV_RF_mpSign = nullptr;
  BV_RF_mpIndex = nullptr;
  BV_RF_mpIndexSize = 0;
  BV_RF_mResponseFlag = BV_RF_mPredictorFlag = BV_RF_mTimeFlag = 0;
}

void resetTestRecords() {
  BV_RF_fmRecordMap = nullptr;
  BV_RF_fmRecordSize = 0;
  BV_RF_fmRecordIndex = nullptr;
  BV_RF_fmpSign = nullptr;
  BV_RF_fmpIndex = nullptr;
  BV_RF_fmpIndexSize = 0;
  BV_RF_fmResponseFlag = BV_RF_fmPredictorFlag = 0;
}

// Every tree starts out reading the input columns. Time, status and grid-position tables exist
// only with a status response, the time slots being null without a time response; the grid
// positions are filled from the training times once, and only when both the times and the grid
// array exist.
void stackTrainingTables() {
  const unsigned int ntree = BV_RF_ntree;
  const unsigned int n = BV_RF_observationSize;
  made.trainTables = true;
  BV_RF_response = sharedTable<double **>(ntree, 8, BV_RF_ySize > 0 ? BV_RF_responseIn : nullptr);
  if (BV_RF_statusIndex > 0) {
    made.statusTables = true;
    double *time = BV_RF_timeIndex > 0 ? BV_RF_responseIn[BV_RF_timeIndex] : nullptr;
    BV_RF_time = sharedTable<double *>(ntree, 0, time);
    BV_RF_status = sharedTable<double *>(ntree, 0, BV_RF_responseIn[BV_RF_statusIndex]);
    BV_RF_masterTimeIndex = sharedTable<unsigned int *>(ntree, 1, BV_RF_masterTimeIndexIn);
    if (time != nullptr && BV_RF_masterTimeIndexIn != nullptr)
      updateTimeIndexArray(0, nullptr, n, time, true, false, BV_RF_masterTimeIndexIn);
  }
  BV_RF_observation = sharedTable<double **>(ntree, 8, BV_RF_observationIn);
}

// The map covers every training case; with no incomplete case no signatures are made and the
// shared tables stay. Any incomplete case marks memberships and terminal values for recomputation.
void stackTrainingRecords(char mode) {
  const unsigned int n = BV_RF_observationSize;
  BV_RF_mRecordMap = uivector(1, n);
  made.trainMapSize = n;
  BV_RF_mRecordSize = getRecordMap(BV_RF_mRecordMap, n, BV_RF_ySize, BV_RF_responseIn, BV_RF_observationIn);
  if (BV_RF_mRecordSize == 0) return;
  // Memberships and terminal values come from imputed values: they are
  // made afresh, a stored forest's by replaying its imputation.
  runFound().membersRecomputed = runFound().valuesRecomputed = true;
  made.trainResponseRows = BV_RF_ySize;
  made.trainRecords = BV_RF_mRecordSize;
  stackMissingSignatures(n, BV_RF_ySize, BV_RF_responseIn, BV_RF_observationIn, BV_RF_mRecordMap, BV_RF_mRecordSize,
                         &BV_RF_mRecordIndex, &BV_RF_mpIndexSize, &BV_RF_mpSign, &BV_RF_mpIndex,
                         &BV_RF_mResponseFlag, &BV_RF_mPredictorFlag, &BV_RF_mTimeFlag);
  // The trees cannot share columns that imputation will fill: each tree
  // gets its own copies before it is used (a stored forest's trees get them
  // while they are replayed).
  if (mode != RF_GROW) return;
  // Missing responses empty the response table and, with survival data, all three survival tables
  // as well; missing covariates empty the observation table.
  if (BV_RF_mResponseFlag) {
    emptyTable(BV_RF_response, BV_RF_ntree);
    if (made.statusTables) {
      emptyTable(BV_RF_time, BV_RF_ntree);
      emptyTable(BV_RF_masterTimeIndex, BV_RF_ntree);
      emptyTable(BV_RF_status, BV_RF_ntree);
    }
  }
  if (BV_RF_mPredictorFlag) emptyTable(BV_RF_observation, BV_RF_ntree);
}

// The tables are made even with trustTest set; then no record map is made and BV_RF_fmRecordSize
// keeps the 0 Phase1 gave it. The test time and status tables exist only with test responses, and
// the test time flag is discarded.
void stackTestTablesAndRecords() {
  const unsigned int ntree = BV_RF_ntree;
  const unsigned int f = BV_RF_fobservationSize;
  if (!runRequest().trustTest) checkTestValues();
  made.testTables = true;
  BV_RF_fobservation = sharedTable<double **>(ntree, 8, BV_RF_fobservationIn);
  const bool testResponses = BV_RF_frSize > 0;
  BV_RF_fresponse = sharedTable<double **>(ntree, 8, testResponses ? BV_RF_fresponseIn : nullptr);
  if (testResponses && BV_RF_timeIndex > 0) {
    made.testTime = true;
    BV_RF_ftime = sharedTable<double *>(ntree, 0, BV_RF_fresponseIn[BV_RF_timeIndex]);
  }
  if (testResponses && BV_RF_statusIndex > 0) {
    made.testStatus = true;
    BV_RF_fstatus = sharedTable<double *>(ntree, 0, BV_RF_fresponseIn[BV_RF_statusIndex]);
  }
  if (runRequest().trustTest) return;
  BV_RF_fmRecordMap = uivector(1, f);
  made.testMapSize = f;
  double **responses = testResponses ? BV_RF_fresponseIn : nullptr;
  BV_RF_fmRecordSize = getRecordMap(BV_RF_fmRecordMap, f, BV_RF_frSize, responses, BV_RF_fobservationIn);
  if (BV_RF_fmRecordSize == 0) return;
  made.testResponseRows = BV_RF_frSize;
  made.testRecords = BV_RF_fmRecordSize;
  char timeFlag = 0;
  stackMissingSignatures(f, BV_RF_frSize, responses, BV_RF_fobservationIn, BV_RF_fmRecordMap, BV_RF_fmRecordSize,
                         &BV_RF_fmRecordIndex, &BV_RF_fmpIndexSize, &BV_RF_fmpSign, &BV_RF_fmpIndex,
                         &BV_RF_fmResponseFlag, &BV_RF_fmPredictorFlag, &timeFlag);
}
}  // namespace

// Numbers the cases, in order, that miss at least one value among responses 1..r0 and covariates
// 1..xSize, writes 0 for complete cases, and returns the count. With cases 2 and 4 incomplete
// among 4, the map is 0, 1, 0, 2 and the result is 2. Responses are read only when given, r0 > 0
// and BV_RF_ySize > 0, and a case's scan stops at its first missing value.
unsigned int getRecordMap(unsigned int *map, unsigned int n, unsigned int r0, double **response,
                          double **predictor) {
  const bool withResponses = response != nullptr && r0 > 0 && BV_RF_ySize > 0;
  unsigned int records = 0;
  for (unsigned int i = 1; i <= n; i++) {
    bool missing = false;
    for (unsigned int k = 1; withResponses && !missing && k <= r0; k++) missing = isMissingValue(response[k][i]);
    for (unsigned int k = 1; predictor != nullptr && !missing && k <= BV_RF_xSize; k++)
      missing = isMissingValue(predictor[k][i]);
    map[i] = missing ? ++records : 0;
  }
  return records;
}

void stackMissingSignatures(unsigned int obsSize, unsigned int r0, double **response, double **predictor,
                            unsigned int *recordMap, unsigned int recordSize, unsigned int **recordIndex,
                            unsigned int *pIndexSize, int ***pSign, int **pIndex, char *rFlag, char *pFlag,
                            char *tFlag) {
  if (recordSize == 0)
    fatalInternal("Attempt to allocate for missingness in its absence.");
  const unsigned int p = BV_RF_xSize;
  if (response == nullptr) r0 = 0;
  *recordIndex = uivector(1, recordSize);
  unsigned int r = 0;
  for (unsigned int i = 1; i <= obsSize; i++)
    if (recordMap[i] > 0) (*recordIndex)[++r] = i;
  *pSign = imatrix(1, r0 + p, 1, recordSize);
  for (unsigned int v = 1; v <= r0 + p; v++) std::fill((*pSign)[v] + 1, (*pSign)[v] + recordSize + 1, 0);
  *rFlag = *pFlag = *tFlag = 0;
  *pIndex = ivector(1, r0 + p);
  *pIndexSize = 0;
  for (unsigned int k = 1; k <= r0; k++) {
    bool any = false;
    for (unsigned int j = 1; j <= recordSize; j++)
      if (isMissingValue(response[k][(*recordIndex)[j]])) (*pSign)[k][j] = 1, any = true;
    if (!any) continue;
    (*pIndex)[++*pIndexSize] = -(int)k;
    *rFlag = 1;
    if (k == BV_RF_timeIndex) *tFlag = 1;
  }
  for (unsigned int k = 1; k <= p; k++) {
    bool any = false;
    for (unsigned int j = 1; j <= recordSize; j++)
      if (isMissingValue(predictor[k][(*recordIndex)[j]])) (*pSign)[r0 + k][j] = 1, any = true;
    if (!any) continue;
    (*pIndex)[++*pIndexSize] = (int)k;
    *pFlag = 1;
  }
}

// Needs the r0 and recordSize used when stacking, since they bound the frees.
void unstackMissingSignatures(unsigned int r0, unsigned int recordSize, unsigned int *recordIndex, int **pSign,
                              int *pIndex) {
  if (recordSize == 0)
    fatalInternal("Attempt to deallocate for missingness in its absence.");
  const unsigned int p = BV_RF_xSize;
  free_uivector(recordIndex, 1, recordSize);
  free_imatrix(pSign, 1, r0 + p, 1, recordSize);
  free_ivector(pIndex, 1, r0 + p);
}

// Every global is cleared first so that unstackMissingArrays after an early stop finds nothing
// stale. Anonymous runs make no training tables or records; trustTrain skips the value checks and
// the records, so mRecordSize stays 0. Test data are read in predict mode only, and the missing
// lists and rank table are made last.
void stackMissingArraysPhase1(char mode) {
  made = MissingMade();
  made.ntree = BV_RF_ntree;
  resetTrainingRecords();
  resetTestRecords();
  BV_RF_response = BV_RF_observation = nullptr;
  BV_RF_time = BV_RF_status = nullptr;
  BV_RF_masterTimeIndex = nullptr;
  BV_RF_fresponse = BV_RF_fobservation = nullptr;
  BV_RF_ftime = BV_RF_fstatus = nullptr;
  BV_RF_dmRecordBootFlag = nullptr;
  if (!runRequest().anonymous) {
    if (!runRequest().trustTrain) checkTrainingValues();
    stackTrainingTables();
    if (!runRequest().trustTrain) stackTrainingRecords(mode);
  }
  if (mode == RF_PRED) stackTestTablesAndRecords();
  stackMissingLists(mode);
  stackImputedRankTable(mode);
}

// Runs after Phase1 and uses its record counts to decide whether anything is imputed.
void stackMissingArraysPhase2(char mode) {
  // Trees replayed with their imputation need the training cases of every
  // node: memberships and terminal values are made afresh rather than read
  // from the records.
  RunFound &found = runFound();
  if (restoreImputes(mode)) found.membersRecomputed = found.valuesRecomputed = true;
  if (runRequest().anonymous) {
    // An anonymous forest does not score test data with missing responses, and missing test
    // covariates need JIT; nothing is imputed in either case.
    if (BV_RF_fmResponseFlag) found.noPerformance = true;
    if (BV_RF_fmPredictorFlag && !runJit()) {
      FatalBlock()
          .line("An anonymous forest with missingness in the test data requires the JIT flag to be asserted")
          .line("Please adjust your script accordingly.")
          .raise();
    }
    found.nothingImputed = true;
  } else if (runJit()) {
    found.nothingImputed = true;
  } else if (mode == RF_PRED) {
    if (BV_RF_fmRecordSize == 0) {
      found.nothingImputed = true;
    } else {
      // Predict mode keeps one flag per tree and incomplete test record, each starting at 2.
      made.bootFlagRecords = BV_RF_fmRecordSize;
      BV_RF_dmRecordBootFlag = cmatrix(1, BV_RF_ntree, 1, BV_RF_fmRecordSize);
      for (unsigned int t = 1; t <= BV_RF_ntree; t++)
        std::fill(BV_RF_dmRecordBootFlag[t] + 1, BV_RF_dmRecordBootFlag[t] + BV_RF_fmRecordSize + 1, (char)2);
    }
  } else {
    // Outside predict mode test records are unused, so their count is zeroed. With no incomplete
    // training case a single imputation pass is set; otherwise each tree gets a flag per training
    // record, starting at 0.
    BV_RF_fmRecordSize = 0;
    if (BV_RF_mRecordSize == 0) {
      found.nothingImputed = true;
      BV_RF_nImpute = 1;
    } else {
      made.bootFlagRecords = BV_RF_mRecordSize;
      BV_RF_dmRecordBootFlag = cmatrix(1, BV_RF_ntree, 1, BV_RF_mRecordSize);
      for (unsigned int t = 1; t <= BV_RF_ntree; t++)
        std::fill(BV_RF_dmRecordBootFlag[t] + 1, BV_RF_dmRecordBootFlag[t] + BV_RF_mRecordSize + 1, (char)0);
    }
  }
}

// Releases the lists and rank table first, then frees only what the record names, with its sizes,
// then clears every global and the record, so a repeated call frees nothing in this file.
void unstackMissingArrays(char) {
  unstackImputedRankTable();
  unstackMissingLists();
  const unsigned int ntree = made.ntree;
  if (made.trainTables) {
    free_new_vvector(BV_RF_response, 1, ntree, 8);
    free_new_vvector(BV_RF_observation, 1, ntree, 8);
    if (made.statusTables) {
      free_new_vvector(BV_RF_time, 1, ntree, 0);
      free_new_vvector(BV_RF_status, 1, ntree, 0);
      free_new_vvector(BV_RF_masterTimeIndex, 1, ntree, 1);
    }
  }
  if (made.trainMapSize > 0) free_uivector(BV_RF_mRecordMap, 1, made.trainMapSize);
  if (made.trainRecords > 0)
    unstackMissingSignatures(made.trainResponseRows, made.trainRecords, BV_RF_mRecordIndex, BV_RF_mpSign,
                             BV_RF_mpIndex);
  if (made.testTables) {
    free_new_vvector(BV_RF_fobservation, 1, ntree, 8);
    free_new_vvector(BV_RF_fresponse, 1, ntree, 8);
    if (made.testTime) free_new_vvector(BV_RF_ftime, 1, ntree, 0);
    if (made.testStatus) free_new_vvector(BV_RF_fstatus, 1, ntree, 0);
  }
  if (made.testMapSize > 0) free_uivector(BV_RF_fmRecordMap, 1, made.testMapSize);
  if (made.testRecords > 0)
    unstackMissingSignatures(made.testResponseRows, made.testRecords, BV_RF_fmRecordIndex, BV_RF_fmpSign,
                             BV_RF_fmpIndex);
  if (made.bootFlagRecords > 0) free_cmatrix(BV_RF_dmRecordBootFlag, 1, ntree, 1, made.bootFlagRecords);
  BV_RF_response = BV_RF_observation = nullptr;
  BV_RF_time = BV_RF_status = nullptr;
  BV_RF_masterTimeIndex = nullptr;
  BV_RF_fresponse = BV_RF_fobservation = nullptr;
  BV_RF_ftime = BV_RF_fstatus = nullptr;
  BV_RF_dmRecordBootFlag = nullptr;
  resetTrainingRecords();
  resetTestRecords();
  made = MissingMade();
}
