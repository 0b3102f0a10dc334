// Compiling stubs; the implementations follow.
#include "engine/grow/bootstrap.h"
#include "engine/grow/factor.h"
#include "engine/grow/grow_tree.h"
#include "engine/grow/sampling.h"
#include "engine/grow/split_search.h"

// No distribution object is built: construction returns null, the CDF calls leave the object as
// passed, and a draw always yields 0.
DistributionObj *makeDistributionObjRaw() { return nullptr; }
void freeDistributionObjRaw(DistributionObj *) {}
void initializeCDFNew(unsigned int, DistributionObj *) {}
unsigned int sampleFromCDFNew(RandomDraw, unsigned int, DistributionObj *) { return 0; }
void updateCDFNew(unsigned int, DistributionObj *) {}
void discardCDFNew(unsigned int, DistributionObj *) {}
// Returns 0 and leaves the slot index unwritten.
unsigned int sampleUniformlyFromVector(unsigned int, unsigned int *, unsigned int, unsigned int *) { return 0; }

// Returns 0 for every tree, the false value the header reads as an unusable root, and leaves the
// sample unfilled.
char bootstrap(char, unsigned int, Node *, unsigned int *, unsigned int, unsigned int *, unsigned int) { return 0; }
// Returns 1 for every node without reading its members.
char getNodeSign(char, unsigned int, Node *, unsigned int *, unsigned int) { return 1; }

// No Factor is made. Freeing, booking and unbooking do nothing, and booking and unbooking report
// 0.
Factor *makeFactor(unsigned int, char) { return nullptr; }
void freeFactor(Factor *) {}
char bookFactor(Factor *) { return 0; }
char unbookFactor(Factor *) { return 0; }
void bookPair(unsigned int, unsigned int, unsigned int, unsigned int *, unsigned int *, Factor *) {}
// nChooseK returns 0 whatever n and k are.
double nChooseK(unsigned int, unsigned int, char) { return 0; }
// Every level goes to the right daughter (2), whatever the words hold.
char splitOnFactor(unsigned int, unsigned int *) { return 2; }
// The pair words are left as the caller passed them; none of these three writes them.
void getRandomPair(unsigned int, unsigned int, unsigned int, double *, unsigned int *) {}
void createRandomBinaryPair(unsigned int, unsigned int, unsigned int, unsigned int, double *, unsigned int *) {}
void convertRelToAbsBinaryPair(unsigned int, unsigned int, unsigned int, unsigned int, double *, unsigned int *) {}
// No factor table is placed in BV_RF_factorList or taken out of it.
void stackFactorInSitu(unsigned int) {}
void unstackFactorInSitu(unsigned int) {}

// growTreeRecursive returns 0 without touching the node. forkAndUpdateGeneric and forkNode report
// 0 and make no daughters.
char growTreeRecursive(char, char, char, unsigned int, Node *, unsigned int *, unsigned int *) { return 0; }
char forkAndUpdateGeneric(unsigned int, Node *, unsigned int *, unsigned int, unsigned int *, unsigned int,
                          SplitInfo *, unsigned int *) { return 0; }
char forkNode(Node *, SplitInfo *) { return 0; }
// Every polarity function sends every case right (2), missing values included.
char getDaughterPolarity(unsigned int, SplitInfo *, unsigned int, double **) { return 2; }
char getDaughterPolaritySimpleFactor(unsigned int, SplitInfo *, unsigned int, double **) { return 2; }
char getDaughterPolaritySimpleNonFactor(unsigned int, SplitInfo *, unsigned int, double **) { return 2; }
char getDaughterPolaritySimpleFactorSingle(unsigned int, SplitInfo *, double) { return 2; }
char getDaughterPolaritySimpleNonFactorSingle(unsigned int, SplitInfo *, double) { return 2; }
// Pruning reports 0 and leaves the tree as it is. The maximum depth is 0, and the node lists and
// their counts are left unwritten.
unsigned int pruneTree(unsigned int, unsigned int, unsigned int) { return 0; }
char pruneBranch(unsigned int, unsigned int, Node **, unsigned int, unsigned int, unsigned int *) { return 0; }
unsigned int getMaximumDepth(Node *) { return 0; }
void getNodesAtDepth(Node *, unsigned int, Node **, unsigned int *) {}
void getPTNodeList(Node *, Node **, unsigned int *) {}
// No split path is stored for a node, so freeing finds nothing.
void getSplitPath(unsigned int, Node *) {}
void freeSplitPath(unsigned int) {}

