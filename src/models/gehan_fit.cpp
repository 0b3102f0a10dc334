// Linearised ADMM for min_beta G(beta) + penalty(beta), split over the pair
// residuals z = c - A beta with A = D X and c = D y.  The beta step is one
// proximal gradient step on the augmented Lagrangian; the z step is the exact
// proximal map of each pair's piecewise-linear Gehan term.
#include "models/gehan_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// beta = S(t, a1 / rho) / (1 + a2 / rho), the proximal map of the elastic
// net; returns the indices of the nonzero coefficients.
std::vector<arma::uword> shrink(const arma::vec &t, double threshold, double scale, arma::vec &beta) {
  std::vector<arma::uword> active;
  for (arma::uword j = 0; j < t.n_elem; j++) {
    // std::max keeps a NaN in its first argument, and a NaN step stays NaN so
    // that a diverging run is reported rather than silently zeroed.
    const double magnitude = std::max(std::abs(t[j]) - threshold, 0.0) / scale;
    beta[j] = t[j] > 0 ? magnitude : (t[j] < 0 ? -magnitude : (t[j] == 0 ? 0.0 : t[j]));
    if (beta[j] != 0.0) active.push_back(j);
  }
  return active;
}

// X beta over the nonzero coefficients only.
void linearPredictor(const arma::mat &x, const arma::vec &beta, const std::vector<arma::uword> &active,
                     arma::vec &out) {
  out.zeros(x.n_rows);
  for (arma::uword j : active) out += beta[j] * x.col(j);
}

}  // namespace

GehanFit fitGehan(const arma::mat &x, const arma::vec &y, const std::vector<char> &event, const GehanControl &control) {
  const arma::uword n = x.n_rows, p = x.n_cols;
  if (y.n_elem != n || event.size() != n)
    throw std::invalid_argument("Gehan fit: incompatible dimensions: X has " + std::to_string(n) + " rows, y has " +
                                std::to_string(y.n_elem) + " elements and delta has " + std::to_string(event.size()) +
                                ".");

  const GehanPairs pairs = buildGehanPairs(event);
  const arma::uword m = pairs.size();
  const double lambda = control.penalty.lambda, alpha = control.penalty.alpha;
  const double invL = 1.0 / control.linearisation;
  const double a1 = alpha * lambda / control.linearisation;
  const double a2 = (1.0 - alpha) * lambda / control.linearisation;
  const double nn = (double)n * (double)n;
  const double sqrtM = std::sqrt((double)m), sqrtP = std::sqrt((double)p);

  const arma::mat xt = x.t();
  arma::vec c;
  pairDifference(pairs, y, c);
  long double cSquares = 0.0L;
  for (double cp : c) cSquares += (long double)cp * cp;
  const double cNorm = (double)std::sqrt(cSquares);

  arma::vec beta(p, arma::fill::zeros);
  std::vector<arma::uword> active;
  arma::vec xb(n, arma::fill::zeros), ab(m, arma::fill::zeros);
  arma::vec z = c;
  arma::vec u = -arma::sign(c);
  arma::vec zOld(m);
  arma::vec adjoint;
  double rho = 0.1, checkInterval = 1.0;
  const std::uint32_t *first = pairs.first.data(), *second = pairs.second.data();

  GehanFit fit;
  fit.pairs = (double)m;
  int k = 1;
  for (; k <= control.maxit; k++) {
    // An iteration costs a few passes over the pairs, which can take a
    // while; an interrupt is honoured between iterations.
    Rcpp::checkUserInterrupt();

    // Coefficient step on v - z with v = c - A beta - u / rho, evaluated pair
    // by pair inside D'.
    pairAdjoint(pairs, [&](std::uint32_t q) { return c[q] - ab[q] - u[q] / rho - z[q]; }, adjoint);
    const arma::vec t = beta + invL * (xt * adjoint);
    active = shrink(t, a1 / rho, 1.0 + a2 / rho, beta);
    linearPredictor(x, beta, active, xb);

    // A beta, the pair step and the dual step in one pass over the pairs.
    const bool check = std::fmod((double)k, std::trunc(checkInterval)) == 0.0;
    const double slope = 1.0 / (rho * nn), step = 1.5 * rho;
    for (arma::uword q = 0; q < m; q++) {
      const double abq = xb[first[q]] - xb[second[q]];
      ab[q] = abq;
      if (check) zOld[q] = z[q];
      const double v = c[q] - abq - u[q] / rho;
      // An event as second member penalises r > 0, as first member r < 0.
      const double upper = event[second[q]] ? slope : 0.0;
      const double lower = event[first[q]] ? slope : 0.0;
      const double zq = v > upper ? v - upper : (v < -lower ? v + lower : 0.0);
      z[q] = zq;
      u[q] += step * (abq + zq - c[q]);
    }
    if (!check) continue;

    pairAdjoint(pairs, [&](std::uint32_t q) { return zOld[q] - z[q]; }, adjoint);
    const double s = rho * arma::norm(xt * adjoint, 2);
    const double r = arma::norm(ab + z - c, 2);
    const double epsPri = sqrtM * 1e-8 + control.tol * std::max({cNorm, arma::norm(ab, 2), arma::norm(z, 2)});
    pairAdjoint(pairs, u, adjoint);
    const double epsDual = sqrtP * 1e-8 + control.tol * arma::norm(xt * adjoint, 2);
    fit.primalResidual = r;
    fit.dualResidual = s;
    fit.primalTolerance = epsPri;
    fit.dualTolerance = epsDual;
    // Keeps the two residuals within a factor of ten of their tolerances;
    // u is the unscaled multiplier, so it needs no rescaling.
    const double primalRatio = r / epsPri, dualRatio = s / epsDual;
    if (primalRatio > 10.0 * dualRatio) rho *= 2.0;
    if (dualRatio > 10.0 * primalRatio) rho *= 0.5;
    if (k >= 11 && r < epsPri && s < epsDual) {
      fit.converged = true;
      break;
    }
    checkInterval = (checkInterval + 1.0) * 1.1;
    // Without pairs every iterate equals this one (beta, residuals and
    // tolerances stay put), so the remaining iterations would only spin.
    if (m == 0) break;
  }
  fit.iterations = fit.converged ? k : std::max(control.maxit, 0);

  if (!beta.is_finite()) throw std::runtime_error("Gehan ADMM returned non-finite coefficients.");
  fit.beta = beta;
  arma::vec residual = y - x * beta;
  fit.objective = gehanLoss(residual, event) + elasticNetPenalty(beta, control.penalty);
  fit.dualObjective = gehanDualObjective(u, c, xt, pairs, event, control.penalty);
  return fit;
}
