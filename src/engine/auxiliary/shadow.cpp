// Each tree's private copies of the data columns that have missing values,
// so that trees impute concurrently without touching shared data.  Columns
// without missing values stay shared and read-only.
#include "engine/data/impute.h"

#include "engine/data/data_prep.h"
#include "engine/data/data_state.h"
#include "engine/grow/split_ranks.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

#include <algorithm>

namespace {
unsigned int caseCount() { return BV_RF_observationSize; }

// Allocates a 1-based vector of n cases and copies entries 1..n of the source into it.
// unstackShadow frees it over the same range.
double *privateColumn(const double *source) {
  const unsigned int n = caseCount();
  double *copy = dvector(1, n);
  std::copy(source + 1, source + n + 1, copy + 1);
  return copy;
}

}  // namespace

// Writes the summary store into the given columns at every missing entry.
void imputeUpdateShadow(char, double **responses, double **covariates) {
  // A negative entry v names response -v, and a positive one names covariate v. In the sign table,
  // responses take rows 1..ySize and covariates follow them, so with ySize 2, covariate 3 is row
  // 5.
  for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++) {
    const int v = BV_RF_mpIndex[p];
    double *target = nullptr, *summary = nullptr;
    unsigned int row;
    if (v < 0) {
      // A side is skipped when the caller passes no table for it or its summary store has not been
      // made.
      if (responses == nullptr || BV_RF_sImputeResponsePtr == nullptr) continue;
      target = responses[-v];
      summary = BV_RF_sImputeResponsePtr[-v];
      row = (unsigned int)(-v);
    } else {
      if (covariates == nullptr || BV_RF_sImputePredictorPtr == nullptr) continue;
      target = covariates[v];
      summary = BV_RF_sImputePredictorPtr[v];
      row = BV_RF_ySize + (unsigned int)v;
    }
    // Only entries whose sign is 1 are overwritten. Record r writes case mRecordIndex[r], and the
    // summary is read by record.
    for (unsigned int r = 1; r <= BV_RF_mRecordSize; r++)
      if (BV_RF_mpSign[row][r] == 1) target[BV_RF_mRecordIndex[r]] = summary[r];
  }
}

// These stay null until set; while null, imputeUpdateShadow leaves the matching side untouched.
double **BV_RF_sImputeResponsePtr = nullptr;
double **BV_RF_sImputePredictorPtr = nullptr;

namespace {
// [tree][covariate] the tree's ranks of a covariate it imputes; made for
// growth, the rows of a tree only while it grows its first pass.
unsigned int ***treeRanks = nullptr;
// The number of tree slots in treeRanks, or 0 while no table exists.
unsigned int treeRankSlots = 0;

// Gives the tree its own copy of the shared rank column of each imputed covariate that has one.
// This is done only in growth's first pass and when the table exists. The row vector is made at
// the first copied column, so a tree with none keeps null, and uncopied covariates stay null for
// unstackTreeRanks.
void stackTreeRanks(char mode, unsigned int pass, unsigned int tree) {
  if (treeRanks == nullptr || mode != RF_GROW || pass > 1) return;
  const unsigned int n = caseCount();
  unsigned int **row = nullptr;
  for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++) {
    const int v = BV_RF_mpIndex[p];
    // Responses and covariates with no shared ranks are skipped.
    const RankColumn shared = v > 0 ? covariateRanks((unsigned int)v) : RankColumn{};
    if (!shared) continue;
    if (row == nullptr) {
      row = static_cast<unsigned int **>(gvector(1, BV_RF_xSize, sizeof(unsigned int *)));
      std::fill(row + 1, row + BV_RF_xSize + 1, nullptr);
    }
    row[v] = uivector(1, n);
    for (unsigned int i = 1; i <= n; i++) row[v][i] = shared[i];
  }
  treeRanks[tree] = row;
}

// Frees each copied column and then the row, and leaves the slot null, so a repeated call returns
// early.
void unstackTreeRanks(unsigned int tree) {
  if (treeRanks == nullptr || treeRanks[tree] == nullptr) return;
  unsigned int **row = treeRanks[tree];
  for (unsigned int k = 1; k <= BV_RF_xSize; k++)
    if (row[k] != nullptr) free_uivector(row[k], 1, caseCount());
  free_gvector(row, 1, BV_RF_xSize);
  treeRanks[tree] = nullptr;
}

// Test columns are copied only when predicting with missing test covariates, and only when
// restoreImputes says training imputation is replayed.
bool testShadowed(char mode) {
  return mode == RF_PRED && BV_RF_fmRecordSize > 0 && BV_RF_fmPredictorFlag && restoreImputes(mode);
}

