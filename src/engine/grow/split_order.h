// Ascending order of a covariate over a node's working list.
#ifndef BRISVANE_GROW_SPLIT_ORDER_H
#define BRISVANE_GROW_SPLIT_ORDER_H

// order[1..w] lists values[1..w] ascending; values[j] belongs to case
// bag[working[j]].  The cases met along the order are exactly those met
// along indexx's order: equal values may come out in another order only
// where they are copies of one case.
void orderSplitValues(unsigned int w, double *values, const unsigned int *working, const unsigned int *bag,
                      unsigned int *order);

#endif
