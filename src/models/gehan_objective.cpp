// Objective values reported with a Gehan fit.
#include "models/gehan_objective.h"

#include <algorithm>
#include <cmath>

// Sums, over each event i and every j, the positive part of e_j - e_i and divides by n squared,
// using one sort and suffix sums instead of all pairs.
double gehanLoss(const arma::vec &residual, const std::vector<char> &event) {
  const std::size_t n = residual.n_elem;
  std::vector<double> sorted(residual.begin(), residual.end());
  std::sort(sorted.begin(), sorted.end());
  // above[q] = sum of sorted[q ..], so the residuals beyond an upper bound
  // are summed in one look-up.
  std::vector<long double> above(n + 1, 0.0L);
  for (std::size_t q = n; q-- > 0;) above[q] = above[q + 1] + sorted[q];
  long double total = 0.0L;
  for (std::size_t i = 0; i < n; i++) {
    if (!event[i]) continue;
    const double ei = residual[i];
    // upper_bound skips ties, so equal residuals add nothing; with residuals {1, 3}, both events,
    // 1 adds 3 - 1 = 2 and 3 adds none, giving 2 / 4 = 0.5.
    const std::size_t from = (std::size_t)(std::upper_bound(sorted.begin(), sorted.end(), ei) - sorted.begin());
    const long double larger = (long double)(n - from);
    total += above[from] - larger * ei;
  }
  const long double nn = (long double)n;
  return (double)(total / nn / nn);
}

double elasticNetPenalty(const arma::vec &beta, const ElasticNet &penalty) {
  const double l1 = arma::norm(beta, 1);
  const double l2 = arma::norm(beta, 2);
  // The L2 norm is squared back, giving alpha lambda |beta|_1 + (1 - alpha) lambda |beta|_2^2 / 2.
  return penalty.alpha * penalty.lambda * l1 + 0.5 * (1.0 - penalty.alpha) * penalty.lambda * l2 * l2;
}

double gehanDualObjective(arma::vec &u, const arma::vec &c, const arma::mat &xt, const GehanPairs &pairs,
                          const std::vector<char> &event, const ElasticNet &penalty) {
  const std::size_t n = pairs.subjects();
  const double nn = (double)n * (double)n;
  // Clamps the caller's u in place into each pair's box, whose bounds come from the events of its
  // second and first members.
  for (std::size_t p = 0; p < pairs.size(); p++) {
    const double lower = event[pairs.second[p]] ? -1.0 / nn : 0.0;
    const double upper = event[pairs.first[p]] ? 1.0 / nn : 0.0;
    u[p] = std::min(std::max(u[p], lower), upper);
  }
  arma::vec adjoint;
  pairAdjoint(pairs, u, adjoint);
  arma::vec g = xt * adjoint;

  double conjugate = 0.0;
  const double a = penalty.alpha, lambda = penalty.lambda;
  // Below alpha 1, the elastic-net conjugate is the squared excess of each |g_j| over alpha
  // lambda, divided by 2 lambda (1 - alpha).
  if (a < 1.0) {
    long double sum = 0.0L;
    for (double gj : g) {
      const double excess = std::max(std::abs(gj) - a * lambda, 0.0);
      sum += (long double)excess * excess;
    }
    conjugate = (double)(sum / (2.0L * lambda * (1.0L - a)));
  } else if (a == 1.0) {
    const double largest = g.n_elem ? arma::abs(g).max() : 0.0;
    if (largest > lambda) {
      const double scale = lambda / largest;
      u *= scale;
      g *= scale;
    }
  }
  // Uses the clamped and possibly scaled u, which the caller also sees.
  return -arma::dot(u, c) - conjugate;
}
