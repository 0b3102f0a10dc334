// Stored terminal values and memberships of a forest: per-tree views of the
// flat membership records and per-leaf value tables.
#ifndef BRISVANE_CORE_FOREST_STATE_H
#define BRISVANE_CORE_FOREST_STATE_H

// shared early
// Membership records: [tree][1..B] in-bag members with multiplicity, and
// [tree][1..n] all members, written and read through running iterators.
extern int **BV_RF_RMBR_ID_ptr;
extern int **BV_RF_AMBR_ID_ptr;
// Member counts per leaf: [tree][nodeID].
extern int **BV_RF_TN_RCNT_ptr;
extern int **BV_RF_TN_ACNT_ptr;
// Terminal values per leaf: mortality [tree][nodeID][e], survival and
// cumulative hazard [tree][nodeID][k], cause-specific hazard and incidence
// [tree][nodeID][e][k].
extern double ***BV_RF_TN_MORT_ptr;
extern double ***BV_RF_TN_SURV_ptr;
extern double ***BV_RF_TN_NLSN_ptr;
extern double ****BV_RF_TN_CSHZ_ptr;
extern double ****BV_RF_TN_CIFN_ptr;

// Clears every pointer of this state (the blocks are released elsewhere).
void forgetForestState();

#endif
