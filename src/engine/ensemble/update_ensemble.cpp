// Adding rounds of grown trees into the ensemble sums, and the error of the
// out-of-bag ensemble at the end of every block of trees (see
// ensemble_round.h for the order of the work).
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/ensemble_round.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/ensemble/performance.h"
#include "engine/estimate/estimate_state.h"
#include "host/console.h"
#include "host/fatal_block.h"
#include "host/options.h"
#include "host/run_state.h"

namespace {

// Runs body(r) for r = 0 .. count - 1, on several threads when there are
// several and more than one item.  The first exception a worker raises
// stops the remaining items and is thrown again here, on the calling
// thread.
template <class Body>
void forEachItem(unsigned int count, Body body) {
  const unsigned int threads = BV_RF_numThreads > 1 ? static_cast<unsigned int>(BV_RF_numThreads) : 1;
  if (threads == 1 || count <= 1) {
    for (unsigned int r = 0; r < count; ++r) body(r);
    return;
  }
  std::exception_ptr failure = nullptr;
  std::mutex failureMutex;
  std::atomic<bool> stop(false);
  const long items = static_cast<long>(count);
#pragma omp parallel for num_threads(threads < count ? threads : count) schedule(dynamic, 1)
  for (long r = 0; r < items; ++r) {
    if (stop.load(std::memory_order_relaxed)) continue;
    try {
      body(static_cast<unsigned int>(r));
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// The grid estimates a terminal contributes, in the order of its step
// values: nelsonAalen and survival, or CSH[e] and CIF[e] for each cause.
unsigned int seriesCount(bool competing) { return competing ? 2 * BV_RF_eventTypeSize : 2; }

double seriesValue(const Terminal *term, bool competing, unsigned int q, unsigned int k) {
  if (competing) return q % 2 == 0 ? term->CSH[q / 2 + 1][k] : term->CIF[q / 2 + 1][k];
  return q == 0 ? term->nelsonAalen[k] : term->survival[k];
}

// A terminal's grid estimates are step functions that move at its own
// event times only.  The grid ensembles therefore collect, per case, the
// steps of its terminals rather than the values, and normalisation
// accumulates them along the grid: a tree then costs the steps of its
// terminals per case instead of the whole grid per case.
//
// A terminal without grid arrays holds its estimates at its grid steps;
// otherwise the whole grid is read.  Appends the grid positions where a
// series moves and, series-major within a position, how far.
void appendSteps(const Terminal *term, unsigned int K, bool competing, unsigned int series,
                 std::vector<unsigned int> &grid, std::vector<double> &delta) {
  std::vector<double> last(series, 0.0), current(series);
  const bool stepped = term->gridStepValue != nullptr && term->gridStepSeries == series;
  const unsigned int positions = stepped ? term->gridStepSize : K;
  for (unsigned int s = 1; s <= positions; ++s) {
    const unsigned int k = stepped ? term->gridStep[s] : s;
    bool moved = false;
    for (unsigned int q = 0; q < series; ++q) {
      current[q] = stepped ? term->gridStepValue[static_cast<size_t>(s - 1) * series + q + 1]
                           : seriesValue(term, competing, q, k);
      moved = moved || current[q] != last[q];
    }
    if (!moved) continue;
    grid.push_back(k);
    for (unsigned int q = 0; q < series; ++q) delta.push_back(current[q] - last[q]);
    last.swap(current);
  }
}

using TreeSteps = EnsembleRound::TreeSteps;
using BlockEnd = EnsembleRound::BlockEnd;

void buildTreeSteps(TreeSteps &t, unsigned int tree, unsigned int K, bool competing, unsigned int series) {
  t.leafCount = BV_RF_tLeafCount[tree];
  t.termList = BV_RF_tTermList[tree];
  t.start.assign(t.leafCount + 2, 0);
  for (unsigned int leaf = 1; leaf <= t.leafCount; ++leaf) {
    t.start[leaf] = static_cast<unsigned int>(t.grid.size());
    if (t.termList != nullptr && t.termList[leaf] != nullptr)
      appendSteps(t.termList[leaf], K, competing, series, t.grid, t.delta);
  }
  t.start[t.leafCount + 1] = static_cast<unsigned int>(t.grid.size());
}

// True when term is the tree's terminal of its number.
bool listedTerminal(const TreeSteps &t, const Terminal *term) {
  return t.termList != nullptr && term->nodeID >= 1 && term->nodeID <= t.leafCount &&
         t.termList[term->nodeID] == term;
}

// One ensemble set: its denominators, mortality sums and grid step sums
// [q][k][i] in the order of seriesValue().
struct EnsembleTarget {
  double *den = nullptr;
  double **mrt = nullptr;
  std::vector<double **> series;
};

EnsembleTarget ensembleTarget(bool oob, bool competing) {
  EnsembleTarget t;
  t.den = oob ? BV_RF_oobEnsembleDen : BV_RF_fullEnsembleDen;
  t.mrt = oob ? BV_RF_oobEnsembleMRTnum : BV_RF_fullEnsembleMRTnum;
  double ***srg = oob ? BV_RF_oobEnsembleSRGnum : BV_RF_fullEnsembleSRGnum;
  if (competing) {
    double ***cif = oob ? BV_RF_oobEnsembleCIFnum : BV_RF_fullEnsembleCIFnum;
    for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e) {
      t.series.push_back(srg[e]);
      t.series.push_back(cif[e]);
    }
  } else {
    t.series.push_back(srg[1]);
    t.series.push_back(oob ? BV_RF_oobEnsembleSRVnum : BV_RF_fullEnsembleSRVnum);
  }
  return t;
}

inline void addTerminal(const EnsembleTarget &t, const Terminal *term, const unsigned int *grid,
                        const double *delta, unsigned int steps, unsigned int mortalityRows, unsigned int i) {
  t.den[i] += 1.0;
  const unsigned int series = static_cast<unsigned int>(t.series.size());
  double **const *target = t.series.data();
  for (unsigned int s = 0; s < steps; ++s) {
    const unsigned int k = grid[s];
    const double *d = delta + static_cast<size_t>(s) * series;
    for (unsigned int q = 0; q < series; ++q) target[q][k][i] += d[q];
  }
  for (unsigned int e = 1; e <= mortalityRows; ++e) t.mrt[e][i] += term->mortality[e];
}

// Case blocks of at least 64 cases, with starts rounded to multiples of 8
// so that neighbouring blocks share few cache lines; several blocks per
// thread, so that a thread that finishes early takes another.
unsigned int caseBlockCount(unsigned int n, unsigned int trees) {
  const unsigned int threads = BV_RF_numThreads > 1 ? static_cast<unsigned int>(BV_RF_numThreads) : 1;
  if (threads == 1 || static_cast<unsigned long long>(n) * trees < 2048) return 1;
  const unsigned int most = (n + 63) / 64;
  return std::max(1u, std::min(8 * threads, most));
}

unsigned int caseBlockStart(unsigned int n, unsigned int blocks, unsigned int b) {
  if (b >= blocks) return n + 1;
  return 1 + static_cast<unsigned int>(static_cast<unsigned long long>(n) * b / blocks / 8 * 8);
}

// Terminal estimates that no later step reads are released once the tree
// has been added.
void releaseSurvivalEstimates(char mode, unsigned int treeID) {
  if (mode == RF_GROW) {
    if (BV_RF_optHigh & OPTH_TNVAL_SAVE) return;
  } else if (BV_RF_optHigh & OPTH_PARTIAL) {
    return;
  }
  const bool keepMortality = (BV_RF_opt & OPT_VIMP) != 0;
  Terminal **termList = BV_RF_tTermList[treeID];
  if (termList == nullptr) return;
  for (unsigned int leaf = 1; leaf <= BV_RF_tLeafCount[treeID]; ++leaf) {
    Terminal *term = termList[leaf];
    if (term == nullptr) continue;
    freeTerminalNodeSurvivalStructuresIntermediate(term);
    if (!keepMortality) freeTerminalNodeSurvivalStructuresFinal(term);
  }
}

}  // namespace

char getPerfFlag(char mode, unsigned int serialTreeID) {
  (void)mode;
  if (!(BV_RF_opt & OPT_PERF)) return 0;
  // The last tree processed ends the last block; with a subset of a stored
  // forest that is not tree ntree.
  return (serialTreeID % BV_RF_perfBlock == 0 || serialTreeID == BV_RF_getTreeCount) ? 1 : 0;
}

EnsembleRound::EnsembleRound(char mode, char responseImputed, unsigned int first, unsigned int capacity,
                             const unsigned int *treeIndex)
    : mode_(mode),
      responseImputed_(responseImputed),
      first_(first),
      last_(first - 1),
      treeIndex_(treeIndex),
      n_(ensembleCaseCount(mode)),
      steps_(capacity) {
  if (!isSurvivalData()) fatalInternal("Ensembles for non-survival responses are not available in this build.");
}

void EnsembleRound::prepareTree(unsigned int r) {
  const unsigned int tree = treeIndex_[first_ + r];
  // A tree that could not be grown has no terminals and adds nothing,
  // though it still counts towards the performance blocks.
  if (BV_RF_tLeafCount[tree] == 0) return;
  const bool competing = (BV_RF_opt & OPT_COMP_RISK) != 0;
  buildTreeSteps(steps_[r], tree, BV_RF_sortedTimeInterestSize, competing, seriesCount(competing));
}

void EnsembleRound::close(unsigned int last) {
  last_ = last;
  steps_.resize(last >= first_ ? last - first_ + 1 : 0);
  for (unsigned int s = first_; s <= last_; ++s) BV_RF_serialTreeIndex[s] = treeIndex_[s];
  if (last_ >= first_) BV_RF_serialTreeID = last_;
  blocks_ = last_ >= first_ ? caseBlockCount(n_, last_ - first_ + 1) : 0;

  // The set that performance scores: the full ensemble of the test cases
  // in predict mode, the out-of-bag ensemble otherwise.
  const bool predict = mode_ == RF_PRED;
  const bool scoring = BV_RF_perfMRTptr != nullptr && n_ > 0 &&
                       (predict ? BV_RF_fullEnsembleDen : BV_RF_oobEnsembleDen) != nullptr;
  const unsigned int E = BV_RF_eventTypeSize;
  for (unsigned int s = first_; s <= last_ && scoring; ++s) {
    if (!getPerfFlag(mode_, s)) continue;
    BlockEnd end;
    end.row = s;
    end.tree = treeIndex_[s];
    end.den.assign(n_ + 1, 0.0);
    end.mortality.assign(static_cast<size_t>(E) * (n_ + 1), NA_REAL);
    end.rows.assign(E + 1, nullptr);
    for (unsigned int e = 1; e <= E; ++e) end.rows[e] = &end.mortality[static_cast<size_t>(e - 1) * (n_ + 1)];
    ends_.push_back(std::move(end));
  }
}

void EnsembleRound::addBlock(unsigned int b) {
  const unsigned int n = n_;
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  const bool competing = (BV_RF_opt & OPT_COMP_RISK) != 0;
  const bool emptyNodesAllowed = (BV_RF_opt & OPT_EMPTY_NODE_OK) != 0;
  const unsigned int mortalityRows = competing ? E : 1;
  const unsigned int series = seriesCount(competing);
  const bool predict = mode_ == RF_PRED;
  const bool addOob = !predict && (BV_RF_opt & OPT_ENS_OOB) && BV_RF_oobEnsembleDen != nullptr;
  const bool addFull = (BV_RF_opt & OPT_ENS_ALL) && BV_RF_fullEnsembleDen != nullptr;
  EnsembleTarget oobSet, fullSet;
  if (addOob) oobSet = ensembleTarget(true, competing);
  if (addFull) fullSet = ensembleTarget(false, competing);
  const double *scoredDen = predict ? BV_RF_fullEnsembleDen : BV_RF_oobEnsembleDen;
  double **scoredMrt = predict ? BV_RF_fullEnsembleMRTnum : BV_RF_oobEnsembleMRTnum;

  const unsigned int from = caseBlockStart(n, blocks_, b), to = caseBlockStart(n, blocks_, b + 1) - 1;
  std::vector<unsigned int> ownGrid;
  std::vector<double> ownDelta;
  size_t nextEnd = 0;
  for (unsigned int s = first_; s <= last_; ++s) {
    const unsigned int tree = treeIndex_[s];
    const TreeSteps &treeSteps = steps_[s - first_];
    if (BV_RF_tLeafCount[tree] > 0 && (addOob || addFull)) {
      Terminal **membership = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
      const char *outOfBag = predict ? nullptr : BV_RF_oobMembershipFlag[tree];
      for (unsigned int i = from; i <= to; ++i) {
        const Terminal *term = membership[i];
        if (term == nullptr || (emptyNodesAllowed && term->membrSize == 0)) continue;
        const bool oob = addOob && outOfBag != nullptr && outOfBag[i];
        if (!oob && !addFull) continue;
        const unsigned int *grid;
        const double *delta;
        unsigned int size;
        if (listedTerminal(treeSteps, term)) {
          const unsigned int a = treeSteps.start[term->nodeID];
          grid = treeSteps.grid.data() + a;
          delta = treeSteps.delta.data() + static_cast<size_t>(a) * series;
          size = treeSteps.start[term->nodeID + 1] - a;
        } else {
          // A terminal outside the tree's table: its steps are found here.
          ownGrid.clear();
          ownDelta.clear();
          appendSteps(term, K, competing, series, ownGrid, ownDelta);
          grid = ownGrid.data();
          delta = ownDelta.data();
          size = static_cast<unsigned int>(ownGrid.size());
        }
        if (oob) addTerminal(oobSet, term, grid, delta, size, mortalityRows, i);
        if (addFull) addTerminal(fullSet, term, grid, delta, size, mortalityRows, i);
      }
    }
    if (nextEnd < ends_.size() && ends_[nextEnd].row == s) {
      BlockEnd &end = ends_[nextEnd++];
      for (unsigned int i = from; i <= to; ++i) {
        const double den = scoredDen[i];
        end.den[i] = den;
        for (unsigned int e = 1; e <= E; ++e) end.rows[e][i] = den != 0.0 ? scoredMrt[e][i] / den : NA_REAL;
      }
    }
  }
}

void EnsembleRound::scoreEnd(unsigned int j) {
  BlockEnd &end = ends_[j];
  double **response = nullptr;
  const char copyMade =
      stackAndImputePerfResponse(mode_, responseImputed_, end.tree, 1, end.row, BV_RF_serialTreeIndex, &response);
  summarizeFaithfulBlockPerformance(mode_, end.tree, end.row, end.rows.data(), nullptr, nullptr, end.den.data(),
                                    response, BV_RF_perfMRTptr, BV_RF_perfCLSptr, BV_RF_perfRGRptr);
  unstackPerfResponse(mode_, copyMade, response);
}

void EnsembleRound::finish() {
  for (unsigned int s = first_; s <= last_; ++s)
    if (BV_RF_tLeafCount[treeIndex_[s]] > 0) releaseSurvivalEstimates(mode_, treeIndex_[s]);
  steps_.clear();
}

void updateEnsembleRound(char mode, char responseImputed, unsigned int first, unsigned int last,
                         const unsigned int *treeIndex) {
  if (!(BV_RF_opt & (OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF)) || last < first) return;
  EnsembleRound round(mode, responseImputed, first, last - first + 1, treeIndex);
  forEachItem(last - first + 1, [&](unsigned int r) { round.prepareTree(r); });
  round.close(last);
  forEachItem(round.blockCount(), [&](unsigned int b) { round.addBlock(b); });
  forEachItem(round.endCount(), [&](unsigned int j) { round.scoreEnd(j); });
  round.finish();
}
