// 1-based views and small copies of the vectors handed in by R.
#ifndef BRISVANE_HOST_VIEWS_H
#define BRISVANE_HOST_VIEWS_H

#include <Rinternals.h>

// Native type codes 0 (character), 1 (integer), 2 (real).
void *copy1DObject(SEXP value, char type, unsigned int size, char flag);
void free_1DObject(void *v, char type, unsigned int size);
// Row-pointer view v[1..rows] of an R matrix: row i starts (i - 1) * stride
// elements into the data, shifted so that it is indexed from 1.
void *copy2DObject(SEXP value, char type, char flag, unsigned int rows, unsigned int stride);
void free_2DObject(void *v, char type, char flag, unsigned int rows);

#endif
