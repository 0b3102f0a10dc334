// Golub-Reinsch singular value decomposition: Householder reduction to
// bidiagonal form, accumulation of the right and left transformations, and
// implicitly shifted QR sweeps on the bidiagonal matrix, one singular value
// at a time from the last.  An off-diagonal (or diagonal) element counts as
// zero once adding it to the norm of the bidiagonal matrix leaves that norm
// unchanged.
#include "engine/numeric/svd.h"

#include <cmath>
#include <vector>

#include "engine/numeric/nrutil.h"

namespace {
// Singular values whose magnitude is at or below this count as zero in svdinv: their reciprocal is
// set to 0 and they are left out of the rank.
constexpr double kSingularTolerance = 1e-9;
// Sweeps allowed for one singular value before diagonalize stops the run.
constexpr int kMaxSweeps = 30;

double signOf(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// True when adding |value| to norm rounds back to norm in double precision; for example, with norm
// 1 a value of 1e-17 is negligible.
bool negligible(double value, double norm) { return std::fabs(value) + norm == norm; }

// Householder reduction of a (m x n) to bidiagonal form: the diagonal in w,
// the superdiagonal in rv1[2..n]; returns the norm of the bidiagonal matrix.
double bidiagonalize(double **a, unsigned int m, unsigned int n, double *w, std::vector<double> &rv1) {
  double g = 0.0, scale = 0.0, norm = 0.0;
  // Step i reflects column i to zero a[i+1..m][i], then reflects row i to zero a[i][i+2..n]; the
  // reflection vectors stay in a for the accumulation routines, and rv1[i] takes the superdiagonal
  // left by the previous row step (0 for i = 1).
  for (unsigned int i = 1; i <= n; ++i) {
    const unsigned int l = i + 1;
    rv1[i] = scale * g;
    g = scale = 0.0;
    double s = 0.0;
    if (i <= m) {
      // Dividing by the column's absolute sum keeps s from overflowing or underflowing; a sum of 0
      // means the column is already zero, so no reflection is made and w[i] becomes 0.
      for (unsigned int k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
      if (scale != 0.0) {
        for (unsigned int k = i; k <= m; ++k) {
          a[k][i] /= scale;
          s += a[k][i] * a[k][i];
        }
        const double f = a[i][i];
        // g takes the sign opposite to f, so f - g adds magnitudes; for example, f = 3 and s = 25
        // give g = -5, a[i][i] = 8 and h = -40.
        g = -signOf(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][i] = f - g;
        for (unsigned int j = l; j <= n; ++j) {
          double t = 0.0;
          for (unsigned int k = i; k <= m; ++k) t += a[k][i] * a[k][j];
          // h equals -|u|^2 / 2 for the stored vector u, so adding (u . a_j / h) u to column j
          // applies the reflection I - 2 u u^T / |u|^2.
          const double factor = t / h;
          for (unsigned int k = i; k <= m; ++k) a[k][j] += factor * a[k][i];
        }
        // Puts the stored vector back in the matrix's own units, which the accumulation routines
        // read.
        for (unsigned int k = i; k <= m; ++k) a[k][i] *= scale;
      }
    }
    w[i] = scale * g;
    g = scale = 0.0;
    s = 0.0;
    // No row reflection is needed for the last column or for rows past m.
    if (i <= m && i != n) {
      for (unsigned int k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
      if (scale != 0.0) {
        for (unsigned int k = l; k <= n; ++k) {
          a[i][k] /= scale;
          s += a[i][k] * a[i][k];
        }
        const double f = a[i][l];
        g = -signOf(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][l] = f - g;
        // rv1[l..n] holds u / h only as scratch; each entry is overwritten with its superdiagonal
        // when its own step begins.
        for (unsigned int k = l; k <= n; ++k) rv1[k] = a[i][k] / h;
        for (unsigned int j = l; j <= m; ++j) {
          double t = 0.0;
          for (unsigned int k = l; k <= n; ++k) t += a[j][k] * a[i][k];
          for (unsigned int k = l; k <= n; ++k) a[j][k] += t * rv1[k];
        }
        for (unsigned int k = l; k <= n; ++k) a[i][k] *= scale;
      }
    }
    // This running maximum of |w[i]| + |rv1[i]| is the scale against which negligible judges
    // zeros.
    norm = std::fmax(norm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }
  return norm;
}

// Builds V from the row reflections, last to first, so that each reflection acts only on the
// identity-bordered trailing block; g carries rv1[i + 1], and a[i][l] * g equals that row's h,
// giving v[j][i] = u_j / h.
void accumulateRight(double **a, unsigned int n, double **v, const std::vector<double> &rv1) {
  double g = 0.0;
  unsigned int l = n + 1;
  for (unsigned int i = n; i >= 1; --i) {
    if (i < n) {
      // g of 0 means row i had no reflection, so its block stays the identity.
      if (g != 0.0) {
        // Divided twice so that a tiny a[i][l] cannot underflow the quotient.
        for (unsigned int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (unsigned int j = l; j <= n; ++j) {
          double s = 0.0;
          for (unsigned int k = l; k <= n; ++k) s += a[i][k] * v[k][j];
          for (unsigned int k = l; k <= n; ++k) v[k][j] += s * v[k][i];
        }
      }
      for (unsigned int j = l; j <= n; ++j) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
    g = rv1[i];
    l = i;
  }
}

// Overwrites a with U from the column reflections, last to first. It must run after
// accumulateRight, because it clears the row vectors that accumulateRight reads.
void accumulateLeft(double **a, unsigned int m, unsigned int n, const double *w) {
  for (unsigned int i = (m < n ? m : n); i >= 1; --i) {
    const unsigned int l = i + 1;
    double g = w[i];
    for (unsigned int j = l; j <= n; ++j) a[i][j] = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (unsigned int j = l; j <= n; ++j) {
        double s = 0.0;
        for (unsigned int k = l; k <= m; ++k) s += a[k][i] * a[k][j];
        // a[i][i] * w[i] is that column's h, so f = s / h.
        const double f = (s / a[i][i]) * g;
        for (unsigned int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
      }
      // Column i becomes u / w[i]; adding 1 to a[i][i] then gives e_i + u / w[i], the reflection's
      // column i.
      for (unsigned int j = i; j <= m; ++j) a[j][i] *= g;
    } else {
      for (unsigned int j = i; j <= m; ++j) a[j][i] = 0.0;
    }
    ++a[i][i];
  }
}

// Plane rotation of columns p and q over rows 1..rows: p becomes c y + s z and q becomes c z - s
// y.
void rotateColumns(double **x, unsigned int rows, unsigned int p, unsigned int q, double c, double s) {
  for (unsigned int r = 1; r <= rows; ++r) {
    const double y = x[r][p], z = x[r][q];
    x[r][p] = y * c + z * s;
    x[r][q] = z * c - y * s;
  }
}

void diagonalize(double **a, unsigned int m, unsigned int n, double *w, double **v, std::vector<double> &rv1,
                 double norm) {
  // Values settle from the last one upward; when rv1[k] is negligible (l == k), w[k] is final and
  // k moves down.
  for (unsigned int k = n; k >= 1; --k) {
    for (int sweep = 1;; ++sweep) {
      // Find l: rv1[l] negligible (a split) or w[l - 1] negligible.
      bool cancel = true;
      unsigned int l = k;
      for (; l >= 1; --l) {
        // rv1[1] is always 0: l = 1 is a split (and w[0] does not exist).
        if (l == 1 || negligible(rv1[l], norm)) {
          cancel = false;
          break;
        }
        if (negligible(w[l - 1], norm)) break;
      }
      if (cancel) {
        // w[l - 1] is negligible: chase rv1[l] out with rotations.
        const unsigned int nm = l - 1;
        double c = 0.0, s = 1.0;
        for (unsigned int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          // Stops once the element being chased has become negligible; each rotation also acts on
          // columns nm and i of U.
          if (negligible(f, norm)) break;
          const double g = w[i];
          double h = pythag(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          rotateColumns(a, m, nm, i, c, s);
        }
      }
      const double z0 = w[k];
      if (l == k) {
        // A negative value is made positive by flipping column k of V, so the product is
        // unchanged; for example, -2 becomes 2.
        if (z0 < 0.0) {
          w[k] = -z0;
          for (unsigned int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (sweep == kMaxSweeps) nrerror("no convergence in 30 SVD iterations");
      // Shift from the trailing 2 x 2 minor.
      double x = w[l];
      const unsigned int nm = k - 1;
      double y = w[nm], g = rv1[nm], h = rv1[k], z = z0;
      // The shift is the eigenvalue of the trailing 2 x 2 block of B^T B that lies nearer z^2;
      // signOf(g, f) in the next line adds magnitudes to avoid cancellation.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = pythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + signOf(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      // Each j applies one rotation on the right (V, columns j and i) and one on the left (U),
      // pushing the bulge one place down the bidiagonal.
      for (unsigned int j = l; j <= nm; ++j) {
        const unsigned int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        rotateColumns(v, n, j, i, c, s);
        z = pythag(f, h);
        w[j] = z;
        if (z != 0.0) {  // any rotation will do when z is 0
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        rotateColumns(a, m, j, i, c, s);
      }
      // rv1[l] stays 0 to keep the split; f and x are the new last superdiagonal and diagonal.
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
}
}  // namespace

// Dividing by the larger magnitude keeps the square from overflowing; for example, (3, 4) gives r
// = 0.75 and 4 * sqrt(1.5625) = 5. Two zeros return 0 without dividing 0 by 0.
double pythag(double a, double b) {
  const double absa = std::fabs(a), absb = std::fabs(b);
  if (absa > absb) {
    const double r = absb / absa;
    return absa * std::sqrt(1.0 + r * r);
  }
  if (absb == 0.0) return 0.0;
  const double r = absa / absb;
  return absb * std::sqrt(1.0 + r * r);
}

double **matrixCopy(double **a, unsigned int m, unsigned int n) {
  double **c = dmatrix(1, m, 1, n);
  for (unsigned int i = 1; i <= m; ++i)
    for (unsigned int j = 1; j <= n; ++j) c[i][j] = a[i][j];
  return c;
}

double **matrixTrans(double **a, unsigned int m, unsigned int n) {
  double **t = dmatrix(1, n, 1, m);
  for (unsigned int i = 1; i <= m; ++i)
    for (unsigned int j = 1; j <= n; ++j) t[j][i] = a[i][j];
  return t;
}

double **matrixMult(double **a, double **b, unsigned int m, unsigned int k, unsigned int n) {
  double **c = dmatrix(1, m, 1, n);
  for (unsigned int i = 1; i <= m; ++i)
    for (unsigned int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (unsigned int r = 1; r <= k; ++r) s += a[i][r] * b[r][j];
      c[i][j] = s;
    }
  return c;
}

// The order is fixed: bidiagonalize leaves reflections in work and rv1, V must be built before U
// clears the row vectors, and diagonalize then rotates work into U and right into V. Entry 0 of
// rv1 is unused.
void svdcmp(double **a, unsigned int m, unsigned int n, double ***u, double **w, double ***v) {
  double **work = matrixCopy(a, m, n);
  double *values = dvector(1, n);
  double **right = dmatrix(1, n, 1, n);
  std::vector<double> rv1(static_cast<size_t>(n) + 1, 0.0);
  const double norm = bidiagonalize(work, m, n, values, rv1);
  accumulateRight(work, n, right, rv1);
  accumulateLeft(work, m, n, values);
  diagonalize(work, m, n, values, right, rv1, norm);
  *u = work;
  *w = values;
  *v = right;
}

// result[i][j] sums v[i][k] * (1 / w[k]) * u[j][k] over the retained k; for example, w = (3,
// 1e-12, 0.5) gives rank 2 and reciprocals (1/3, 0, 2).
double **svdinv(double **u, double *w, double **v, unsigned int m, unsigned int n, unsigned int requiredRank) {
  std::vector<double> inverse(static_cast<size_t>(n) + 1, 0.0);
  unsigned int rank = 0;
  for (unsigned int j = 1; j <= n; ++j)
    if (std::fabs(w[j]) > kSingularTolerance) {
      inverse[j] = 1.0 / w[j];
      ++rank;
    }
  // Rank below 2 returns null even when requiredRank is smaller.
  if (rank < requiredRank || rank < 2) return nullptr;
  double **result = dmatrix(1, n, 1, m);
  for (unsigned int i = 1; i <= n; ++i)
    for (unsigned int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (unsigned int k = 1; k <= n; ++k) s += v[i][k] * inverse[k] * u[j][k];
      result[i][j] = s;
    }
  return result;
}

void free_svdcmp(double **a, unsigned int m, unsigned int n, double **u, double *w, double **v) {
  if (a != nullptr) free_dmatrix(a, 1, m, 1, n);
  free_dmatrix(u, 1, m, 1, n);
  free_dvector(w, 1, n);
  free_dmatrix(v, 1, n, 1, n);
}
