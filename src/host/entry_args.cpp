/*
 * Converts R arguments into C values and refuses through fatalParameter anything missing, of the
 * wrong type or of the wrong length. Scalars take the first element. Vectors must match the
 * required length exactly, and NULL stands for an empty vector only when zero elements are needed.
 */
#include "host/entry_args.h"
#include "engine/core/fatal_block.h"

int integerArgument(SEXP value, const char *what) {
  if (value == R_NilValue || Rf_xlength(value) < 1) fatalParameter("%s must be supplied.", what);
  switch (TYPEOF(value)) {
    case INTSXP:
    case LGLSXP:
      // Logical TRUE and FALSE come back as 1 and 0. NA falls through to the missing-value
      // refusal.
      if (INTEGER(value)[0] == NA_INTEGER) break;
      return INTEGER(value)[0];
    case REALSXP: {
      double d = REAL(value)[0];
      // The lower bound -2147483647 keeps NA_INTEGER's value out. Values outside the int range are
      // refused rather than cast, and 3.7 truncates to 3.
      if (ISNAN(d) || d > 2147483647.0 || d < -2147483647.0) break;
      return (int)d;
    }
    default:
      fatalParameter("%s must be an integer.", what);
  }
  fatalParameter("%s must not be missing.", what);
}

double realArgument(SEXP value, const char *what) {
  if (value == R_NilValue || Rf_xlength(value) < 1) fatalParameter("%s must be supplied.", what);
  switch (TYPEOF(value)) {
    case REALSXP: return REAL(value)[0];
    case INTSXP:
    // An integer NA maps to NA_REAL, while a real NA is returned unchanged.
    case LGLSXP: return INTEGER(value)[0] == NA_INTEGER ? NA_REAL : INTEGER(value)[0];
    default: fatalParameter("%s must be numeric.", what);
  }
}

const double *realVectorArgument(SEXP value, unsigned long long needed, const char *what) {
  if (TYPEOF(value) != REALSXP) {
    if (needed == 0 && value == R_NilValue) return nullptr;
    fatalParameter("%s must be a double vector.", what);
  }
  if ((unsigned long long)Rf_xlength(value) != needed)
    fatalParameter("%s holds %lld elements, %llu expected.", what, (long long)Rf_xlength(value), needed);
  return REAL(value);
}

const int *integerVectorArgument(SEXP value, unsigned long long needed, const char *what) {
  if (TYPEOF(value) != INTSXP) {
    if (needed == 0 && value == R_NilValue) return nullptr;
    fatalParameter("%s must be an integer vector.", what);
  }
  if ((unsigned long long)Rf_xlength(value) != needed)
    fatalParameter("%s holds %lld elements, %llu expected.", what, (long long)Rf_xlength(value), needed);
  return INTEGER(value);
}
