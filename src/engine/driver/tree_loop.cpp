#include "engine/driver/driver.h"
#include "engine/core/request.h"
#include "engine/driver/driver_steps.h"

#include "engine/auxiliary/auxiliary.h"
#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/driver/ensemble_round.h"
#include "engine/ensemble/partial_dependence.h"
#include "engine/estimate/estimate_state.h"
#include "engine/importance/holdout_importance.h"
#include "engine/core/family.h"
#include "engine/importance/importance_run.h"
#include "engine/core/interrupt.h"
#include "engine/core/console.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "engine/numeric/nrutil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <omp.h>

void (*acquireTree)(char, unsigned int, unsigned int) = acquireTreeGeneric;

namespace {
// Runs body(position) for positions first..last in a parallel loop with a
// static schedule.  The first exception a worker raises is kept, the
// remaining positions are skipped, and it is thrown again here, on the
// calling thread, once every worker has left the region.
template <class Body>
void parallelPositions(unsigned int first, unsigned int last, Body body) {
  std::exception_ptr failure = nullptr;
  std::mutex failureMutex;
  long lo = (long)first, hi = (long)last;
#pragma omp parallel for num_threads(BV_RF_numThreads) schedule(static)
  for (long p = lo; p <= hi; p++) {
    if (BV_RF_abortRun) continue;
    try {
      body((unsigned int)p);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      BV_RF_abortRun = true;
    }
  }
  flushConsole();
  if (failure) std::rethrow_exception(failure);
}

// A round holds at most this many trees per thread: enough that waiting for
// its slowest tree costs little, few enough that the trees kept until the
// round is added stay small.
constexpr unsigned int kTreesPerThread = 16;
// A round takes no new trees once it has run this long, so that an
// interrupt is noticed within about this time, or one tree when a tree
// takes longer.  Short rounds also bound the memory of the trees in flight:
// each keeps its terminals and case links until its round is added, which
// for small trees was most of a fit's peak; the waits for a round's slowest
// tree are filled by the ensemble work of the rounds before it.
constexpr double kRoundSeconds = 0.04;
// Bound on the copies of the averaged estimates that the ensembles keep for
// the block ends of one round.
constexpr double kBlockEndBytes = 64.0 * 1024.0 * 1024.0;

unsigned int roundCapacity() {
  const unsigned int threads = BV_RF_numThreads > 1 ? (unsigned int)BV_RF_numThreads : 1u;
  unsigned int capacity = threads * kTreesPerThread;
  if (runPerf()) {
    double bytesPerEnd = 8.0 * (BV_RF_observationSize + 1.0) * (runFamily().blockEndValues() + 1.0);
    if (BV_RF_importance != nullptr) bytesPerEnd += BV_RF_importance->endBytes();
    const double ends = std::max(1.0, std::floor(kBlockEndBytes / bytesPerEnd));
    capacity = (unsigned int)std::min((double)capacity, ends * BV_RF_perfBlock);
  }
  return std::max(1u, capacity);
}

// One parallel stretch of the tree loop.  The threads first grow the trees
// at positions first .. limit, each taking the next position when it is
// free, until the positions or the round's time run out; then score the
// block ends of `scoring`; then add the case blocks of `adding`.  The three
// kinds of work touch different trees and storage, and in this order the
// threads that run out of trees fill the wait for the slowest tree with the
// small pieces.  Returns the last position grown: the positions grown are
// always first .. that one.  A worker's exception stops the others and is
// thrown again here.
unsigned int runStretch(char mode, unsigned int pass, unsigned int first, unsigned int limit, EnsembleRound *growing,
                        EnsembleRound *scoring, EnsembleRound *adding) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRoundSeconds));
  const unsigned int ends = scoring != nullptr ? scoring->endCount() : 0;
  const unsigned int blocks = adding != nullptr ? adding->blockCount() : 0;
  std::atomic<unsigned int> nextTree(first), nextEnd(0), nextBlock(0);
  std::atomic<bool> treesDone(first > limit);
  std::exception_ptr failure = nullptr;
  std::mutex failureMutex;
  auto work = [&]() {
    while (!BV_RF_abortRun) {
      try {
        if (!treesDone.load()) {
          const unsigned int p = Clock::now() > deadline ? limit + 1 : nextTree.fetch_add(1);
          if (p > limit) {
            treesDone.store(true);
            continue;
          }
          acquireTree(mode, pass, BV_RF_getTreeIndex[p]);
          if (growing != nullptr) growing->prepareTree(p - first);
          advanceTimedLoop(BV_RF_ntree, "Trees Grown:  %6d,    Time Remaining (sec):  %6.0f \n");
          continue;
        }
        const unsigned int j = nextEnd.fetch_add(1);
        if (j < ends) {
          scoring->scoreEnd(j);
          continue;
        }
        const unsigned int b = nextBlock.fetch_add(1);
        if (b < blocks) {
          adding->addBlock(b);
          continue;
        }
        return;
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        BV_RF_abortRun = true;
      }
    }
  };
  // One thread works without a parallel region: R's main thread may then
  // ask R about interrupts inside the long statistics.
  if (BV_RF_numThreads > 1) {
#pragma omp parallel num_threads(BV_RF_numThreads)
    work();
  } else {
    work();
  }
  flushConsole();
  if (failure) std::rethrow_exception(failure);
  return std::min(nextTree.load(), limit + 1) - 1;
}

