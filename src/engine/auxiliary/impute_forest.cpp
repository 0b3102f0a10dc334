// The forest summary of the imputed values: each missing entry of a record
// gets the summary of its terminal values over the selected trees, with a
// draw from the whole column as the last resort.
#include "engine/data/impute.h"

#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "engine/numeric/sort.h"
#include "engine/core/interrupt.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

#include <R_ext/Arith.h>

#include <omp.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace {
bool meanSummary(int v) {
  const char t = v < 0 ? BV_RF_rType[-v] : BV_RF_xType[v];
  if (v < 0) return t == 'B' || t == 'R' || t == 'T';
  return t == 'R';
}

unsigned int signatureRow(int v) { return v < 0 ? (unsigned int)(-v) : BV_RF_ySize + (unsigned int)v; }

// Positions of the variable list that the summary visits: the responses
// come first in the list, so responses only is a prefix.
unsigned int listedPositions(bool responsesOnly) {
  if (!responsesOnly) return BV_RF_mpIndexSize;
  unsigned int P = 0;
  while (P < BV_RF_mpIndexSize && BV_RF_mpIndex[P + 1] < 0) P++;
  return P;
}

// Draws for the entries no tree could summarise, from every present value
// of the column as handed in.
template <class Sink>
void imputeNaive(const std::vector<std::vector<unsigned int>> &marked, bool selector, unsigned int stream, Sink sink) {
  std::vector<double> pool;
  for (unsigned int p = 1; p < marked.size(); p++) {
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
    for (unsigned int r : marked[p]) sink(v, r, getSampleValue(pool.data(), (unsigned int)pool.size() - 1, selector, stream));
  }
}

// One missing entry's summary before any draw: its value, or the tied most
// frequent values (ascending) from which a draw picks, or nothing when no
// selected tree holds a value for it.
struct EntrySummary {
  double value = 0;
  unsigned int ties = 0;       // 0: no value; 1: value; more: tied[tieStart ..]
  unsigned int tieStart = 0;   // into the tie list of the entry's block
};

// Records per block of the summary: each block's entries are summarised by
// one thread, and R is asked about interrupts between stretches of blocks.
constexpr unsigned int kRecordsPerBlock = 64;
constexpr unsigned int kBlocksPerStretch = 64;

// Summarises the entries of records first..last (those of listed positions
// 1..P) into entries[entryStart[r] ..], drawing nothing.
void summarizeBlock(const unsigned int *trees, unsigned int count, char selection, unsigned int P,
                    unsigned int first, unsigned int last, const std::vector<unsigned int> &entryStart,
                    std::vector<EntrySummary> &entries, std::vector<double> &tied) {
  std::vector<std::vector<double>> pools(P + 1);
  tied.clear();
  for (unsigned int r = first; r <= last; r++) {
    if (entryStart[r] == entryStart[r + 1]) continue;
    const unsigned int c = BV_RF_mRecordIndex[r];
    for (unsigned int p = 1; p <= P; p++) pools[p].assign(1, 0.0);
    for (unsigned int k = 1; k <= count; k++) {
      const unsigned int t = trees[k];
      if (BV_RF_tLeafCount[t] == 0 || BV_RF_tTermMembership[t] == nullptr) continue;
      if (selection != 2 && BV_RF_dmRecordBootFlag[t][r] != selection) continue;
      const Terminal *term = BV_RF_tTermMembership[t][c];
      if (term == nullptr) continue;
      for (unsigned int j = 1; j <= term->lmiSize; j++)
        if (term->lmiIndex[j] <= P && !ISNAN(term->lmiValue[j]))
          pools[term->lmiIndex[j]].push_back(term->lmiValue[j]);
    }
    unsigned int e = entryStart[r];
    for (unsigned int p = 1; p <= P; p++) {
      const int v = BV_RF_mpIndex[p];
      if (BV_RF_mpSign[signatureRow(v)][r] != 1) continue;
      EntrySummary &out = entries[e++];
      std::vector<double> &pool = pools[p];
      const unsigned int n = (unsigned int)pool.size() - 1;
      out = EntrySummary();
      if (n == 0) continue;
      if (meanSummary(v)) {
        out.value = getMeanValue(pool.data(), n);
        out.ties = 1;
        continue;
      }
      out.tieStart = (unsigned int)tied.size();
      out.ties = listModalValues(pool.data(), n, tied);
      out.value = tied[out.tieStart];
      if (out.ties == 1) tied.pop_back();
    }
  }
}

