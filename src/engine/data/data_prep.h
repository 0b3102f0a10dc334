// Data preparation routines called by the forest driver, in calling order:
//
//   stackIncomingArrays(mode)
//   stackPreDefinedCommonArrays(mode, &BV_RF_nodeMembership, &BV_RF_tTermMembership,
//                               &BV_RF_tTermList, &BV_RF_root)
//   stackPreDefinedGrowthArrays() | stackPreDefinedPredictArrays() | stackPreDefinedRestoreArrays()
//   stackAndInitializeTimeAndSubjectArrays(mode)      (survival data only)
//   stackFactorArrays(mode); initializeFactorArrays(mode)
//   stackMissingArraysPhase1(mode)
//   stackCompetingArrays(mode)                        (survival data only)
//   stackClassificationArrays(mode)                   (response factors only)
//   ... family choice, forest record ...
//   stackMissingArraysPhase2(mode)
//
// Tear-down, in this order: unstackCompetingArrays(mode) (survival),
// unstackClassificationArrays(mode) (response factors), unstackMissingArrays(mode),
// unstackTimeAndSubjectArrays() (survival), unstackPreDefined{Predict,Restore,
// Growth}Arrays(), unstackPreDefinedCommonArrays(...), unstackIncomingArrays(mode),
// ... , unstackFactorArrays(mode).
//
// Every refusal prints its block and ends the call (engine/core/fatal_block.h).  mode is
// RF_GROW (1), RF_PRED (2) or RF_REST (4).
#ifndef BRISVANE_ENGINE_DATA_DATA_PREP_H
#define BRISVANE_ENGINE_DATA_DATA_PREP_H

#include "engine/data/data_state.h"

// Incoming data: type codes, response index state, grow verification.
void stackIncomingArrays(char mode);
void unstackIncomingArrays(char mode);
void stackIncomingResponseArrays(char mode);
void unstackIncomingResponseArrays(char mode);
void stackIncomingCovariateArrays(char mode);
void unstackIncomingCovariateArrays(char mode);

// Forest-wide per-tree vectors, bootstrap checks, subject weights, trees to
// process.
void stackPreDefinedCommonArrays(char mode, Node ****nodeMembership, Terminal ****tTermMembership,
                                 Terminal ****tTermList, Node ***root);
void unstackPreDefinedCommonArrays(char mode, Node ***nodeMembership, Terminal ***tTermMembership,
                                   Terminal ***tTermList, Node **root);
void stackPreDefinedGrowthArrays();
void unstackPreDefinedGrowthArrays();
void stackPreDefinedRestoreArrays();
void unstackPreDefinedRestoreArrays();
void stackPreDefinedPredictArrays();
void unstackPreDefinedPredictArrays();
void checkInteraction();

// Weight table of `size` weights (weights may be NULL: uniform).
void stackWeights(double *weight, unsigned int size, char *type, unsigned int **sortedIndex,
                  unsigned int *densitySize);
void unstackWeights(char type, unsigned int size, unsigned int *sortedIndex);

// Survival time grids, time points of interest, event types.
void stackAndInitializeTimeAndSubjectArrays(char mode);
void unstackTimeAndSubjectArrays();
// Returns, in a grow run, whether the data and split rule make it a
// competing-risk forest (a stored forest carries its own decision).
bool stackCompetingArrays(char mode);
void unstackCompetingArrays(char mode);
void getEventInfo(char mode);

// Factors and classes.
void stackFactorArrays(char mode);
void initializeFactorArrays(char mode);
void unstackFactorArrays(char mode);
void stackFactorGeneric(char respFlag, unsigned int size, char *type, unsigned int **factorMap,
                        unsigned int *factorCount, unsigned int **factorIndex, unsigned int **factorSize,
                        unsigned int **nonfactorMap, unsigned int *nonfactorCount,
                        unsigned int **nonfactorIndex);
void unstackFactorGeneric(char respFlag, unsigned int size, unsigned int *factorMap, unsigned int factorCount,
                          unsigned int *factorIndex, unsigned int *factorSize, unsigned int *nonfactorMap,
                          unsigned int nonfactorCount, unsigned int *nonfactorIndex);
void stackClassificationArrays(char mode);
void unstackClassificationArrays(char mode);

// Missing data.
void stackMissingArraysPhase1(char mode);
void stackMissingArraysPhase2(char mode);
void unstackMissingArrays(char mode);
// Signatures of one data set with r0 response columns (response may be NULL
// when r0 is 0) and BV_RF_xSize covariates.
void stackMissingSignatures(unsigned int obsSize, unsigned int r0, double **response, double **predictor,
                            unsigned int *recordMap, unsigned int recordSize, unsigned int **recordIndex,
                            unsigned int *pIndexSize, int ***pSign, int **pIndex, char *rFlag,
                            char *pFlag, char *tFlag);
void unstackMissingSignatures(unsigned int r0, unsigned int recordSize, unsigned int *recordIndex,
                              int **pSign, int *pIndex);

// Record numbering: map[1..n] gets 1, 2, ... for the cases with an NA
// response (when response is non-NULL and BV_RF_ySize > 0; r0 columns) or
// covariate (BV_RF_xSize columns), 0 for complete cases.  Returns the count.
unsigned int getRecordMap(unsigned int *map, unsigned int n, unsigned int r0, double **response,
                          double **predictor);
// Grid position (in BV_RF_masterTime) of the time of each case of the list
// (caseList NULL: cases 1..n); missing or off-grid times give 0 when
// allowed, else the run stops.  Returns true when every time was placed.
bool updateTimeIndexArray(unsigned int tree, unsigned int *caseList, unsigned int n, double *time,
                          bool allowMissing, bool allowOffGrid, unsigned int *masterTimeIndex);

#endif
