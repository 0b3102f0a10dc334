/*
 * Builds the 1-based native inputs the engine indexes: one-dimensional character and real vectors
 * are copied into nrutil vectors, while integer and real matrices get an array of row pointers
 * aimed into R's own data rather than a copy. Each result is released by the matching free
 * function given the same type, size or rows and flag; a zero size or non-positive flag yields
 * null, which those functions skip.
 */
#include "host/views.h"
#include "host/call_r.h"
#include "engine/numeric/nrutil.h"

void *copy1DObject(SEXP value, char type, unsigned int size, char /*flag*/) {
  if (size == 0) return nullptr;
  if (type == 0) {
    char *out = cvector(1, size);
    callR([&]() {
      SEXP s = PROTECT(Rf_coerceVector(value, STRSXP));
      // Each string contributes only its first byte; an empty string contributes its terminating
      // zero.
      for (unsigned int i = 1; i <= size; i++) out[i] = CHAR(STRING_ELT(s, i - 1))[0];
      UNPROTECT(1);
      return R_NilValue;
    });
    return out;
  }
  if (type == 2) {
    double *out = dvector(1, size);
    const double *in = REAL(value);
    for (unsigned int i = 1; i <= size; i++) out[i] = in[i - 1];
    return out;
  }
  return nullptr;
}

void free_1DObject(void *v, char type, unsigned int size) {
  if (size == 0 || v == nullptr) return;
  if (type == 0) free_cvector(static_cast<char *>(v), 1, size);
  if (type == 2) free_dvector(static_cast<double *>(v), 1, size);
}

void *copy2DObject(SEXP value, char type, char flag, unsigned int rows, unsigned int stride) {
  if (flag <= 0) return nullptr;
  if (type == 1) {
    int **view = static_cast<int **>(new_vvector(1, rows, 2));
    int *data = INTEGER(value);
    // With stride 5, row 2 points at data + 4, so view[2][1] is data[5], the sixth element.
    for (unsigned int i = 1; i <= rows; i++) view[i] = data + (size_t)(i - 1) * stride - 1;
    return view;
  }
  if (type == 2) {
    double **view = static_cast<double **>(new_vvector(1, rows, 0));
    double *data = REAL(value);
    for (unsigned int i = 1; i <= rows; i++) view[i] = data + (size_t)(i - 1) * stride - 1;
    return view;
  }
  return nullptr;
}

void free_2DObject(void *v, char type, char flag, unsigned int rows) {
  if (flag <= 0 || v == nullptr) return;
  if (type == 1) free_new_vvector(v, 1, rows, 2);
  if (type == 2) free_new_vvector(v, 1, rows, 0);
}
