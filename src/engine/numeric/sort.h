// Heapsort, quicksort and index sort over arrays indexed from 1, and the
// small unsigned integer functions used by the factor split encoding.
#ifndef BRISVANE_NUMERIC_SORT_H
#define BRISVANE_NUMERIC_SORT_H

unsigned int upower(unsigned int x, unsigned int n);
unsigned int upower2(unsigned int n);
unsigned int ulog2(unsigned int n);

void hpsort(double *ra, unsigned int n);
void hpsortui(unsigned int *ra, unsigned int n);
void qksort(double *a, unsigned int n);
// indx[1..n] lists arr[1..n] in ascending order; arr is not changed.
void indexx(unsigned int n, double *arr, unsigned int *indx);

#endif