double *privateTestColumn(const double *source) {
  const unsigned int f = BV_RF_fobservationSize;
  double *copy = dvector(1, f);
  std::copy(source + 1, source + f + 1, copy + 1);
  return copy;
}
}  // namespace

// Both values are reset first, so a run with no imputed covariates leaves no table, and
// imputedRanks then answers null for every tree.
void stackImputedRankTable(char mode) {
  treeRanks = nullptr;
  treeRankSlots = 0;
  if (mode != RF_GROW || BV_RF_mRecordSize == 0 || !BV_RF_mPredictorFlag || BV_RF_ntree == 0) return;
  treeRankSlots = BV_RF_ntree;
  treeRanks = static_cast<unsigned int ***>(gvector(1, treeRankSlots, sizeof(unsigned int **)));
  std::fill(treeRanks + 1, treeRanks + treeRankSlots + 1, nullptr);
}

// This also works when no table was made: the state is always left empty.
void unstackImputedRankTable() {
  if (treeRanks != nullptr) {
    for (unsigned int t = 1; t <= treeRankSlots; t++) unstackTreeRanks(t);
    free_gvector(treeRanks, 1, treeRankSlots);
  }
  treeRanks = nullptr;
  treeRankSlots = 0;
}

const unsigned int *imputedRanks(unsigned int tree, unsigned int covariate) {
  return imputedRanksWritable(tree, covariate);
}

// Returns null for tree 0, for trees outside the table, and for trees without a row. Otherwise it
// returns the covariate's column, which is itself null when that covariate was not copied.
unsigned int *imputedRanksWritable(unsigned int tree, unsigned int covariate) {
  if (treeRanks == nullptr || tree == 0 || tree > treeRankSlots || treeRanks[tree] == nullptr) return nullptr;
  return treeRanks[tree][covariate];
}

// Training columns are shadowed in every mode that imputes them (a stored
// tree is replayed with the imputation of its growth); test columns only
// when the training data are imputed too: otherwise a missing test value
// follows the walk's missing-value rule.
void stackShadow(char mode, unsigned int pass, unsigned int tree) {
  // Each tree gets its own table of column pointers: complete columns point at the shared input,
  // and imputed ones point at private copies.
  if (testShadowed(mode)) {
    double **table = static_cast<double **>(new_vvector(1, BV_RF_xSize, 0));
    for (unsigned int k = 1; k <= BV_RF_xSize; k++) table[k] = BV_RF_fobservationIn[k];
    for (unsigned int p = 1; p <= BV_RF_fmpIndexSize; p++)
      if (BV_RF_fmpIndex[p] > 0) table[BV_RF_fmpIndex[p]] = privateTestColumn(BV_RF_fobservationIn[BV_RF_fmpIndex[p]]);
    BV_RF_fobservation[tree] = table;
  }
  if (BV_RF_mRecordSize == 0) return;
  if (BV_RF_mResponseFlag) {
    double **table = static_cast<double **>(new_vvector(1, BV_RF_ySize, 0));
    for (unsigned int k = 1; k <= BV_RF_ySize; k++) table[k] = BV_RF_responseIn[k];
    for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++)
      if (BV_RF_mpIndex[p] < 0) table[-BV_RF_mpIndex[p]] = privateColumn(BV_RF_responseIn[-BV_RF_mpIndex[p]]);
    BV_RF_response[tree] = table;
    // Status and time become views into the tree's response table. The master time index stays
    // shared unless time is imputed, in which case the tree gets a copy, since
    // refreshTreeTimeIndex rewrites it.
    if (BV_RF_status != nullptr) {
      BV_RF_status[tree] = table[BV_RF_statusIndex];
      BV_RF_time[tree] = BV_RF_timeIndex > 0 ? table[BV_RF_timeIndex] : nullptr;
      BV_RF_masterTimeIndex[tree] = BV_RF_masterTimeIndexIn;
      if (BV_RF_mTimeFlag) {
        unsigned int *index = uivector(1, caseCount());
        std::copy(BV_RF_masterTimeIndexIn + 1, BV_RF_masterTimeIndexIn + caseCount() + 1, index + 1);
        BV_RF_masterTimeIndex[tree] = index;
      }
    }
  }
  if (BV_RF_mPredictorFlag) {
    double **table = static_cast<double **>(new_vvector(1, BV_RF_xSize, 0));
    for (unsigned int k = 1; k <= BV_RF_xSize; k++) table[k] = BV_RF_observationIn[k];
    for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++)
      if (BV_RF_mpIndex[p] > 0) table[BV_RF_mpIndex[p]] = privateColumn(BV_RF_observationIn[BV_RF_mpIndex[p]]);
    BV_RF_observation[tree] = table;
    stackTreeRanks(mode, pass, tree);
  }
  // On later grow passes, the private columns start from the stored summary values instead of
  // missing entries. The time index is then rebuilt for the missing records to match the updated
  // times.
  if (mode == RF_GROW && pass > 1) {
    imputeUpdateShadow(mode, BV_RF_mResponseFlag ? BV_RF_response[tree] : nullptr,
                       BV_RF_mPredictorFlag ? BV_RF_observation[tree] : nullptr);
    if (BV_RF_mTimeFlag) refreshTreeTimeIndex(tree, BV_RF_mRecordIndex, BV_RF_mRecordSize);
  }
}

