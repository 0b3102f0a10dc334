#include "engine/driver/driver.h"
#include "engine/driver/driver_steps.h"

#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/estimate/estimate_state.h"
#include "host/call_r.h"
#include "host/console.h"
#include "host/options.h"
#include "host/run_state.h"
#include "engine/numeric/nrutil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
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
// its slowest tree costs little, few enough that the terminals kept until
// the round is added stay small.
constexpr unsigned int kTreesPerThread = 16;
// A round takes no new trees once it has run this long, so that an
// interrupt is noticed within about this time, or one tree when a tree
// takes longer.
constexpr double kRoundSeconds = 0.25;
// Bound on the copies of the averaged mortality that the ensembles keep for
// the block ends of one round.
constexpr double kBlockEndBytes = 64.0 * 1024.0 * 1024.0;

unsigned int roundCapacity() {
  const unsigned int threads = BV_RF_numThreads > 1 ? (unsigned int)BV_RF_numThreads : 1u;
  unsigned int capacity = threads * kTreesPerThread;
  if (BV_RF_opt & OPT_PERF) {
    const double bytesPerEnd = 8.0 * (BV_RF_observationSize + 1.0) * (BV_RF_eventTypeSize + 1.0);
    const double ends = std::max(1.0, std::floor(kBlockEndBytes / bytesPerEnd));
    capacity = (unsigned int)std::min((double)capacity, ends * BV_RF_perfBlock);
  }
  return std::max(1u, capacity);
}

// Grows trees at positions first, first + 1, ... up to last, each thread
// taking the next position when it is free, until the positions or the
// round's time run out.  Returns the last position grown: the positions
// grown are always first .. that one.  A worker's exception stops the
// others from taking trees and is thrown again here.
unsigned int growRound(char mode, unsigned int pass, unsigned int first, unsigned int last) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRoundSeconds));
  std::atomic<unsigned int> next(first);
  std::exception_ptr failure = nullptr;
  std::mutex failureMutex;
#pragma omp parallel num_threads(BV_RF_numThreads)
  for (;;) {
    if (BV_RF_abortRun || Clock::now() > deadline) break;
    const unsigned int p = next.fetch_add(1);
    if (p > last) break;
    try {
      acquireTree(mode, pass, BV_RF_getTreeIndex[p]);
      advanceTimedLoop(BV_RF_ntree, "Trees Grown:  %6d,    Time Remaining (sec):  %6.0f \n");
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      BV_RF_abortRun = true;
    }
  }
  flushConsole();
  if (failure) std::rethrow_exception(failure);
  return std::min(next.load(), last + 1) - 1;
}
}  // namespace

void runTreeLoop(char mode, unsigned int pass) {
  const unsigned int count = BV_RF_getTreeCount;
  const unsigned int capacity = roundCapacity();
  for (unsigned int first = 1; first <= count;) {
    // Between rounds, on the calling thread: R is asked whether the user
    // interrupted, and the run stops here if so.
    checkInterrupt();
    const unsigned int last = growRound(mode, pass, first, std::min(count, first + capacity - 1));
    if (pass == BV_RF_nImpute) updateEnsembleRound(mode, pass > 1, first, last, BV_RF_getTreeIndex);
    for (unsigned int p = first; p <= last; p++) releaseOutOfBagFlags(BV_RF_getTreeIndex[p]);
    first = last + 1;
  }
}

void releaseTreeTerminals(char mode, bool withTerminalTable) {
  parallelPositions(1, BV_RF_getTreeCount, [&](unsigned int p) {
    unsigned int tree = BV_RF_getTreeIndex[p];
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
  });
}
