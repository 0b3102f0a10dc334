// Process-wide run state shared by the entries and the engine.  Every call
// writes what it reads; calls never overlap.
#ifndef BRISVANE_HOST_RUN_STATE_H
#define BRISVANE_HOST_RUN_STATE_H

#include <Rinternals.h>

extern int BV_RF_numThreads;

// Extents used by ragged output dimensions.
extern unsigned int *BV_RF_tLeafCount;     // terminal nodes of each tree
extern unsigned int *BV_RF_rFactorSize;    // classes of each factor response
extern unsigned int *BV_RF_rFactorMap;     // response index -> factor index
extern unsigned int *BV_RF_rTargetFactor;  // target factor responses
extern unsigned int *BV_RF_holdBLKptr;     // complete holdout blocks per covariate

// Resolves a requested thread count against the OpenMP maximum: negative or
// too large means the maximum; 0 leaves the choice to the runtime.
int resolveThreadCount(int requested);

#endif
