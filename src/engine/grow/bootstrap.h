// In-bag sample of a tree and missing-data signature of a node.
#ifndef BRISVANE_GROW_BOOTSTRAP_H
#define BRISVANE_GROW_BOOTSTRAP_H

#include "engine/grow/node.h"

// Draws the tree's sample from the case list into sample[1..sampleSize],
// fills the tree's membership rows, and returns the root's signature flag
// (false: the root is unusable).
char bootstrap(char mode, unsigned int tree, Node *root, unsigned int *caseList, unsigned int caseCount,
               unsigned int *sample, unsigned int sampleSize);

// Missing-data signature of a node over the members list[1..count].
char getNodeSign(char mode, unsigned int tree, Node *node, unsigned int *list, unsigned int count);

#endif
