// Recursive growth of a tree, forking, the daughter rule, pruning to
// pseudo-terminal nodes and the split path of terminal nodes.
#ifndef BRISVANE_GROW_GROW_TREE_H
#define BRISVANE_GROW_GROW_TREE_H

#include "engine/grow/node.h"

// Grows the subtree at node.  At the root the result is the bootstrap's
// root flag: false means the tree is not grown.
char growTreeRecursive(char pass, char rootFlag, char imputedPassFlag, unsigned int tree, Node *node,
                       unsigned int *rmbrIterator, unsigned int *ambrIterator);
extern char (*growTree)(char pass, char rootFlag, char imputedPassFlag, unsigned int tree, Node *node,
                        unsigned int *rmbrIterator, unsigned int *ambrIterator);

char forkAndUpdateGeneric(unsigned int tree, Node *node, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                          unsigned int *nodeMembrIndex, unsigned int nodeMembrSize, SplitInfo *splitInfo,
                          unsigned int *leafCount);
extern char (*forkAndUpdate)(unsigned int tree, Node *node, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                             unsigned int *nodeMembrIndex, unsigned int nodeMembrSize, SplitInfo *splitInfo,
                             unsigned int *leafCount);
char forkNode(Node *parent, SplitInfo *splitInfo);

// 1 left, 2 right.  observation is the table [covariate][case].
char getDaughterPolarity(unsigned int tree, SplitInfo *info, unsigned int caseIndex, double **observation);
char getDaughterPolaritySimpleFactor(unsigned int tree, SplitInfo *info, unsigned int caseIndex,
                                     double **observation);
char getDaughterPolaritySimpleNonFactor(unsigned int tree, SplitInfo *info, unsigned int caseIndex,
                                        double **observation);
char getDaughterPolaritySimpleFactorSingle(unsigned int tree, SplitInfo *info, double value);
char getDaughterPolaritySimpleNonFactorSingle(unsigned int tree, SplitInfo *info, double value);

unsigned int pruneTree(unsigned int caseCount, unsigned int tree, unsigned int target);
char pruneBranch(unsigned int caseCount, unsigned int tree, Node **list, unsigned int listSize,
                 unsigned int target, unsigned int *current);
unsigned int getMaximumDepth(Node *node);
void getNodesAtDepth(Node *node, unsigned int depth, Node **list, unsigned int *count);
void getPTNodeList(Node *node, Node **list, unsigned int *count);

void getSplitPath(unsigned int tree, Node *node);
void freeSplitPath(unsigned int tree);

#endif