// A tree's leaf list, terminal table and terminal membership.
void releaseTerminalsOf(char mode, unsigned int tree, bool withTerminalTable) {
  if (BV_RF_leafLinkedObjHead[tree] != nullptr) {
    freeLeafLinkedObjList(BV_RF_leafLinkedObjHead[tree]);
    BV_RF_leafLinkedObjHead[tree] = BV_RF_leafLinkedObjTail[tree] = nullptr;
  }
  if (withTerminalTable && BV_RF_tLeafCount[tree] > 0 && BV_RF_tTermList[tree] != nullptr) {
    free_new_vvector(BV_RF_tTermList[tree], 1, BV_RF_tLeafCount[tree], 5);
  }
  BV_RF_tTermList[tree] = nullptr;
  if (BV_RF_tTermMembership[tree] != nullptr) {
    free_new_vvector(BV_RF_tTermMembership[tree], 1, BV_RF_observationSize, 5);
    BV_RF_tTermMembership[tree] = nullptr;
  }
  if (mode == RF_PRED && BV_RF_ftTermMembership[tree] != nullptr) {
    free_new_vvector(BV_RF_ftTermMembership[tree], 1, BV_RF_fobservationSize, 5);
    BV_RF_ftTermMembership[tree] = nullptr;
  }
}

// Whether anything reads a tree's terminals after the tree has been added
// to the ensembles.  Growing: importance, partial dependence, holdout
// blocks and the imputation between passes do; saved terminal values are
// copied into the forest record as soon as the tree is grown.
// Predicting: relations, importance, partial dependence and pruning do.
// Otherwise a tree's terminals go with its round, and a run holds those of
// the trees in flight instead of the whole forest's (about n pointers and a
// record per leaf for every tree).
bool terminalsOutliveRound(char mode, unsigned int pass) {
  if (mode == RF_PRED)
    return BV_RF_auxiliary != nullptr || runVimp() || (runRequest().partial || runPrune());
  return mode != RF_GROW || pass != BV_RF_nImpute || runVimp() || runRequest().partial ||
         BV_RF_mRecordSize > 0 || BV_RF_holdout != nullptr;
}
}  // namespace

// Rounds of trees move through the stretches as a pipeline: grown (and
// their steps found) in one stretch, added to the ensembles in the next,
// their block ends scored in the one after.  Every case's sums still take
// the trees in tree order, as the rounds are added one after another.
void runTreeLoop(char mode, unsigned int pass) {
  const unsigned int count = BV_RF_getTreeCount;
  const bool ensembles = pass == BV_RF_nImpute && BV_RF_holdout == nullptr &&
                         ((runEnsembleAll() || runEnsembleOob() || runPerf()) || BV_RF_partial != nullptr);
  const unsigned int capacity = roundCapacity();
  const bool keepTerminals = terminalsOutliveRound(mode, pass);
  std::unique_ptr<EnsembleRound> adding, scoring;
  unsigned int first = 1;
  while (first <= count || adding || scoring) {
    // Between stretches, on the calling thread: R is asked whether the user
    // interrupted, and the run stops here if so.
    checkInterrupt();
    const unsigned int limit = first <= count ? std::min(count, first + capacity - 1) : first - 1;
    std::unique_ptr<EnsembleRound> growing;
    if (ensembles && first <= limit)
      growing = std::make_unique<EnsembleRound>(mode, first, limit - first + 1, BV_RF_getTreeIndex);
    const unsigned int last = runStretch(mode, pass, first, limit, growing.get(), scoring.get(), adding.get());
    if (growing) growing->close(last);
    if (adding) {
      adding->finish();
      for (unsigned int p = adding->first(); p <= adding->last(); p++) {
        releaseOutOfBagFlags(BV_RF_getTreeIndex[p]);
        if (!keepTerminals) releaseTerminalsOf(mode, BV_RF_getTreeIndex[p], true);
      }
    }
    if (!ensembles && !keepTerminals)
      for (unsigned int p = first; p <= last; p++) releaseTerminalsOf(mode, BV_RF_getTreeIndex[p], true);
    scoring.reset(adding && adding->endCount() > 0 ? adding.release() : nullptr);
    adding = std::move(growing);
    first = last + 1;
  }
}

void releaseTreeTerminals(char mode, bool withTerminalTable) {
  parallelPositions(1, BV_RF_getTreeCount,
                    [&](unsigned int p) { releaseTerminalsOf(mode, BV_RF_getTreeIndex[p], withTerminalTable); });
}
