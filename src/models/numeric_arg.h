// Reading numeric vector arguments of the model routines.
#ifndef BRISVANE_MODELS_NUMERIC_ARG_H
#define BRISVANE_MODELS_NUMERIC_ARG_H

#include <Rcpp.h>

// NULL reads as an empty vector, so that a missing vector fails the routine's
// own length check with its message instead of a type-conversion error.
// Integer and logical vectors are coerced to new double vectors; a double
// vector is used in place and must not be written.
inline Rcpp::NumericVector numericOrEmpty(SEXP x) {
  return Rf_isNull(x) ? Rcpp::NumericVector(0) : Rcpp::NumericVector(x);
}

#endif
