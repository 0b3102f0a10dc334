/*
 * Defines the shared run state, starting at one thread with null extents, and the clamp on
 * requested thread counts.
 */
#include "host/run_state.h"

#include <omp.h>

int BV_RF_numThreads = 1;

unsigned int *BV_RF_tLeafCount = nullptr;
unsigned int *BV_RF_rFactorSize = nullptr;
unsigned int *BV_RF_rFactorMap = nullptr;
unsigned int *BV_RF_rTargetFactor = nullptr;
unsigned int *BV_RF_holdBLKptr = nullptr;

int resolveThreadCount(int requested) {
  int maximum = omp_get_max_threads();
  // With a maximum of 8: -1, 8 or 12 give 8, 3 gives 3, 0 stays 0.
  if (requested < 0 || requested >= maximum) return maximum;
  return requested;
}
