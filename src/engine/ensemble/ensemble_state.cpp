/*
 * Holds the engine-wide ensemble state: per-case tree counts, numerator sums, views into output
 * elements, block sums, error and performance rows, the serial tree counters and the quantile
 * locks. Every pointer starts null and every counter at zero. stackEnsembleCompanions fills the
 * denominators and numerators, and the output list builder sets the views. forgetEnsembleState
 * only drops pointers, so it belongs after the blocks behind them are released.
 */
#include "engine/ensemble/ensemble_state.h"

double *BV_RF_fullEnsembleDen = nullptr;
double *BV_RF_oobEnsembleDen = nullptr;

// stackEnsembleCompanions points the SRG, SRV and CIF numerators at the same blocks as their ptr
// views, so normalising overwrites those sums in place. The MRT numerators are blocks of their
// own.
double ***BV_RF_fullEnsembleSRGnum = nullptr;
double ***BV_RF_oobEnsembleSRGnum = nullptr;
double **BV_RF_fullEnsembleSRVnum = nullptr;
double **BV_RF_oobEnsembleSRVnum = nullptr;
double ***BV_RF_fullEnsembleCIFnum = nullptr;
double ***BV_RF_oobEnsembleCIFnum = nullptr;
double **BV_RF_fullEnsembleMRTnum = nullptr;
double **BV_RF_oobEnsembleMRTnum = nullptr;
double ***BV_RF_fullEnsembleCLSnum = nullptr;
double ***BV_RF_oobEnsembleCLSnum = nullptr;
double **BV_RF_fullEnsembleRGRnum = nullptr;
double **BV_RF_oobEnsembleRGRnum = nullptr;

double ***BV_RF_fullEnsembleSRGptr = nullptr;
double ***BV_RF_oobEnsembleSRGptr = nullptr;
double **BV_RF_fullEnsembleSRVptr = nullptr;
double **BV_RF_oobEnsembleSRVptr = nullptr;
double ***BV_RF_fullEnsembleCIFptr = nullptr;
double ***BV_RF_oobEnsembleCIFptr = nullptr;
double **BV_RF_fullEnsembleMRTptr = nullptr;
double **BV_RF_oobEnsembleMRTptr = nullptr;
double ***BV_RF_fullEnsembleCLSptr = nullptr;
double ***BV_RF_oobEnsembleCLSptr = nullptr;
double **BV_RF_fullEnsembleRGRptr = nullptr;
double **BV_RF_oobEnsembleRGRptr = nullptr;
double ***BV_RF_fullEnsembleQNTptr = nullptr;
double ***BV_RF_oobEnsembleQNTptr = nullptr;

// Sums over the current block of trees only, kept apart from the full and out-of-bag sums above.
double *BV_RF_blkEnsembleDen = nullptr;
double **BV_RF_blkEnsembleMRTnum = nullptr;
double ***BV_RF_blkEnsembleCLSnum = nullptr;
double **BV_RF_blkEnsembleRGRnum = nullptr;

int *BV_RF_cseDENptr = nullptr;
double **BV_RF_cseNumRGRptr = nullptr;
double **BV_RF_cseNumCLSptr = nullptr;

double **BV_RF_perfMRTptr = nullptr;
double ***BV_RF_perfCLSptr = nullptr;
double **BV_RF_perfRGRptr = nullptr;
double **BV_RF_perfMRTblk = nullptr;
double ***BV_RF_perfCLSblk = nullptr;
double **BV_RF_perfRGRblk = nullptr;

// resetSerialBookkeeping zeroes these again before each pass, together with
// serialTreeIndex[1..ntree].
unsigned int BV_RF_serialTreeID = 0;
unsigned int BV_RF_serialBlockID = 0;

// stackLocksOpenMP makes one lock per case, and only when there are cases and the family has mean
// rows; otherwise these stay null.
omp_lock_t *BV_RF_lockQNTfens = nullptr;
omp_lock_t *BV_RF_lockQNToens = nullptr;

// A call that failed part way has released its blocks without clearing
// the pointers to them; the next call starts from none.
void forgetEnsembleState() {
  // These are only assignments: a block still in use when this runs can no longer be reached
  // through these names.
  BV_RF_fullEnsembleDen = nullptr;
  BV_RF_oobEnsembleDen = nullptr;
  BV_RF_fullEnsembleSRGnum = nullptr;
  BV_RF_oobEnsembleSRGnum = nullptr;
  BV_RF_fullEnsembleSRVnum = nullptr;
  BV_RF_oobEnsembleSRVnum = nullptr;
  BV_RF_fullEnsembleCIFnum = nullptr;
  BV_RF_oobEnsembleCIFnum = nullptr;
  BV_RF_fullEnsembleMRTnum = nullptr;
  BV_RF_oobEnsembleMRTnum = nullptr;
  BV_RF_fullEnsembleCLSnum = nullptr;
  BV_RF_oobEnsembleCLSnum = nullptr;
  BV_RF_fullEnsembleRGRnum = nullptr;
  BV_RF_oobEnsembleRGRnum = nullptr;
  BV_RF_fullEnsembleSRGptr = nullptr;
  BV_RF_oobEnsembleSRGptr = nullptr;
  BV_RF_fullEnsembleSRVptr = nullptr;
  BV_RF_oobEnsembleSRVptr = nullptr;
  BV_RF_fullEnsembleCIFptr = nullptr;
  BV_RF_oobEnsembleCIFptr = nullptr;
  BV_RF_fullEnsembleMRTptr = nullptr;
  BV_RF_oobEnsembleMRTptr = nullptr;
  BV_RF_fullEnsembleCLSptr = nullptr;
  BV_RF_oobEnsembleCLSptr = nullptr;
  BV_RF_fullEnsembleRGRptr = nullptr;
  BV_RF_oobEnsembleRGRptr = nullptr;
  BV_RF_fullEnsembleQNTptr = nullptr;
  BV_RF_oobEnsembleQNTptr = nullptr;
  BV_RF_blkEnsembleDen = nullptr;
  BV_RF_blkEnsembleMRTnum = nullptr;
  BV_RF_blkEnsembleCLSnum = nullptr;
  BV_RF_blkEnsembleRGRnum = nullptr;
  BV_RF_cseDENptr = nullptr;
  BV_RF_cseNumRGRptr = nullptr;
  BV_RF_cseNumCLSptr = nullptr;
  BV_RF_perfMRTptr = nullptr;
  BV_RF_perfCLSptr = nullptr;
  BV_RF_perfRGRptr = nullptr;
  BV_RF_perfMRTblk = nullptr;
  BV_RF_perfCLSblk = nullptr;
  BV_RF_perfRGRblk = nullptr;
  BV_RF_lockQNTfens = nullptr;
  BV_RF_lockQNToens = nullptr;
}