// Readers that come after the tree (the ensembles of its round) see the
// data as handed in, missing entries included.
void unstackShadow(char mode, unsigned int tree) {
  // Each release first checks that the pointer differs from the shared input. A tree that was
  // never stacked, or is already unstacked, therefore frees nothing and just points back at the
  // input.
  if (testShadowed(mode) && BV_RF_fobservation[tree] != nullptr && BV_RF_fobservation[tree] != BV_RF_fobservationIn) {
    double **table = BV_RF_fobservation[tree];
    for (unsigned int p = 1; p <= BV_RF_fmpIndexSize; p++)
      if (BV_RF_fmpIndex[p] > 0) free_dvector(table[BV_RF_fmpIndex[p]], 1, BV_RF_fobservationSize);
    free_new_vvector(table, 1, BV_RF_xSize, 0);
    BV_RF_fobservation[tree] = BV_RF_fobservationIn;
  }
  if (BV_RF_mRecordSize == 0) return;
  if (BV_RF_mResponseFlag && BV_RF_response[tree] != nullptr && BV_RF_response[tree] != BV_RF_responseIn) {
    double **table = BV_RF_response[tree];
    for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++)
      if (BV_RF_mpIndex[p] < 0) free_dvector(table[-BV_RF_mpIndex[p]], 1, caseCount());
    free_new_vvector(table, 1, BV_RF_ySize, 0);
    BV_RF_response[tree] = BV_RF_responseIn;
    if (BV_RF_status != nullptr) {
      // The time index is freed only when the tree holds its own copy.
      if (BV_RF_mTimeFlag && BV_RF_masterTimeIndex[tree] != nullptr && BV_RF_masterTimeIndex[tree] != BV_RF_masterTimeIndexIn)
        free_uivector(BV_RF_masterTimeIndex[tree], 1, caseCount());
      BV_RF_masterTimeIndex[tree] = BV_RF_masterTimeIndexIn;
      BV_RF_status[tree] = BV_RF_responseIn[BV_RF_statusIndex];
      BV_RF_time[tree] = BV_RF_timeIndex > 0 ? BV_RF_responseIn[BV_RF_timeIndex] : nullptr;
    }
  }
  if (BV_RF_mPredictorFlag && BV_RF_observation[tree] != nullptr && BV_RF_observation[tree] != BV_RF_observationIn) {
    double **table = BV_RF_observation[tree];
    for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++)
      if (BV_RF_mpIndex[p] > 0) free_dvector(table[BV_RF_mpIndex[p]], 1, caseCount());
    free_new_vvector(table, 1, BV_RF_xSize, 0);
    BV_RF_observation[tree] = BV_RF_observationIn;
  }
  // Rank rows are released on every unstack; the call returns early when the tree has none.
  unstackTreeRanks(tree);
}

// Does nothing without time imputation or without the tree's time column. Otherwise it recomputes
// the master time index of the listed cases from the tree's own time values.
void refreshTreeTimeIndex(unsigned int tree, const unsigned int *cases, unsigned int count) {
  if (!BV_RF_mTimeFlag || BV_RF_time == nullptr || BV_RF_time[tree] == nullptr) return;
  updateTimeIndexArray(tree, const_cast<unsigned int *>(cases), count, BV_RF_time[tree], true, true,
                       BV_RF_masterTimeIndex[tree]);
}

// For each missing record r, the flag is set to 1 when its case is in the tree's bootstrap sample,
// and to 0 otherwise.
void recordBootFlags(unsigned int tree) {
  if (BV_RF_mRecordSize == 0 || BV_RF_dmRecordBootFlag == nullptr) return;
  const char *inBag = BV_RF_bootMembershipFlag[tree];
  for (unsigned int r = 1; r <= BV_RF_mRecordSize; r++)
    BV_RF_dmRecordBootFlag[tree][r] = inBag[BV_RF_mRecordIndex[r]] ? 1 : 0;
}
