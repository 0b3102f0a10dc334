// The split-rule table as R sees it: list(code, name, family, built), one
// entry per rule, so that the front end names rules from the same table
// the engine runs them by.
#include <Rinternals.h>

#include "engine/core/split_rule_table.h"
#include "host/routines.h"

extern "C" SEXP bv_splitRules() {
  unsigned int size = 0;
  const SplitRuleEntry *rules = splitRuleTable(&size);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP code = PROTECT(Rf_allocVector(INTSXP, size));
  SEXP name = PROTECT(Rf_allocVector(STRSXP, size));
  SEXP family = PROTECT(Rf_allocVector(STRSXP, size));
  SEXP built = PROTECT(Rf_allocVector(LGLSXP, size));
  for (unsigned int k = 0; k < size; k++) {
    INTEGER(code)[k] = static_cast<int>(rules[k].code);
    SET_STRING_ELT(name, k, Rf_mkChar(rules[k].name));
    SET_STRING_ELT(family, k, Rf_mkChar(ruleFamilyName(rules[k].family)));
    LOGICAL(built)[k] = rules[k].built ? TRUE : FALSE;
  }
  SET_VECTOR_ELT(out, 0, code);
  SET_VECTOR_ELT(out, 1, name);
  SET_VECTOR_ELT(out, 2, family);
  SET_VECTOR_ELT(out, 3, built);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(names, 0, Rf_mkChar("code"));
  SET_STRING_ELT(names, 1, Rf_mkChar("name"));
  SET_STRING_ELT(names, 2, Rf_mkChar("family"));
  SET_STRING_ELT(names, 3, Rf_mkChar("built"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(6);
  return out;
}
