// The registered routines of the rank models (host/routines.h lists them
// with the others).
#ifndef BRISVANE_MODELS_MODEL_ROUTINES_H
#define BRISVANE_MODELS_MODEL_ROUTINES_H

#include <Rinternals.h>

extern "C" {
SEXP bv_svm_rank(SEXP f, SEXP t, SEXP delta);
SEXP bv_gehan_fit(SEXP x, SEXP y, SEXP delta, SEXP lambda, SEXP alpha, SEXP lConst, SEXP maxit, SEXP tol);
}

#endif
