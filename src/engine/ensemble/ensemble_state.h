// Ensemble sums, their normalised output views, performance rows and the
// record of the trees added so far.
//
// Numerators (…num) and denominators (…Den) are engine work arrays made by
// stackEnsembleCompanions(); the views (…ptr, perf…) point into the
// elements of the output list and are set when the list is built.
#ifndef BRISVANE_ENSEMBLE_STATE_H
#define BRISVANE_ENSEMBLE_STATE_H

#include <omp.h>

// Denominators: number of trees that contributed for each case [i].
extern double *BV_RF_fullEnsembleDen;
extern double *BV_RF_oobEnsembleDen;

// Numerators.  SRG: cumulative hazard (cause-specific under competing
// risks) [e][k][i]; SRV: survival [k][i]; CIF: cumulative incidence
// [e][k][i]; MRT: mortality [e][i]; CLS: class probabilities [j][c][i];
// RGR: means [j][i].
extern double ***BV_RF_fullEnsembleSRGnum;
extern double ***BV_RF_oobEnsembleSRGnum;
extern double **BV_RF_fullEnsembleSRVnum;
extern double **BV_RF_oobEnsembleSRVnum;
extern double ***BV_RF_fullEnsembleCIFnum;
extern double ***BV_RF_oobEnsembleCIFnum;
extern double **BV_RF_fullEnsembleMRTnum;
extern double **BV_RF_oobEnsembleMRTnum;
extern double ***BV_RF_fullEnsembleCLSnum;
extern double ***BV_RF_oobEnsembleCLSnum;
extern double **BV_RF_fullEnsembleRGRnum;
extern double **BV_RF_oobEnsembleRGRnum;

// Normalised views over the output elements, same shapes as above.
extern double ***BV_RF_fullEnsembleSRGptr;
extern double ***BV_RF_oobEnsembleSRGptr;
extern double **BV_RF_fullEnsembleSRVptr;
extern double **BV_RF_oobEnsembleSRVptr;
extern double ***BV_RF_fullEnsembleCIFptr;
extern double ***BV_RF_oobEnsembleCIFptr;
extern double **BV_RF_fullEnsembleMRTptr;
extern double **BV_RF_oobEnsembleMRTptr;
extern double ***BV_RF_fullEnsembleCLSptr;
extern double ***BV_RF_oobEnsembleCLSptr;
extern double **BV_RF_fullEnsembleRGRptr;
extern double **BV_RF_oobEnsembleRGRptr;
extern double ***BV_RF_fullEnsembleQNTptr;
extern double ***BV_RF_oobEnsembleQNTptr;

// Blocked partial ensembles (importance): sums over the current block.
extern double *BV_RF_blkEnsembleDen;
extern double **BV_RF_blkEnsembleMRTnum;
extern double ***BV_RF_blkEnsembleCLSnum;
extern double **BV_RF_blkEnsembleRGRnum;

// Case-specific error sums (views over "cseDen", "cseRegr", "cseClas").
extern int *BV_RF_cseDENptr;
extern double **BV_RF_cseNumRGRptr;
extern double **BV_RF_cseNumCLSptr;

// Performance rows: "perfSurv" [row][e], "perfClas" [row][j][1 + c],
// "perfRegr" [row][j]; block rows "blockSurv", "blockClas", "blockRegr".
extern double **BV_RF_perfMRTptr;
extern double ***BV_RF_perfCLSptr;
extern double **BV_RF_perfRGRptr;
extern double **BV_RF_perfMRTblk;
extern double ***BV_RF_perfCLSblk;
extern double **BV_RF_perfRGRblk;

// Trees added to the ensembles so far, in the order they were added; the
// driver zeroes all three before each pass.  serialTreeIndex is [1..ntree].
extern unsigned int BV_RF_serialTreeID;
extern unsigned int *BV_RF_serialTreeIndex;  // defined with the forest-wide vectors
extern unsigned int BV_RF_serialBlockID;

// Locks (made by stackLocksOpenMP).  The survival ensembles need none: a
// case's sums are only ever written by the thread that holds its block.
extern omp_lock_t *BV_RF_lockQNTfens;
extern omp_lock_t *BV_RF_lockQNToens;

// Clears every pointer of this state (the blocks are released elsewhere).
void forgetEnsembleState();

#endif
