// Readers shared by the grow and predict entries.
#ifndef BRISVANE_HOST_ENTRY_READERS_H
#define BRISVANE_HOST_ENTRY_READERS_H

#include <Rinternals.h>

// Element k of a list; R_NilValue when the list is shorter or not a list.
SEXP listElement(SEXP list, R_xlen_t k);
// A non-negative integer argument.
unsigned int sizeArgument(SEXP value, const char *what);
int *intView(SEXP value, unsigned long long needed, const char *what);
double *realView(SEXP value, unsigned long long needed, const char *what);
unsigned int factorCount(const char *type, unsigned int size, bool response);
void checkCodes(SEXP value, unsigned int needed, const char *what);
// Subject count and weights, bootstrap size and a user's sample matrix.
void readSampling(SEXP sampling);

#endif
