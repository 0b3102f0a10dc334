// Indexed vectors and matrices: heap blocks addressed over an inclusive
// index range [low, high], almost always from 1.
#ifndef BRISVANE_NUMERIC_NRUTIL_H
#define BRISVANE_NUMERIC_NRUTIL_H

#include <cstddef>
#include <omp.h>

[[noreturn]] void nrerror(const char *message);

void *gblock(size_t bytes);
void free_gblock(void *block);
void *gvector(unsigned long long low, unsigned long long high, size_t size);
void free_gvector(void *block, unsigned long long low, unsigned long long high);

char *cvector(unsigned long long low, unsigned long long high);
void free_cvector(char *v, unsigned long long low, unsigned long long high);
int *ivector(unsigned long long low, unsigned long long high);
void free_ivector(int *v, unsigned long long low, unsigned long long high);
unsigned int *uivector(unsigned long long low, unsigned long long high);
void free_uivector(unsigned int *v, unsigned long long low, unsigned long long high);
// Unsigned long is 32 bits wide in this engine.
unsigned int *ulvector(unsigned long long low, unsigned long long high);
void free_ulvector(unsigned int *v, unsigned long long low, unsigned long long high);
double *dvector(unsigned long long low, unsigned long long high);
void free_dvector(double *v, unsigned long long low, unsigned long long high);
omp_lock_t *ompvector(unsigned long long low, unsigned long long high);
void free_ompvector(omp_lock_t *v, unsigned long long low, unsigned long long high);
void *new_vvector(unsigned long long low, unsigned long long high, unsigned int kind);
void free_new_vvector(void *v, unsigned long long low, unsigned long long high, unsigned int kind);

char **cmatrix(unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
void free_cmatrix(char **m, unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
int **imatrix(unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
void free_imatrix(int **m, unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
unsigned int **uimatrix(unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
void free_uimatrix(unsigned int **m, unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
double **dmatrix(unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);
void free_dmatrix(double **m, unsigned long long nrl, unsigned long long nrh, unsigned long long ncl, unsigned long long nch);

// Blocks still held by the current call; the entry guard frees them when a
// call ends, so a run that stops early leaks nothing.  Freed blocks kept
// for reuse within the call are handed back to the system then as well.
size_t outstandingBlockCount();
size_t releaseOutstandingBlocks();

#endif
