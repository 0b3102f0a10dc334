// Process-wide run state written by the entries and read by the engine.
// The R objects the entries hold are the host's (host/class_levels.h).
// Every call writes what it reads; calls never overlap.  Views of R data are
// 1-based: a vector view points one element before the R data; a matrix view
// is a row-pointer table addressed [column][row].
#ifndef BRISVANE_CORE_RUN_STATE_H
#define BRISVANE_CORE_RUN_STATE_H

extern int BV_RF_numThreads;

// Option words.
extern unsigned int BV_RF_opt;
extern unsigned int BV_RF_optHigh;
extern unsigned int BV_RF_optSup;
extern unsigned int BV_RF_optLoGrow;

// Scalar parameters.
extern unsigned int BV_RF_splitRule;
extern unsigned int BV_RF_nsplit;
extern unsigned int BV_RF_mtry;
extern unsigned int BV_RF_vtry;
extern int **BV_RF_vtryArray;  // [tree][variable]
extern unsigned int BV_RF_vtryBlockSize;
extern unsigned int BV_RF_vtryMode;
extern unsigned int BV_RF_ytry;
extern unsigned int BV_RF_nodeSize;
extern int BV_RF_nodeDepth;
extern unsigned int BV_RF_crWeightSize;
extern double *BV_RF_crWeight;
extern double BV_RF_vimpThreshold;
extern unsigned int BV_RF_ntree;
extern unsigned int BV_RF_observationSize;
extern unsigned int BV_RF_nImpute;
extern unsigned int BV_RF_perfBlock;

// Responses.
extern unsigned int BV_RF_ySize;
extern char *BV_RF_rType;  // type letters [1..ySize]
extern int *BV_RF_rLevelsMax;
extern int *BV_RF_rLevelsCnt;
extern int *BV_RF_subjIn;
extern unsigned int BV_RF_eventTypeSize;
extern int *BV_RF_eventType;
extern double **BV_RF_responseIn;  // [response][case]

// Covariates.
extern unsigned int BV_RF_xSize;
extern char *BV_RF_xType;  // type letters [1..xSize]
extern int *BV_RF_xLevelsMax;
extern int *BV_RF_xLevelsCnt;
extern int *BV_RF_xtType;
extern int *BV_RF_stType;
extern double **BV_RF_observationIn;  // [variable][case]

// Sampling.
extern unsigned int BV_RF_subjSize;
extern double *BV_RF_subjWeight;
extern unsigned int BV_RF_bootstrapSize;
extern int **BV_RF_bootstrapIn;  // [tree][subject]

// Weights.
extern double *BV_RF_xWeightStat;
extern double *BV_RF_yWeight;
extern double *BV_RF_xWeight;
extern double *BV_RF_unoWeight;

// Time points of interest and quantiles.
extern unsigned int BV_RF_timeInterestSize;
extern double *BV_RF_timeInterest;
extern unsigned int BV_RF_quantileSize;
extern double *BV_RF_quantile;
extern double BV_RF_qEpsilon;
extern double **BV_RF_qStarPlus;

// Prediction-side sizes that grow runs set to 0.
extern unsigned int BV_RF_fobservationSize;
extern unsigned int BV_RF_frSize;
extern double **BV_RF_fresponseIn;
extern double **BV_RF_fobservationIn;
extern unsigned int BV_RF_ptnCount;
extern unsigned int BV_RF_partialLength;
extern unsigned int BV_RF_partialLength2;
// Partial dependence request (restore mode): the primary predictor, its
// values [1..partialLength], the second-order predictors and their fixed
// values [1..partialLength2], and the survival estimate (1, 2 or 3).
extern unsigned int BV_RF_partialType;
extern unsigned int BV_RF_partialXvar;
extern double *BV_RF_partialValue;
extern int *BV_RF_partialXvar2;
extern double *BV_RF_partialValue2;
extern unsigned int BV_RF_xMarginalSize;
extern int *BV_RF_xMarginal;
extern unsigned int BV_RF_intrPredictorSize;
extern int *BV_RF_intrPredictor;
extern unsigned int BV_RF_rTargetCount;
extern int *BV_RF_rTarget;
extern int *BV_RF_getTree;

// Per-tree seeds of a stored forest.
extern int *BV_RF_seed_;
extern int *BV_RF_seedVimp_;

// Extents used by ragged output dimensions.
extern unsigned int *BV_RF_tLeafCount;     // terminal nodes of each tree
extern unsigned int *BV_RF_rFactorSize;    // classes of each factor response
extern unsigned int *BV_RF_rFactorMap;     // response index -> factor index
extern unsigned int *BV_RF_rTargetFactor;  // target factor responses
extern unsigned int *BV_RF_holdBLKptr;     // complete holdout blocks per covariate

// Resolves a requested thread count against the OpenMP maximum: negative or
// too large means the maximum; 0 leaves the choice to the runtime.
int resolveThreadCount(int requested);

// shared early
// Output views [tree][case] of the membership outputs (made with the
// output list when OPTH_MEMBERSHIP is set, else NULL).
extern int **BV_RF_MEMB_ID_ptr;
extern int **BV_RF_BOOT_CT_ptr;

#endif
