// Per-tree terminal tables shared by growth, ensembles and prediction.
// The vectors over trees are made (and the variables defined) by the data
// preparation; the tree pipeline fills each tree's entry.
#ifndef BRISVANE_ESTIMATE_STATE_H
#define BRISVANE_ESTIMATE_STATE_H

#include "engine/estimate/terminal.h"

// [tree][case]: the terminal record of each training case (test cases for
// the f-prefixed twin).  Points at records owned by the tree's leaf list.
extern Terminal ***BV_RF_tTermMembership;
extern Terminal ***BV_RF_ftTermMembership;
// [tree][nodeID]: the terminal record of each terminal node of the tree.
extern Terminal ***BV_RF_tTermList;

#endif
