/*
 * Defines the global function pointers through which the grow code reaches its split-search,
 * random-selection and tree-growing routines, each starting at a generic default. It also defines
 * the split-rule object pointer, which starts null. A call through one of these names reaches
 * whichever routine was last assigned to it, so a routine is swapped by assigning the pointer,
 * with no change to the callers.
 */
#include "engine/grow/grow_tree.h"
#include "engine/grow/split_search.h"

// Defaults are the grow-mode routines; the driver assigns them again at the
// start of every grow run.
char (*getPreSplitResult)(unsigned int, Node *, char, char) = getPreSplitResultGeneric;
// A stack routine returns a DistributionObj, and the unstack routine of the same pair takes one
// back; this holds for covariates here and for responses below.
DistributionObj *(*stackRandomCovariates)(unsigned int, Node *) = stackRandomCovariatesGeneric;
void (*unstackRandomCovariates)(unsigned int, DistributionObj *) = unstackRandomCovariatesGeneric;
char (*selectRandomCovariates)(unsigned int, Node *, DistributionObj *, char *, unsigned int *,
                               unsigned int *) = selectRandomCovariatesGeneric;
DistributionObj *(*stackRandomResponses)(unsigned int, Node *) = stackRandomResponsesGeneric;
void (*unstackRandomResponses)(unsigned int, DistributionObj *) = unstackRandomResponsesGeneric;
char (*selectRandomResponses)(unsigned int, Node *, DistributionObj *, unsigned int *,
                              unsigned int *) = selectRandomResponsesGenericVector;
unsigned int (*virtuallySplitNode)(unsigned int, Node *, char, unsigned int, double *, unsigned int *, void *,
                                   unsigned int, char *, unsigned int *, unsigned int,
                                   unsigned int *) = virtuallySplitNodeGeneric;
char (*updateMaximumSplit)(unsigned int, Node *, double, unsigned int, unsigned int, char, unsigned int, void *,
                           SplitInfoMax *) = updateMaximumSplitGeneric;
void (*unstackSplitVector)(unsigned int, Node *, unsigned int, char, unsigned int, void *,
                           unsigned int *) = unstackSplitVectorGeneric;
// These variables share the SplitRuleFunc signature, so each can be reassigned to any other
// routine of that type.
SplitRuleFunc regressionXwghtSplit = regressionXwghtSplitCur;
SplitRuleFunc classificationXwghtSplit = classificationXwghtSplitCur;
SplitRuleFunc unsupervisedSplit = unsupervisedSplitMiss;
SplitRuleFunc multivariateSplit = multivariateSplitNew;
SplitRuleFunc randomSplit = randomSplitGeneric;

// The tree-growing and fork routines are reached through pointers as well, and start at the
// recursive and generic versions.
char (*growTree)(char, char, char, unsigned int, Node *, unsigned int *, unsigned int *) = growTreeRecursive;
char (*forkAndUpdate)(unsigned int, Node *, unsigned int *, unsigned int, unsigned int *, unsigned int,
                      SplitInfo *, unsigned int *) = forkAndUpdateGeneric;

SplitRuleObj *BV_RF_splitRuleObj = nullptr;
