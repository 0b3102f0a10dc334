// Registered .Call routines.
#ifndef BRISVANE_HOST_ROUTINES_H
#define BRISVANE_HOST_ROUTINES_H

#include "models/model_routines.h"

#include <Rinternals.h>

extern "C" {
// R checks each .Call against the argument count that init.cpp's callMethods table gives for the
// name, so a parameter added or removed here needs the same change in that table.
SEXP bv_tarnixCIndex(SEXP traceFlag, SEXP method, SEXP n, SEXP time, SEXP status, SEXP predicted, SEXP denom,
                     SEXP weight);
SEXP bv_tarnixCIndexFenwick(SEXP traceFlag, SEXP eventType, SEXP n, SEXP time, SEXP status, SEXP predicted,
                            SEXP denom, SEXP weight);
SEXP bv_tarnixDistance(SEXP metricType, SEXP n, SEXP p, SEXP x, SEXP sizeA, SEXP indexA, SEXP indexB,
                       SEXP numThreads, SEXP traceFlag);
// Positional only: 38 parameters, registered as 38, so each argument is known only by its place in
// the .Call that R makes.
SEXP bv_tarnixGrow(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// 63 unnamed parameters, registered as 63 in init.cpp.
SEXP bv_tarnixPredict(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Takes no arguments, matching its count of 0 in the table.
SEXP bv_splitRules();
SEXP bv_scoreIPCW(SEXP time, SEXP status, SEXP risk, SEXP times, SEXP cause);
// Takes one numeric size; see test_sexp.cpp.
SEXP tarnixTestSEXP(SEXP size);
}

#endif
