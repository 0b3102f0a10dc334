// Ensemble accumulation, normalisation and the per-tree post-processing
// step that feeds ensembles and block-wise performance.
//
// Division of labour with the output list builder (stackDefinedOutputObjects
// and its twin): for each requested ensemble set, out-of-bag first, it calls
// stackEnsembleCompanions(mode, oob) right before making the set's output
// elements, and unstackEnsembleCompanions(mode, oob) for the same sets
// during tear-down.  The element views (BV_RF_oobEnsembleSRGptr, ...,
// BV_RF_perfMRTptr) are set by the list builder through the element records.
//
// The driver calls stackLocksOpenMP(mode) after seeding and
// unstackLocksOpenMP(mode) during tear-down, resetSerialBookkeeping()
// before each pass (BV_RF_serialTreeIndex[1..ntree] itself is one of the
// forest-wide vectors of the data preparation), and adds the grown trees
// round by round through EnsembleRound (ensemble_round.h).
#ifndef BRISVANE_ENSEMBLE_ENSEMBLE_H
#define BRISVANE_ENSEMBLE_ENSEMBLE_H

#include "engine/ensemble/ensemble_state.h"

// Number of cases scored by the ensembles in this mode: test cases in
// predict mode, training cases otherwise.
unsigned int ensembleCaseCount(char mode);

// Denominator and numerators of one survival ensemble set (oob true:
// out-of-bag set), all zero: SRG, SRV (no competing risks) or CIF
// (competing risks), MRT.
void stackEnsembleCompanions(char mode, bool oob, bool competing);
void unstackEnsembleCompanions(char mode, bool oob);

void resetSerialBookkeeping();

// Locks of the ensembles and of performance; other subsystems' locks are
// made by their own routines.
void stackLocksOpenMP(char mode);
void unstackLocksOpenMP(char mode);

// Refuses, before any tree is grown, the per-tree outputs this build does
// not make.
void refuseUnavailableTreeOutputs();

// Numerators to averages; NA for a case without contributing trees.  An
// intermediate call (final false) refreshes only mortality, class
// probabilities and means.  The run's family does the work; the survival
// family's share is normalizeSurvivalEnsembles().
void normalizeEnsembleEstimates(char mode, char final);
void normalizeSurvivalEnsembles(char mode, bool final, bool competing);

// Response matrix [1..ySize][1..n] that performance is measured against
// (treeID 0: the incoming responses); a view, nothing to release.
double **perfResponse(char mode, unsigned int treeID);

// Adds x to *p atomically and returns the new value.
double tarnix_omp_atomic_update(double *p, double x);

#endif
