// Singular value decomposition and pseudo-inverse against R's svd() and
// MASS::ginv(), computed by the embedded R on the same matrices.
#include "harness.h"

#include <R_ext/Parse.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/numeric/nrutil.h"
#include "engine/numeric/svd.h"

namespace {

// Value of an R expression (a real vector or matrix, column-major).
std::vector<double> evalR(const std::string &code) {
  SEXP text = PROTECT(Rf_mkString(code.c_str()));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  std::vector<double> out;
  if (status == PARSE_OK) {
    int error = 0;
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(parsed); ++i) value = R_tryEval(VECTOR_ELT(parsed, i), R_GlobalEnv, &error);
    if (!error) {
      value = PROTECT(Rf_coerceVector(value, REALSXP));
      out.assign(REAL(value), REAL(value) + Rf_xlength(value));
      UNPROTECT(1);
    }
  }
  UNPROTECT(2);
  if (out.empty()) harness::fail(__FILE__, __LINE__, "R could not evaluate: " + code);
  return out;
}

struct Matrix {
  unsigned int m, n;
  double **a;
  Matrix(unsigned int rows, unsigned int cols, const std::vector<double> &columnMajor)
      : m(rows), n(cols), a(dmatrix(1, rows, 1, cols)) {
    for (unsigned int i = 1; i <= m; ++i)
      for (unsigned int j = 1; j <= n; ++j) a[i][j] = columnMajor[(j - 1) * m + (i - 1)];
  }
  ~Matrix() { free_dmatrix(a, 1, m, 1, n); }
  Matrix(const Matrix &) = delete;
  Matrix &operator=(const Matrix &) = delete;
};

// U diag(w) V^T reproduces A (to 1e-9 relative to its largest singular value), U^T U and V^T V are identities (U's only for
// m >= n), and the sorted w are R's singular values.
void checkDecomposition(const std::string &make, unsigned int m, unsigned int n) {
  evalR("A <- " + make);
  Matrix A(m, n, evalR("A"));
  std::vector<double> d = evalR("svd(A, nu = 0, nv = 0)$d");
  double **u, *w, **v;
  svdcmp(A.a, m, n, &u, &w, &v);
  std::vector<double> sorted(w + 1, w + n + 1);
  std::sort(sorted.rbegin(), sorted.rend());
  // Agreement to 1e-9 relative to the matrix's scale.
  const double tol = 1e-9 * std::max(1.0, d[0]);
  for (unsigned int j = 0; j < n; ++j) CHECK_NEAR(sorted[j], j < d.size() ? d[j] : 0.0, tol);
  for (unsigned int j = 1; j <= n; ++j) CHECK(w[j] >= 0.0);
  for (unsigned int i = 1; i <= m; ++i)
    for (unsigned int j = 1; j <= n; ++j) {
      double s = 0;
      for (unsigned int k = 1; k <= n; ++k) s += u[i][k] * w[k] * v[j][k];
      CHECK_NEAR(s, A.a[i][j], tol);
    }
  for (unsigned int i = 1; i <= n; ++i)
    for (unsigned int j = 1; j <= n; ++j) {
      double vv = 0, uu = 0;
      for (unsigned int k = 1; k <= n; ++k) vv += v[k][i] * v[k][j];
      for (unsigned int k = 1; k <= m; ++k) uu += u[k][i] * u[k][j];
      CHECK_NEAR(vv, i == j ? 1.0 : 0.0, 1e-9);
      if (m >= n && w[i] > 1e-9 && w[j] > 1e-9) CHECK_NEAR(uu, i == j ? 1.0 : 0.0, 1e-9);
    }
  free_svdcmp(nullptr, m, n, u, w, v);
}

// svdinv against MASS::ginv, or null when the rank is below what is asked.
void checkInverse(const std::string &make, unsigned int m, unsigned int n, unsigned int requiredRank,
                  bool expectInverse) {
  evalR("A <- " + make);
  Matrix A(m, n, evalR("A"));
  double **u, *w, **v;
  svdcmp(A.a, m, n, &u, &w, &v);
  double **inverse = svdinv(u, w, v, m, n, requiredRank);
  CHECK_EQ(inverse != nullptr, expectInverse);
  if (inverse != nullptr) {
    std::vector<double> g = evalR("MASS::ginv(A)");  // n x m, column-major
    for (unsigned int i = 1; i <= n; ++i)
      for (unsigned int j = 1; j <= m; ++j) CHECK_NEAR(inverse[i][j], g[(j - 1) * n + (i - 1)], 1e-8);
    free_dmatrix(inverse, 1, n, 1, m);
  }
  free_svdcmp(nullptr, m, n, u, w, v);
}

}  // namespace

NATIVE_TEST(svd_reproduces_random_and_rank_deficient_matrices) {
  size_t before = outstandingBlockCount();
  checkDecomposition("{set.seed(1); matrix(rnorm(15), 5, 3)}", 5, 3);
  checkDecomposition("{set.seed(2); matrix(rnorm(16), 4, 4)}", 4, 4);
  checkDecomposition("{set.seed(3); matrix(rnorm(15), 3, 5)}", 3, 5);
  checkDecomposition("{set.seed(4); x <- matrix(rnorm(12), 6, 2); cbind(x, x %*% c(1, -2), 0)}", 6, 4);
  checkDecomposition("{set.seed(5); crossprod(matrix(rnorm(40), 10, 4) %*% diag(c(1, 1e3, 1e-3, 7)))}", 4, 4);
  // A diagonal matrix gives its absolute diagonal.
  checkDecomposition("diag(c(3, -2, 0.5))", 3, 3);
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(pseudo_inverse_agrees_with_ginv) {
  size_t before = outstandingBlockCount();
  checkInverse("{set.seed(6); crossprod(matrix(rnorm(30), 10, 3))}", 3, 3, 3, true);
  checkInverse("{set.seed(7); matrix(rnorm(12), 4, 3)}", 4, 3, 3, true);
  // Rank 2 of 4: a pseudo-inverse when rank 2 suffices, none when 4 is asked.
  const char *rank2 = "{set.seed(8); x <- matrix(rnorm(8), 4, 2); x %*% t(x)}";
  checkInverse(rank2, 4, 4, 2, true);
  checkInverse(rank2, 4, 4, 4, false);
  checkInverse("diag(2)", 2, 2, 2, true);
  checkInverse("matrix(c(1, 2, 2, 4), 2, 2)", 2, 2, 2, false);  // rank 1
  checkInverse("matrix(5, 1, 1)", 1, 1, 1, false);                // never for 1 x 1
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(svd_without_convergence_stops_with_the_numerical_block) {
  Matrix A(2, 2, {1.0, NAN, 0.5, 2.0});
  double **u = nullptr, *w = nullptr, **v = nullptr;
  CHECK_FATAL(svdcmp(A.a, 2, 2, &u, &w, &v), "no convergence in 30 SVD iterations");
  CHECK_NEAR(pythag(3e200, 4e200), 5e200, 1e188);
  CHECK_EQ(pythag(0.0, 0.0), 0.0);
  CHECK_NEAR(pythag(-3e-200, 4e-200), 5e-200, 1e-212);
}
