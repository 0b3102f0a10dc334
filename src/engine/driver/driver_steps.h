// Steps of the driver that live in their own files.
#ifndef BRISVANE_DRIVER_DRIVER_STEPS_H
#define BRISVANE_DRIVER_DRIVER_STEPS_H

// Points the split-search routine variables at the grow-mode routines.
void assignGrowRoutines();
// Predict and restore: the JIT family when the request allows it (values
// and membership from the records, nothing that needs rebuilt trees), else
// the generic one; acquireTree is pointed at the family's tree step.
void selectRestoreFamily(char mode);
// Refuses, by name, predict and restore outputs this build does not make.
void refuseUnbuiltRestoreRequests(char mode);

// One pass of the tree loop, in rounds: a round of trees is grown in
// parallel, then added to the ensembles in tree order.  A tree that stops
// the run stops the loop, and the condition is raised again on the calling
// thread; an interrupt is noticed between rounds.
void runTreeLoop(char mode, unsigned int pass);

#endif
