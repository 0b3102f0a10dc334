/*
 * Defines the process-wide run state that the header declares, with every count at 0, every view
 * null and BV_RF_numThreads at 1. resolveThreadCount turns a requested thread count into one for
 * OpenMP regions. It caps the count at the runtime maximum and passes the result through
 * forkSafeThreadCount, which makes it 1 in a forked child.
 */
#include "engine/core/run_state.h"

#include "engine/core/fork_guard.h"

#include <omp.h>

int BV_RF_numThreads = 1;
// Both option words start at 0. Decoded as they stand, they give a Request with every flag false
// and bootstrap mode 0, which is BOOT_MODE_RANDOM.
unsigned int BV_RF_opt = 0;
unsigned int BV_RF_optHigh = 0;
unsigned int BV_RF_optSup = 0;
unsigned int BV_RF_optLoGrow = 0;
unsigned int BV_RF_splitRule = 0;
unsigned int BV_RF_nsplit = 0;
unsigned int BV_RF_mtry = 0;
unsigned int BV_RF_vtry = 0;
int ** BV_RF_vtryArray = nullptr;
unsigned int BV_RF_vtryBlockSize = 0;
unsigned int BV_RF_vtryMode = 0;
unsigned int BV_RF_ytry = 0;
unsigned int BV_RF_nodeSize = 0;
int BV_RF_nodeDepth = 0;
unsigned int BV_RF_crWeightSize = 0;
double * BV_RF_crWeight = nullptr;
double BV_RF_vimpThreshold = 0.0;
unsigned int BV_RF_ntree = 0;
unsigned int BV_RF_observationSize = 0;
unsigned int BV_RF_nImpute = 0;
unsigned int BV_RF_perfBlock = 0;
unsigned int BV_RF_ySize = 0;
// Type letters are addressed from 1, so BV_RF_rType[1] is the first response's letter.
char * BV_RF_rType = nullptr;
int * BV_RF_rLevelsMax = nullptr;
int * BV_RF_rLevelsCnt = nullptr;
int * BV_RF_subjIn = nullptr;
unsigned int BV_RF_eventTypeSize = 0;
int * BV_RF_eventType = nullptr;
double ** BV_RF_responseIn = nullptr;
unsigned int BV_RF_xSize = 0;
char * BV_RF_xType = nullptr;
int * BV_RF_xLevelsMax = nullptr;
int * BV_RF_xLevelsCnt = nullptr;
int * BV_RF_xtType = nullptr;
int * BV_RF_stType = nullptr;
double ** BV_RF_observationIn = nullptr;
unsigned int BV_RF_subjSize = 0;
double * BV_RF_subjWeight = nullptr;
unsigned int BV_RF_bootstrapSize = 0;
int ** BV_RF_bootstrapIn = nullptr;
double * BV_RF_xWeightStat = nullptr;
double * BV_RF_yWeight = nullptr;
double * BV_RF_xWeight = nullptr;
double * BV_RF_unoWeight = nullptr;
unsigned int BV_RF_timeInterestSize = 0;
double * BV_RF_timeInterest = nullptr;
unsigned int BV_RF_quantileSize = 0;
double * BV_RF_quantile = nullptr;
double BV_RF_qEpsilon = 0.0;
double ** BV_RF_qStarPlus = nullptr;
unsigned int BV_RF_fobservationSize = 0;
unsigned int BV_RF_frSize = 0;
double ** BV_RF_fresponseIn = nullptr;
double ** BV_RF_fobservationIn = nullptr;
unsigned int BV_RF_ptnCount = 0;
unsigned int BV_RF_partialLength = 0;
unsigned int BV_RF_partialLength2 = 0;
unsigned int BV_RF_partialType = 0;
unsigned int BV_RF_partialXvar = 0;
double * BV_RF_partialValue = nullptr;
int * BV_RF_partialXvar2 = nullptr;
double * BV_RF_partialValue2 = nullptr;
unsigned int BV_RF_xMarginalSize = 0;
int * BV_RF_xMarginal = nullptr;
unsigned int BV_RF_intrPredictorSize = 0;
int * BV_RF_intrPredictor = nullptr;
unsigned int BV_RF_rTargetCount = 0;
int * BV_RF_rTarget = nullptr;
int * BV_RF_getTree = nullptr;
int * BV_RF_seed_ = nullptr;
int * BV_RF_seedVimp_ = nullptr;
unsigned int * BV_RF_tLeafCount = nullptr;
unsigned int * BV_RF_rFactorSize = nullptr;
unsigned int * BV_RF_rFactorMap = nullptr;
unsigned int * BV_RF_rTargetFactor = nullptr;
unsigned int * BV_RF_holdBLKptr = nullptr;

// Traced with a maximum of 8: a request of -1 or 12 gives 8, 3 gives 3, and 0 gives 0. In a forked
// child each of these becomes 1, including 0.
int resolveThreadCount(int requested) {
  int maximum = omp_get_max_threads();
  // omp_get_max_threads reflects OMP_NUM_THREADS and omp_set_num_threads, so the cap follows the
  // process's OpenMP settings.
  if (requested < 0 || requested >= maximum) return forkSafeThreadCount(maximum);
  return forkSafeThreadCount(requested);
}

// shared early
int **BV_RF_MEMB_ID_ptr = nullptr;
int **BV_RF_BOOT_CT_ptr = nullptr;
