// Steps of the driver that live in their own files.
#ifndef BRISVANE_DRIVER_DRIVER_STEPS_H
#define BRISVANE_DRIVER_DRIVER_STEPS_H

// Points the split-search routine variables at the grow-mode routines.
void assignGrowRoutines();
// One pass of the tree loop, in rounds: a round of trees is grown in
// parallel, then added to the ensembles in tree order.  A tree that stops
// the run stops the loop, and the condition is raised again on the calling
// thread; an interrupt is noticed between rounds.
void runTreeLoop(char mode, unsigned int pass);

#endif
