// Reading scalar and vector arguments handed in by R, with the checks that
// keep the engine from reading past what R actually passed.
#ifndef BRISVANE_HOST_ENTRY_ARGS_H
#define BRISVANE_HOST_ENTRY_ARGS_H

#include <Rinternals.h>

// First element of an integer (or logical/real) argument; a refusal block
// names the argument when it is missing, empty or NA.
int integerArgument(SEXP value, const char *what);
double realArgument(SEXP value, const char *what);

// Checks that value is a vector of the given R type holding exactly
// `needed` elements and returns its data.
const double *realVectorArgument(SEXP value, unsigned long long needed, const char *what);
const int *integerVectorArgument(SEXP value, unsigned long long needed, const char *what);

#endif
