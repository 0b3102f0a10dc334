// Run state made by the data preparation: response and covariate
// classification, weight tables, forest-wide per-tree vectors, the survival
// time grids and event types, factor numbering and class tables, and the
// missing-data records with the per-tree data tables.
//
// Everything here is 1-based.  Variables that the entries write (sizes,
// views of the caller's data, BV_RF_rFactorSize, BV_RF_rFactorMap,
// BV_RF_rTargetFactor, BV_RF_tLeafCount, ...) live in engine/core/run_state.h.
//
// Two rules that readers must know:
// - The caller's time points of interest (BV_RF_timeInterest) are never
//   rewritten.  Survival outputs are reported on BV_RF_sortedTimeInterest
//   [1..BV_RF_sortedTimeInterestSize], a sorted copy reduced to distinct
//   values (entries after the distinct ones are 0).
// - Event types are sorted on a copy as well: while the competing-risk
//   tables are stacked, BV_RF_eventType points at that sorted copy
//   [1..BV_RF_eventTypeSize]; the unstack twin points it back at the
//   caller's view.
#ifndef BRISVANE_ENGINE_DATA_DATA_STATE_H
#define BRISVANE_ENGINE_DATA_DATA_STATE_H

#include "engine/core/run_state.h"

struct Node;
struct Terminal;
struct LeafLinkedObj;

// ---------------------------------------------------------------------------
// Responses and covariates (stackIncomingArrays).
extern unsigned int BV_RF_timeIndex;      // response coded T, 0 when none
extern unsigned int BV_RF_statusIndex;    // response coded S, 0 when none
extern unsigned int *BV_RF_yIndex;        // [1..ySizeProxy] responses other than T and S
extern unsigned int BV_RF_ySizeProxy;     // ySize less the T and S responses
extern unsigned int *BV_RF_yIndexZero;    // grow: responses with weight exactly 0
extern unsigned int BV_RF_yIndexZeroSize;

// Weight tables: type 1 uniform, 2 integer-valued, 3 real; sorted index
// (types 2 and 3) and density size (type 2: sum of the weights).
extern char BV_RF_xWeightType;
extern unsigned int *BV_RF_xWeightSorted;
extern unsigned int BV_RF_xWeightDensitySize;
extern char BV_RF_yWeightType;
extern unsigned int *BV_RF_yWeightSorted;
extern unsigned int BV_RF_yWeightDensitySize;
extern char BV_RF_subjWeightType;
extern unsigned int *BV_RF_subjWeightSorted;
extern unsigned int BV_RF_subjWeightDensitySize;

// Importance variable set: [1..xSize], 1 for a variable whose importance is
// computed (made when OPT_VIMP is set).
extern char *BV_RF_importanceFlag;

// ---------------------------------------------------------------------------
// Forest-wide vectors [1..ntree] (stackPreDefinedCommonArrays), defined here
// for every subsystem that fills them per tree (bootstrap, growth, terminal
// tables, ensembles).  Entries are NULL / 0 until the per-tree pipeline
// fills them.
extern Node ***BV_RF_nodeMembership;          // [tree][case]
extern Terminal ***BV_RF_tTermMembership;     // [tree][case]
extern Terminal ***BV_RF_tTermList;           // [tree][leaf]
extern Node **BV_RF_root;                     // [tree]
extern unsigned int *BV_RF_nodeCount;         // [tree], zeroed
extern LeafLinkedObj **BV_RF_leafLinkedObjHead;
extern LeafLinkedObj **BV_RF_leafLinkedObjTail;
extern unsigned int **BV_RF_bootMembershipIndex;  // [tree][draw] bootstrap draw list
extern char **BV_RF_bootMembershipFlag;           // [tree][case]
extern unsigned int **BV_RF_bootMembershipCount;  // [tree][case]
extern char **BV_RF_oobMembershipFlag;            // [tree][case]
extern unsigned int **BV_RF_ibgMembershipIndex;   // [tree][1..ibgSize]
extern unsigned int **BV_RF_oobMembershipIndex;   // [tree][1..oobSize]
extern unsigned int *BV_RF_oobSize;
extern unsigned int *BV_RF_ibgSize;
extern unsigned int *BV_RF_maxDepth;
extern unsigned int *BV_RF_orderedTreeIndex;      // 1..ntree
extern unsigned int *BV_RF_serialTreeIndex;
// Pruning (made only when BV_RF_ptnCount is non-zero).
extern Node ***BV_RF_pNodeMembership;
extern Terminal ***BV_RF_pTermMembership;
extern Node ***BV_RF_pNodeList;
extern Terminal ***BV_RF_pTermList;
extern unsigned int *BV_RF_pLeafCount;
// Trees processed by the tree loop, in increasing tree number.
extern unsigned int *BV_RF_getTreeIndex;          // [1..getTreeCount]
extern unsigned int BV_RF_getTreeCount;

// Predict mode (stackPreDefinedPredictArrays).
extern Node ***BV_RF_fnodeMembership;             // [tree][test case]
extern Terminal ***BV_RF_ftTermMembership;        // [tree][test case]
extern unsigned int *BV_RF_fidentityMembershipIndex;  // [1..f] = 1..f
extern char *BV_RF_testMembershipFlag;            // [1..f], every entry 2

