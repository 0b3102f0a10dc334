#ifndef BRISVANE_STATS_DISTANCE_H
#define BRISVANE_STATS_DISTANCE_H

// Euclidean distance between rows a and b over columns[1..p], each column
// indexed from 1 by row.
double euclidean(unsigned int unused, unsigned int p, unsigned int a, unsigned int b, double **columns);

// Distances between rows of the column-major nn x p matrix x (rows 1-based):
// of the pairs (pairA[k], pairB[k]) for k < m, or, when pairA is null, of all
// m = nn (nn - 1) / 2 pairs (2,1), (3,1), (3,2), (4,1), ...  on `threads`
// threads (0: the runtime's choice); out[k] is the distance of pair k.
void pairwiseDistances(const double *x, unsigned long long nn, unsigned int p, const int *pairA, const int *pairB,
                       unsigned long long m, int threads, double *out);

#endif
