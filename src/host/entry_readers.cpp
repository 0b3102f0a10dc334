// Readers shared by the grow and predict entries: list elements, sizes,
// 1-based views over caller vectors, type codes and the sampling list.
#include "host/entry_readers.h"

#include "host/entry_args.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "host/views.h"

SEXP listElement(SEXP list, R_xlen_t k) {
  if (TYPEOF(list) != VECSXP || Rf_xlength(list) <= k) return R_NilValue;
  return VECTOR_ELT(list, k);
}

unsigned int sizeArgument(SEXP value, const char *what) {
  int v = integerArgument(value, what);
  if (v < 0) fatalParameter("%s must not be negative:  %10d \n", what, v);
  return (unsigned int)v;
}

// 1-based views over integer and real vectors that must hold `needed`
// elements; NULL stays NULL.
int *intView(SEXP value, unsigned long long needed, const char *what) {
  if (value == R_NilValue) return nullptr;
  return const_cast<int *>(integerVectorArgument(value, needed, what)) - 1;
}
double *realView(SEXP value, unsigned long long needed, const char *what) {
  if (value == R_NilValue) return nullptr;
  return const_cast<double *>(realVectorArgument(value, needed, what)) - 1;
}

// Level counts are given per factor, in position order.
unsigned int factorCount(const char *type, unsigned int size, bool response) {
  unsigned int count = 0;
  for (unsigned int k = 1; type != nullptr && k <= size; k++)
    if (type[k] == 'B' || type[k] == 'C' || (response && type[k] == 'I')) count++;
  return count;
}

// Type codes are single letters, one per variable.
void checkCodes(SEXP value, unsigned int needed, const char *what) {
  if (value == R_NilValue) {
    if (needed > 0) fatalParameter("%s must be supplied.", what);
    return;
  }
  if (TYPEOF(value) != STRSXP) fatalParameter("%s must be a character vector.", what);
  if ((unsigned long long)Rf_xlength(value) != needed)
    fatalParameter("%s holds %lld elements, %u expected.", what, (long long)Rf_xlength(value), needed);
  for (unsigned int k = 0; k < needed; k++)
    if (STRING_ELT(value, k) == NA_STRING || CHAR(STRING_ELT(value, k))[0] == '\0')
      fatalParameter("%s must not be missing or empty:  element %u \n", what, k + 1);
}

// Without a subject count the cases are the subjects and the bootstrap
// draws as many.
void readSampling(SEXP sampling) {
  SEXP subjSize = listElement(sampling, 0);
  BV_RF_subjWeight = nullptr;
  BV_RF_bootstrapIn = nullptr;
  if (subjSize == R_NilValue) {
    BV_RF_subjSize = BV_RF_bootstrapSize = BV_RF_observationSize;
    return;
  }
  BV_RF_subjSize = sizeArgument(subjSize, "Subject count");
  BV_RF_subjWeight = realView(listElement(sampling, 1), BV_RF_subjSize, "Subject weights");
  SEXP bootstrapSize = listElement(sampling, 2);
  if (bootstrapSize == R_NilValue) {
    BV_RF_bootstrapSize = BV_RF_subjSize;
    return;
  }
  BV_RF_bootstrapSize = sizeArgument(bootstrapSize, "Bootstrap size");
  if (bootstrapMode(BV_RF_opt) == BOOT_MODE_USER) {
    SEXP matrix = listElement(sampling, 3);
    integerVectorArgument(matrix, (unsigned long long)BV_RF_subjSize * BV_RF_ntree, "Bootstrap sample matrix");
    BV_RF_bootstrapIn = static_cast<int **>(copy2DObject(matrix, 1, true, BV_RF_ntree, BV_RF_subjSize));
  }
}
