// The split search: pre-split check, candidate covariates, candidate split
// points and factor pairs, virtual splits and the best split so far.  Rules
// share one skeleton and differ only in the statistic of a candidate.
#ifndef BRISVANE_GROW_SPLIT_SEARCH_H
#define BRISVANE_GROW_SPLIT_SEARCH_H

#include "engine/core/split_rule_func.h"
#include "engine/grow/node.h"
#include "engine/grow/sampling.h"

// The best split so far of one node.
struct SplitInfoMax {
  unsigned int indicatorSize;
  char *indicator;
  double bestStat;          // NA until a split is recorded
  unsigned int bestCovariate;
  double bestSplitPoint;    // NA for a factor split; the largest value sent left
  double bestSplitNext;     // the node's next value above it when the search knows it, else NA
  unsigned int bestSplitRank;  // its rank among the column's values when the search knows it, else kUnranked
  unsigned int bestNextRank;   // and the next value's
  unsigned int bestWordCount;
  unsigned int *bestWords;  // [1..bestWordCount]
  double summaryStat;
};

SplitInfoMax *makeSplitInfoMax(unsigned int indicatorSize);
void freeSplitInfoMax(SplitInfoMax *max);
// The same for one kept by the caller (on its stack): set up, and release
// what it holds.
void initSplitInfoMax(SplitInfoMax *max, unsigned int indicatorSize);
void releaseSplitInfoMax(SplitInfoMax *max);
// False when no split was recorded.
char summarizeSplitResult(SplitInfoMax *max);


struct SplitRuleObj {
  unsigned int rule;
  SplitRuleFunc function;
};

// Unknown rule numbers stop the run; so do rules this build does not carry.
SplitRuleObj *makeSplitRuleObj(unsigned int rule);
void freeSplitRuleObj(SplitRuleObj *obj);
extern SplitRuleObj *BV_RF_splitRuleObj;

char getBestSplit(unsigned int tree, Node *node, unsigned int rule, SplitInfoMax *max, char imputedPassFlag);

// Pre-split check; on success the node's working list is set.
char getPreSplitResultGeneric(unsigned int tree, Node *node, char imputedPassFlag, char skipResponseCheck);
char getPreSplitResultNoMiss(unsigned int tree, Node *node, char imputedPassFlag, char skipResponseCheck);
void unstackPreSplit(unsigned int tree, Node *node);

DistributionObj *stackRandomCovariatesGeneric(unsigned int tree, Node *node);
void unstackRandomCovariatesGeneric(unsigned int tree, DistributionObj *distribution);
char selectRandomCovariatesGeneric(unsigned int tree, Node *node, DistributionObj *distribution, char *factorFlag,
                                   unsigned int *covariate, unsigned int *drawCount);

// Daughter flags [1..n] and a split vector buffer [1..n].
void stackSplitPreliminary(unsigned int n, char **daughterFlag, double **splitVector);
void unstackSplitPreliminary(unsigned int n, char *daughterFlag, double *splitVector);

// Distinct values of the covariate among the working positions, ascending,
// into splitVector; *sortIndex[1..working size] orders the working list by
// value.  Returns the distinct count, or 0 (covariate struck from the node).
unsigned int stackAndConstructSplitVectorGenericPhase1(unsigned int tree, Node *node, unsigned int covariate,
                                                       double *splitVector, unsigned int **sortIndex,
                                                       char imputedPassFlag);
// Candidates of the covariate: ascending split points (double[1..count]) or
// consecutive blocks of mwcpSize factor words.  Returns count + 1.
unsigned int stackAndConstructSplitVectorGenericPhase2(unsigned int tree, Node *node, unsigned int covariate,
                                                       double *splitVector, unsigned int distinctCount,
                                                       char factorFlag, char *deterministic,
                                                       unsigned int *mwcpSize, void **candidates);
void unstackSplitVectorGeneric(unsigned int tree, Node *node, unsigned int splitLength, char factorFlag,
                               unsigned int mwcpSize, void *candidates, unsigned int *sortIndex);

