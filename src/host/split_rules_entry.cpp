// The split-rule table as R sees it: one element per column (code, name,
// family, built, nsplit, weighting, random, quantiles, subdistribution),
// one entry per rule, so that the front end names rules, and asks what
// they are, from the same table the engine runs them by.  A default
// nsplit that follows the data is NA.
#include <Rinternals.h>

#include "engine/core/split_rule_table.h"
#include "host/routines.h"

namespace {
// Fills one column; each column is protected while the next is made.
template <class Fill>
SEXP column(SEXPTYPE type, unsigned int size, Fill fill) {
  SEXP out = PROTECT(Rf_allocVector(type, size));
  for (unsigned int k = 0; k < size; k++) fill(out, k);
  UNPROTECT(1);
  return out;
}
}  // namespace

extern "C" SEXP bv_splitRules() {
  unsigned int size = 0;
  const SplitRuleEntry *rules = splitRuleTable(&size);
  const char *const names[] = {"code",      "name",   "family",    "built",          "nsplit",
                               "weighting", "random", "quantiles", "subdistribution"};
  constexpr int kColumns = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, kColumns));
  int c = 0;
  SET_VECTOR_ELT(out, c++, column(INTSXP, size, [&](SEXP v, unsigned int k) {
                   INTEGER(v)[k] = static_cast<int>(rules[k].code);
                 }));
  SET_VECTOR_ELT(out, c++, column(STRSXP, size, [&](SEXP v, unsigned int k) {
                   SET_STRING_ELT(v, k, Rf_mkChar(rules[k].name));
                 }));
  SET_VECTOR_ELT(out, c++, column(STRSXP, size, [&](SEXP v, unsigned int k) {
                   SET_STRING_ELT(v, k, Rf_mkChar(ruleFamilyName(rules[k].family)));
                 }));
  SET_VECTOR_ELT(out, c++, column(LGLSXP, size, [&](SEXP v, unsigned int k) {
                   LOGICAL(v)[k] = rules[k].built ? TRUE : FALSE;
                 }));
  SET_VECTOR_ELT(out, c++, column(INTSXP, size, [&](SEXP v, unsigned int k) {
                   INTEGER(v)[k] = rules[k].defaultNsplit == kNsplitOfData ? NA_INTEGER : rules[k].defaultNsplit;
                 }));
  SET_VECTOR_ELT(out, c++, column(STRSXP, size, [&](SEXP v, unsigned int k) {
                   SET_STRING_ELT(v, k, Rf_mkChar(ruleWeightingName(rules[k].weighting)));
                 }));
  SET_VECTOR_ELT(out, c++, column(LGLSXP, size, [&](SEXP v, unsigned int k) {
                   LOGICAL(v)[k] = rules[k].random ? TRUE : FALSE;
                 }));
  SET_VECTOR_ELT(out, c++, column(STRSXP, size, [&](SEXP v, unsigned int k) {
                   SET_STRING_ELT(v, k, Rf_mkChar(ruleQuantilesName(rules[k].quantiles)));
                 }));
  SET_VECTOR_ELT(out, c++, column(LGLSXP, size, [&](SEXP v, unsigned int k) {
                   LOGICAL(v)[k] = rules[k].subdistribution ? TRUE : FALSE;
                 }));
  SEXP columnNames = PROTECT(Rf_allocVector(STRSXP, kColumns));
  for (int k = 0; k < kColumns; k++) SET_STRING_ELT(columnNames, k, Rf_mkChar(names[k]));
  Rf_setAttrib(out, R_NamesSymbol, columnNames);
  UNPROTECT(2);
  return out;
}