// ---------------------------------------------------------------------------
// Survival times, events and subjects.
extern double *BV_RF_masterTime;           // [1..n]: distinct training times, ascending, then 0
extern unsigned int BV_RF_masterTimeSize;  // 1 when fewer than two non-missing times
extern unsigned int *BV_RF_masterTimeIndexIn;  // [1..n]: grid position of each case's time (0: missing)
extern double *BV_RF_sortedTimeInterest;   // [1..timeInterestSize] sorted distinct copy, then 0
extern unsigned int BV_RF_sortedTimeInterestSize;
extern unsigned int *BV_RF_eventTypeIndex;    // [1..largest event type]: position of a type, else 0
extern unsigned int BV_RF_mStatusSize;        // cases of the data in hand with a missing status
extern unsigned int BV_RF_feventTypeSize;     // predict: distinct event types among the test cases
extern unsigned int *BV_RF_eIndividualSize;   // [1..eventTypeSize]
extern unsigned int **BV_RF_eIndividualIn;    // [type][1..eIndividualSize[type]]

// ---------------------------------------------------------------------------
// Factors and classes.  (BV_RF_rFactorMap, BV_RF_rFactorSize and
// BV_RF_rTargetFactor are in engine/core/run_state.h.)
struct Factor;
extern unsigned int BV_RF_rFactorCount;
extern unsigned int *BV_RF_rFactorIndex;      // [factor] -> response position
extern unsigned int BV_RF_rNonFactorCount;
extern unsigned int *BV_RF_rNonFactorMap;     // [response] -> non-factor number, 0 for a factor
extern unsigned int *BV_RF_rNonFactorIndex;   // [non-factor] -> response position
extern unsigned int BV_RF_xFactorCount;
extern unsigned int *BV_RF_xFactorMap;        // [covariate] -> factor number, 0 when numeric
extern unsigned int *BV_RF_xFactorIndex;      // [factor] -> covariate position
extern unsigned int *BV_RF_xFactorSize;       // [factor] -> level count
extern unsigned int BV_RF_xNonFactorCount;
extern unsigned int *BV_RF_xNonFactorMap;
extern unsigned int *BV_RF_xNonFactorIndex;
extern unsigned int BV_RF_rMaxFactorLevel;
extern unsigned int BV_RF_xMaxFactorLevel;
extern unsigned int BV_RF_maxFactorLevel;
extern Factor ***BV_RF_factorList;            // [tree][levels], made when any factor exists
extern unsigned int BV_RF_rTargetFactorCount;
extern unsigned int *BV_RF_rTargetNonFactor;  // [1..rTargetNonFactorCount]
extern unsigned int BV_RF_rTargetNonFactorCount;
// Class tables (response factors only).
extern unsigned int *BV_RF_classLevelSize;    // [factor]
extern int **BV_RF_classLevel;                // [factor][1..classLevelSize]: class codes present
extern unsigned int **BV_RF_classLevelIndex;  // [factor][code]: position in classLevel, 0 if absent
extern char *BV_RF_rFactorMinorityFlag;       // [factor]
extern unsigned int *BV_RF_rFactorMinority;   // [factor] (OPT_PERF and OPT_CLAS_THRESHOLD)
extern unsigned int *BV_RF_rFactorMajority;
extern double *BV_RF_rFactorThreshold;
extern unsigned int *BV_RF_rFactorSizeTest;   // predict: class count for test responses

// ---------------------------------------------------------------------------
// Missing data.  Training records (every mode).
extern unsigned int *BV_RF_mRecordMap;      // [1..n]: record number of a case, 0 when complete
extern unsigned int BV_RF_mRecordSize;      // M
extern unsigned int *BV_RF_mRecordIndex;    // [1..M]: case of each record
extern int **BV_RF_mpSign;                  // [1..ySize+xSize][1..M]: 1 when missing
extern int *BV_RF_mpIndex;                  // [1..mpIndexSize]: -k response k, +k covariate k
extern unsigned int BV_RF_mpIndexSize;
extern char BV_RF_mResponseFlag;
extern char BV_RF_mPredictorFlag;
extern char BV_RF_mTimeFlag;
// Test records (predict mode); signature rows 1..frSize, then covariates.
extern unsigned int *BV_RF_fmRecordMap;
extern unsigned int BV_RF_fmRecordSize;
extern unsigned int *BV_RF_fmRecordIndex;
extern int **BV_RF_fmpSign;
extern int *BV_RF_fmpIndex;
extern unsigned int BV_RF_fmpIndexSize;
extern char BV_RF_fmResponseFlag;
extern char BV_RF_fmPredictorFlag;
// Per-tree data tables [1..ntree].  An entry is the shared caller column(s)
// or NULL when that data set has missing values (the tree's shadow copy
// fills it before the tree is used).
extern double ***BV_RF_response;            // [tree][response][case]
extern double ***BV_RF_observation;         // [tree][covariate][case]
extern double **BV_RF_time;                 // [tree][case] (with a status response)
extern double **BV_RF_status;               // [tree][case] (with a status response)
extern unsigned int **BV_RF_masterTimeIndex;  // [tree][case] (with a status response)
extern double ***BV_RF_fresponse;           // predict: [tree][response][test case]
extern double ***BV_RF_fobservation;        // predict: [tree][covariate][test case]
extern double **BV_RF_ftime;                // predict with test responses
extern double **BV_RF_fstatus;
// [tree][record]: training records 0 until the tree's bootstrap sets them
// (1 in-bag); test records 2.  Made by phase 2 when there are records.
extern char **BV_RF_dmRecordBootFlag;

// True when both a time and a status response are present: what the data
// preparation (before any family exists) and the family choice go by.  Later
// stages ask the run's family.
bool isSurvivalData();

// Clears every pointer of this state (the blocks are released elsewhere).
void forgetDataState();

#endif
