// The forest summary of the imputed values: each missing entry of a record
// gets the summary of its terminal values over the selected trees, with a
// draw from the whole column as the last resort.
#include "engine/auxiliary/impute.h"

#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "host/fatal_block.h"
#include "host/options.h"
#include "host/run_state.h"

#include <R_ext/Arith.h>

#include <vector>

namespace {
bool meanSummary(int v) {
  const char t = v < 0 ? BV_RF_rType[-v] : BV_RF_xType[v];
  if (v < 0) return t == 'B' || t == 'R' || t == 'T';
  return t == 'R';
}

double *storeColumn(int v) { return v < 0 ? BV_RF_sImputeResponsePtr[-v] : BV_RF_sImputePredictorPtr[v]; }

unsigned int signatureRow(int v) { return v < 0 ? (unsigned int)(-v) : BV_RF_ySize + (unsigned int)v; }

// Draws for the entries no tree could summarise, from every present value
// of the column as handed in.
void imputeNaive(const std::vector<std::vector<unsigned int>> &marked) {
  const unsigned int stream = BV_RF_ntree;
  std::vector<double> pool;
  for (unsigned int p = 1; p <= BV_RF_mpIndexSize; p++) {
    if (marked[p].empty()) continue;
    const int v = BV_RF_mpIndex[p];
    const double *column = v < 0 ? BV_RF_responseIn[-v] : BV_RF_observationIn[v];
    pool.assign(1, 0.0);
    for (unsigned int i = 1; i <= BV_RF_observationSize; i++)
      if (!ISNAN(column[i])) pool.push_back(column[i]);
    if (pool.size() == 1) {
      if (v < 0)
        fatalInternal("Naive imputation failed for [indv, outcome] = [%10d, %10d] \n",
                      BV_RF_mRecordIndex[marked[p].front()], p);
      continue;
    }
    double *store = storeColumn(v);
    for (unsigned int r : marked[p])
      store[r] = getSampleValue(pool.data(), (unsigned int)pool.size() - 1, false, stream);
  }
}
}  // namespace

void imputeSummary(char mode, char selection) {
  if (mode != RF_GROW || BV_RF_mRecordSize == 0 || BV_RF_sImputePredictorPtr == nullptr) return;
  const unsigned int P = BV_RF_mpIndexSize;
  const unsigned int stream = BV_RF_ntree;
  std::vector<std::vector<double>> pools(P + 1);
  std::vector<std::vector<unsigned int>> marked(P + 1);
  for (unsigned int r = 1; r <= BV_RF_mRecordSize; r++) {
    const unsigned int c = BV_RF_mRecordIndex[r];
    for (unsigned int p = 1; p <= P; p++) pools[p].assign(1, 0.0);
    for (unsigned int t = 1; t <= BV_RF_ntree; t++) {
      if (BV_RF_tLeafCount[t] == 0 || BV_RF_tTermMembership[t] == nullptr) continue;
      if (selection != 2 && BV_RF_dmRecordBootFlag[t][r] != selection) continue;
      const Terminal *term = BV_RF_tTermMembership[t][c];
      if (term == nullptr) continue;
      for (unsigned int k = 1; k <= term->lmiSize; k++)
        if (!ISNAN(term->lmiValue[k])) pools[term->lmiIndex[k]].push_back(term->lmiValue[k]);
    }
    for (unsigned int p = 1; p <= P; p++) {
      const int v = BV_RF_mpIndex[p];
      if (BV_RF_mpSign[signatureRow(v)][r] != 1) continue;
      std::vector<double> &pool = pools[p];
      const unsigned int n = (unsigned int)pool.size() - 1;
      if (n == 0) {
        marked[p].push_back(r);
        continue;
      }
      storeColumn(v)[r] = meanSummary(v) ? getMeanValue(pool.data(), n)
                                         : getMaximalValue(pool.data(), n, false, stream);
    }
  }
  imputeNaive(marked);
}

void imputeMultipleTime(char) {
  if (BV_RF_timeIndex == 0)
    fatalInternal("Attempt to multiply impute time in a !SURV environment.");
  if (!BV_RF_mTimeFlag)
    fatalInternal("Attempt to multiply impute time with no missingness in time vector.");
  if (BV_RF_sImputeResponsePtr == nullptr) return;
  double *time = BV_RF_sImputeResponsePtr[BV_RF_timeIndex];
  for (unsigned int r = 1; r <= BV_RF_mRecordSize; r++)
    if (BV_RF_mpSign[BV_RF_timeIndex][r] == 1 && !ISNAN(time[r])) time[r] = getNearestMasterTime(time[r], false, 1);
}
