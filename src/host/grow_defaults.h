#ifndef BRISVANE_HOST_GROW_DEFAULTS_H
#define BRISVANE_HOST_GROW_DEFAULTS_H

#include <ctime>
#include <Rinternals.h>

// Normalises the grow request into a consistent set of option bits.
void processDefaultGrow();
// Stores the CPU time since start into the list's "cTimeInternal".
void storeCpuTime(SEXP list, clock_t start);

#endif
