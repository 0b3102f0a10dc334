#include "engine/driver/driver.h"
#include "engine/driver/driver_steps.h"

#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "host/console.h"
#include "host/options.h"
#include "host/run_state.h"
#include "engine/numeric/nrutil.h"

#include <algorithm>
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
}  // namespace

void runTreeLoop(char mode, unsigned int pass) {
  const unsigned int count = BV_RF_getTreeCount;
  // Positions are visited from the last to the first.  With progress
  // output on, the loop runs in rounds so that the lines written by the
  // workers reach the console between rounds.
  unsigned int round = BV_RF_userTraceFlag ? std::max(1u, (unsigned int)BV_RF_numThreads * 8u) : count;
  for (unsigned int start = 1; start <= count; start += round) {
    unsigned int stop = std::min(count, start + round - 1);
    parallelPositions(start, stop, [&](unsigned int p) {
      acquireTree(mode, pass, BV_RF_getTreeIndex[count + 1 - p]);
      advanceTimedLoop(BV_RF_ntree, "Trees Grown:  %6d,    Time Remaining (sec):  %6.0f \n");
    });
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