// Daughter flags are indexed by position in bagMembrIndex (1 left, 2
// right).  Numeric candidates ascend: the walk over sorted working
// positions resumes at start and stops at *next, the first position that
// stays right; positions start..*next-1 are the ones newly moved left.
unsigned int virtuallySplitNodeGeneric(unsigned int tree, Node *node, char factorFlag, unsigned int mwcpSize,
                                       double *observation, unsigned int *sortIndex, void *candidates,
                                       unsigned int candidate, char *daughterFlag, unsigned int *leftSize,
                                       unsigned int start, unsigned int *next);

char updateMaximumSplitGeneric(unsigned int tree, Node *node, double statistic, unsigned int covariate,
                               unsigned int candidate, char factorFlag, unsigned int mwcpSize, void *candidates,
                               SplitInfoMax *max);

// Rule entries built here.
char randomSplitGeneric(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char logRankNCR(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
// The log-rank score rule.
char logRankScoreNCR(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char logRankCR(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char brierScoreGradient1(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);

// Rule entries of other families.
char regressionXwghtSplitCur(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char classificationXwghtSplitCur(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char unsupervisedSplitMiss(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char unsupervisedSplitNew(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char multivariateSplitNew(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char multivariateSplitNew3(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char customSurvivalSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char customCompetingRiskSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char customMultivariateSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char quantileRegrSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char locallyAdaptiveQuantileRegrSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char classificationAreaUnderROCSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char classificationEntropySplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);
char mahalanobis(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag);

// Response subsets of the multivariate rules (built with those rules).
DistributionObj *stackRandomResponsesGeneric(unsigned int tree, Node *node);
void unstackRandomResponsesGeneric(unsigned int tree, DistributionObj *distribution);
char selectRandomResponsesGenericVector(unsigned int tree, Node *node, DistributionObj *distribution,
                                        unsigned int *responseVector, unsigned int *responseCount);
DistributionObj *stackRandomResponsesSimple(unsigned int tree, Node *node);
void unstackRandomResponsesSimple(unsigned int tree, DistributionObj *distribution);
char selectRandomResponsesSimpleVector(unsigned int tree, Node *node, DistributionObj *distribution,
                                       unsigned int *responseVector, unsigned int *responseCount);

// Routine pointers, assigned by the driver before any tree is grown.
extern char (*getPreSplitResult)(unsigned int tree, Node *node, char imputedPassFlag, char skipResponseCheck);
extern DistributionObj *(*stackRandomCovariates)(unsigned int tree, Node *node);
extern void (*unstackRandomCovariates)(unsigned int tree, DistributionObj *distribution);
extern char (*selectRandomCovariates)(unsigned int tree, Node *node, DistributionObj *distribution,
                                      char *factorFlag, unsigned int *covariate, unsigned int *drawCount);
extern DistributionObj *(*stackRandomResponses)(unsigned int tree, Node *node);
extern void (*unstackRandomResponses)(unsigned int tree, DistributionObj *distribution);
extern char (*selectRandomResponses)(unsigned int tree, Node *node, DistributionObj *distribution,
                                     unsigned int *responseVector, unsigned int *responseCount);
extern unsigned int (*virtuallySplitNode)(unsigned int tree, Node *node, char factorFlag, unsigned int mwcpSize,
                                          double *observation, unsigned int *sortIndex, void *candidates,
                                          unsigned int candidate, char *daughterFlag, unsigned int *leftSize,
                                          unsigned int start, unsigned int *next);
extern char (*updateMaximumSplit)(unsigned int tree, Node *node, double statistic, unsigned int covariate,
                                  unsigned int candidate, char factorFlag, unsigned int mwcpSize, void *candidates,
                                  SplitInfoMax *max);
extern void (*unstackSplitVector)(unsigned int tree, Node *node, unsigned int splitLength, char factorFlag,
                                  unsigned int mwcpSize, void *candidates, unsigned int *sortIndex);
extern SplitRuleFunc regressionXwghtSplit;
extern SplitRuleFunc classificationXwghtSplit;
extern SplitRuleFunc unsupervisedSplit;
extern SplitRuleFunc multivariateSplit;
extern SplitRuleFunc randomSplit;

#endif