// Split records are not built: constructors return null and the frees do nothing.
SplitInfoMax *makeSplitInfoMax(unsigned int) { return nullptr; }
void freeSplitInfoMax(SplitInfoMax *) {}
// Summaries, best-split searches and pre-split passes all report 0, which growTreeRecursive reads
// from getBestSplit as no split found, so the node becomes terminal.
char summarizeSplitResult(SplitInfoMax *) { return 0; }
SplitRuleObj *makeSplitRuleObj(unsigned int) { return nullptr; }
void freeSplitRuleObj(SplitRuleObj *) {}
char getBestSplit(unsigned int, Node *, unsigned int, SplitInfoMax *, char) { return 0; }
char getPreSplitResultGeneric(unsigned int, Node *, char, char) { return 0; }
char getPreSplitResultNoMiss(unsigned int, Node *, char, char) { return 0; }
void unstackPreSplit(unsigned int, Node *) {}
// No covariate distribution is stacked, and selection reports 0 without writing the chosen
// covariate or its count.
DistributionObj *stackRandomCovariatesGeneric(unsigned int, Node *) { return nullptr; }
void unstackRandomCovariatesGeneric(unsigned int, DistributionObj *) {}
char selectRandomCovariatesGeneric(unsigned int, Node *, DistributionObj *, char *, unsigned int *,
                                   unsigned int *) { return 0; }
// No split vectors are built, and both construction phases report 0 entries.
void stackSplitPreliminary(unsigned int, char **, double **) {}
void unstackSplitPreliminary(unsigned int, char *, double *) {}
unsigned int stackAndConstructSplitVectorGenericPhase1(unsigned int, Node *, unsigned int, double *,
                                                       unsigned int **, char) { return 0; }
unsigned int stackAndConstructSplitVectorGenericPhase2(unsigned int, Node *, unsigned int, double *, unsigned int,
                                                       char, char *, unsigned int *, void **) { return 0; }
void unstackSplitVectorGeneric(unsigned int, Node *, unsigned int, char, unsigned int, void *, unsigned int *) {}
// The virtual split reports 0, and the maximum is never updated.
unsigned int virtuallySplitNodeGeneric(unsigned int, Node *, char, unsigned int, double *, unsigned int *, void *,
                                       unsigned int, char *, unsigned int *, unsigned int, unsigned int *) { return 0; }
char updateMaximumSplitGeneric(unsigned int, Node *, double, unsigned int, unsigned int, char, unsigned int, void *,
                               SplitInfoMax *) { return 0; }
// Every split rule reports 0, so none yields a candidate.
char randomSplitGeneric(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char logRankNCR(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char logRankCR(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char brierScoreGradient1(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char regressionXwghtSplitCur(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char classificationXwghtSplitCur(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char unsupervisedSplitMiss(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char unsupervisedSplitNew(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char multivariateSplitNew(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char multivariateSplitNew3(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char customSurvivalSplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char customCompetingRiskSplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char customMultivariateSplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char quantileRegrSplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char locallyAdaptiveQuantileRegrSplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char classificationAreaUnderROCSplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char classificationEntropySplit(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
char mahalanobis(unsigned int, Node *, SplitInfoMax *, char) { return 0; }
// Response sampling behaves like covariate sampling: null objects, nothing to free, and selection
// reporting 0.
DistributionObj *stackRandomResponsesGeneric(unsigned int, Node *) { return nullptr; }
void unstackRandomResponsesGeneric(unsigned int, DistributionObj *) {}
char selectRandomResponsesGenericVector(unsigned int, Node *, DistributionObj *, unsigned int *,
                                        unsigned int *) { return 0; }
DistributionObj *stackRandomResponsesSimple(unsigned int, Node *) { return nullptr; }
void unstackRandomResponsesSimple(unsigned int, DistributionObj *) {}
char selectRandomResponsesSimpleVector(unsigned int, Node *, DistributionObj *, unsigned int *,
                                       unsigned int *) { return 0; }
