/*
 * Defines the data-preparation entry points with empty bodies, so each call returns at once having
 * allocated, checked and written nothing. The two that return a value give a fixed result:
 * getRecordMap reports 0 records and updateTimeIndexArray reports every case placed. Output
 * parameters, such as the membership pointers, the weight type, the sorted index and the density
 * size, are left exactly as the caller passed them.
 */
#include "engine/data/data_prep.h"

// Compiling stubs; the implementation follows.

void stackIncomingArrays(char mode) { }
void unstackIncomingArrays(char mode) { }
void stackIncomingResponseArrays(char mode) { }
void unstackIncomingResponseArrays(char mode) { }
void stackIncomingCovariateArrays(char mode) { }
void unstackIncomingCovariateArrays(char mode) { }
// The four output pointers are not assigned here.
void stackPreDefinedCommonArrays(char mode, Node ****nodeMembership, Terminal ****tTermMembership,
                                 Terminal ****tTermList, Node ***root) { }
void unstackPreDefinedCommonArrays(char mode, Node ***nodeMembership, Terminal ***tTermMembership,
                                   Terminal ***tTermList, Node **root) { }
void stackPreDefinedGrowthArrays() { }
void unstackPreDefinedGrowthArrays() { }
void stackPreDefinedRestoreArrays() { }
void unstackPreDefinedRestoreArrays() { }
void stackPreDefinedPredictArrays() { }
void unstackPreDefinedPredictArrays() { }
void checkInteraction() { }
// type, sortedIndex and densitySize keep whatever values the caller set.
void stackWeights(double *weight, unsigned int size, char *type, unsigned int **sortedIndex,
                  unsigned int *densitySize) { }
void unstackWeights(char type, unsigned int size, unsigned int *sortedIndex) { }
void stackAndInitializeTimeAndSubjectArrays(char mode) { }
void unstackTimeAndSubjectArrays() { }
void stackCompetingArrays(char mode) { }
void unstackCompetingArrays(char mode) { }
void getEventInfo(char mode) { }
void stackFactorArrays(char mode) { }
void initializeFactorArrays(char mode) { }
void unstackFactorArrays(char mode) { }
void stackFactorGeneric(char respFlag, unsigned int size, char *type, unsigned int **factorMap,
                        unsigned int *factorCount, unsigned int **factorIndex, unsigned int **factorSize,
                        unsigned int **nonfactorMap, unsigned int *nonfactorCount,
                        unsigned int **nonfactorIndex) { }
void unstackFactorGeneric(char respFlag, unsigned int size, unsigned int *factorMap, unsigned int factorCount,
                          unsigned int *factorIndex, unsigned int *factorSize, unsigned int *nonfactorMap,
                          unsigned int nonfactorCount, unsigned int *nonfactorIndex) { }
void stackClassificationArrays(char mode) { }
void unstackClassificationArrays(char mode) { }
void stackMissingArraysPhase1(char mode) { }
void stackMissingArraysPhase2(char mode) { }
void unstackMissingArrays(char mode) { }
void stackMissingSignatures(unsigned int obsSize, unsigned int r0, double **response, double **predictor,
                            unsigned int *recordMap, unsigned int recordSize, unsigned int **recordIndex,
                            unsigned int *pIndexSize, int ***pSign, int **pIndex, char *rFlag,
                            char *pFlag, char *tFlag) { }
void unstackMissingSignatures(unsigned int r0, unsigned int recordSize, unsigned int *recordIndex,
                              int **pSign, int *pIndex) { }
// Always reports zero records; map is not written.
unsigned int getRecordMap(unsigned int *map, unsigned int n, unsigned int r0, double **response,
                          double **predictor) { return 0; }
// Always returns true without writing masterTimeIndex, so a caller sees every case as placed on
// the grid.
bool updateTimeIndexArray(unsigned int tree, unsigned int *caseList, unsigned int n, double *time,
                          bool allowMissing, bool allowOffGrid, unsigned int *masterTimeIndex) { return true; }
