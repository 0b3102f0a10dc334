// Singular value decomposition and the small 1-based matrix routines the
// Mahalanobis split rule builds its pseudo-inverse with.  Matrices are the
// engine's double matrices (dmatrix, rows and columns from 1); every result
// is a new block the caller frees with free_dmatrix (or free_svdcmp).
// Nothing here keeps state, so tree-growing threads may call it at once.
#ifndef BRISVANE_NUMERIC_SVD_H
#define BRISVANE_NUMERIC_SVD_H

// A (m x n) = U diag(w) V^T: U (m x n) a new copy of A overwritten by the
// left factor, w[1..n] >= 0 in the order the sweeps leave them (unsorted),
// V (n x n).  A is not changed.  Thirty sweeps without convergence on one
// singular value stop the run with the numerical error block.
void svdcmp(double **a, unsigned int m, unsigned int n, double ***u, double **w, double ***v);

// V diag(w+) U^T (n x m), with w+ = 1/w where |w| > 1e-9 and 0 elsewhere:
// the Moore-Penrose pseudo-inverse of A.  Null unless at least
// max(requiredRank, 2) singular values exceed 1e-9.
double **svdinv(double **u, double *w, double **v, unsigned int m, unsigned int n, unsigned int requiredRank);

// Frees a copy of A (when given), then U, w and V.
void free_svdcmp(double **a, unsigned int m, unsigned int n, double **u, double *w, double **v);

double **matrixCopy(double **a, unsigned int m, unsigned int n);
double **matrixTrans(double **a, unsigned int m, unsigned int n);
// A (m x k) times B (k x n).
double **matrixMult(double **a, double **b, unsigned int m, unsigned int k, unsigned int n);

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double pythag(double a, double b);

#endif
