/*
 * Keeps the level lists R handed in. responseClassLevels() returns the codes of factor f (counted
 * from 1) as an int or a double array, or two nulls when the entry is absent, of another type or
 * shorter than count.
 */
#include "host/class_levels.h"

SEXP BV_RF_rLevelsSEXP = nullptr;
SEXP BV_RF_xLevelsSEXP = nullptr;

ClassLevels responseClassLevels(unsigned int f, unsigned int count) {
  SEXP list = BV_RF_rLevelsSEXP;
  SEXP levels = (list != nullptr && TYPEOF(list) == VECSXP && (unsigned int)XLENGTH(list) >= f)
                    ? VECTOR_ELT(list, f - 1)
                    : R_NilValue;
  if (TYPEOF(levels) == INTSXP && (unsigned int)XLENGTH(levels) >= count) return {INTEGER(levels), nullptr};
  if (TYPEOF(levels) == REALSXP && (unsigned int)XLENGTH(levels) >= count) return {nullptr, REAL(levels)};
  return {nullptr, nullptr};
}