// The summary over trees[1..count] of every missing entry of the listed
// variables, handed to sink(variable, record, value) in record order.  Ties
// and naive draws come from a stream of tree `stream` (Chain when selector
// is true, else UChain), in record order whatever the number of threads:
// the blocks' summaries, which draw nothing, are made in parallel when
// `parallel` (on R's main thread only), and the draws follow serially.
template <class Sink>
void imputeCommon(const unsigned int *trees, unsigned int count, char selection, bool responsesOnly, bool selector,
                  unsigned int stream, bool parallel, Sink sink) {
  if (selection < 0 || selection > 2) fatalInternal("Invalid selectionFlag in imputeCommon():  %10d", selection);
  if (BV_RF_mRecordSize == 0)
    fatalInternal("Attempt to impute in imputeCommon() with no missingness in mode:  %10d", 1);
  const unsigned int P = listedPositions(responsesOnly);
  if (P == 0) return;
  const unsigned int records = BV_RF_mRecordSize;
  std::vector<unsigned int> entryStart(records + 2, 0);
  for (unsigned int r = 1; r <= records; r++) {
    unsigned int missing = 0;
    for (unsigned int p = 1; p <= P; p++) missing += BV_RF_mpSign[signatureRow(BV_RF_mpIndex[p])][r] == 1;
    entryStart[r + 1] = entryStart[r] + missing;
  }
  std::vector<EntrySummary> entries(entryStart[records + 1]);
  const unsigned int blocks = (records + kRecordsPerBlock - 1) / kRecordsPerBlock;
  std::vector<std::vector<double>> tied(blocks);
  const int threads = parallel && BV_RF_numThreads > 1 ? BV_RF_numThreads : 1;
  std::vector<std::vector<unsigned int>> marked(P + 1);
  for (unsigned int firstBlock = 0; firstBlock < blocks; firstBlock += kBlocksPerStretch) {
    if (parallel) checkInterrupt();
    const unsigned int lastBlock = std::min(blocks, firstBlock + kBlocksPerStretch) - 1;
    auto summarize = [&](unsigned int b) {
      const unsigned int first = 1 + b * kRecordsPerBlock, last = std::min(records, (b + 1) * kRecordsPerBlock);
      summarizeBlock(trees, count, selection, P, first, last, entryStart, entries, tied[b]);
    };
    if (threads > 1) {
      std::exception_ptr failure = nullptr;
      std::mutex failureMutex;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
      for (long b = (long)firstBlock; b <= (long)lastBlock; b++) {
        try {
          summarize((unsigned int)b);
        } catch (...) {
          std::lock_guard<std::mutex> lock(failureMutex);
          if (!failure) failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
    } else {
      for (unsigned int b = firstBlock; b <= lastBlock; b++) summarize(b);
    }
    for (unsigned int b = firstBlock; b <= lastBlock; b++) {
      const unsigned int first = 1 + b * kRecordsPerBlock, last = std::min(records, (b + 1) * kRecordsPerBlock);
      for (unsigned int r = first; r <= last; r++) {
        unsigned int e = entryStart[r];
        for (unsigned int p = 1; p <= P && e < entryStart[r + 1]; p++) {
          const int v = BV_RF_mpIndex[p];
          if (BV_RF_mpSign[signatureRow(v)][r] != 1) continue;
          const EntrySummary &entry = entries[e++];
          if (entry.ties == 0)
            marked[p].push_back(r);
          else if (entry.ties == 1)
            sink(v, r, entry.value);
          else
            sink(v, r, tied[b][entry.tieStart + getSamplePosition(entry.ties, selector, stream) - 1]);
        }
      }
      std::vector<double>().swap(tied[b]);
    }
  }
  imputeNaive(marked, selector, stream, sink);
}
}  // namespace

void imputeSummary(char mode, char selection) {
  if (mode != RF_GROW || BV_RF_mRecordSize == 0 || BV_RF_sImputePredictorPtr == nullptr) return;
  std::vector<unsigned int> trees(BV_RF_ntree + 1);
  for (unsigned int t = 1; t <= BV_RF_ntree; t++) trees[t] = t;
  imputeCommon(trees.data(), BV_RF_ntree, selection, false, false, BV_RF_ntree, true, [](int v, unsigned int r, double value) {
    (v < 0 ? BV_RF_sImputeResponsePtr[-v] : BV_RF_sImputePredictorPtr[v])[r] = value;
  });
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
