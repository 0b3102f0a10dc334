// Driver-level run state.
#ifndef BRISVANE_CORE_DRIVER_STATE_H
#define BRISVANE_CORE_DRIVER_STATE_H

extern unsigned int BV_RF_perfBlockCount;
extern unsigned int BV_RF_validTreeCount;
extern unsigned int BV_RF_stumpedTreeCount;
extern unsigned int BV_RF_rejectedTreeCount;
extern unsigned int BV_RF_totalTerminalCount;

// 1 .. max(n, bootstrap size), shared read-only by every tree.
extern unsigned int *BV_RF_identityMembershipIndex;
extern unsigned int BV_RF_identityMembershipIndexSize;

// Output views of "seed" and "seedVimp" (1-based), when requested.
extern int *BV_RF_seedPtr;
extern int *BV_RF_seedVimpPtr;

// Set when a tree of the parallel loop has stopped the run: trees not yet
// started are skipped.
extern volatile bool BV_RF_abortRun;

// Clears every pointer of this state (the blocks are released elsewhere).
void forgetDriverState();

#endif
