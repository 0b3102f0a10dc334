#ifndef BRISVANE_STATS_DISTANCE_H
#define BRISVANE_STATS_DISTANCE_H

#include <Rinternals.h>

// Euclidean distance between rows a and b over columns[1..p], each column
// indexed from 1 by row.
double euclidean(unsigned int unused, unsigned int p, unsigned int a, unsigned int b, double **columns);

extern "C" SEXP bv_tarnixDistance(SEXP metricType, SEXP n, SEXP p, SEXP x, SEXP sizeA, SEXP indexA, SEXP indexB,
                                  SEXP numThreads, SEXP traceFlag);

#endif
