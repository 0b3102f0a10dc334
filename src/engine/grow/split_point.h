// Where a numeric split point is stored.  A search records the largest
// value it sends left; an out-of-bag or new case whose value falls
// strictly between that value and the next one above it in the node was
// never seen by the search, and halfway between the two is the unbiased
// place to divide such cases.  The node's own members go to the same side
// as before, so the tree grown is the same.
#ifndef BRISVANE_GROW_SPLIT_POINT_H
#define BRISVANE_GROW_SPLIT_POINT_H

#include "engine/grow/node.h"

// Halfway between left and right (left < right); left itself when the
// halfway value would round up to right or when right is not a number,
// so that no value of the node changes side.
double splitPointBetween(double left, double right);

// The smallest value of the covariate above `point` among the node's
// in-bag members; NA when there is none.
double nextValueAbove(unsigned int tree, const Node *node, unsigned int covariate, double point);

#endif
