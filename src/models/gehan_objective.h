// Primal and dual objectives of the penalised Gehan regression.
#ifndef BRISVANE_MODELS_GEHAN_OBJECTIVE_H
#define BRISVANE_MODELS_GEHAN_OBJECTIVE_H

#include "models/gehan_pairs.h"

#include <RcppArmadillo.h>

#include <vector>

struct ElasticNet {
  double lambda = 0.0;
  double alpha = 0.0;
};

// Gehan's loss (1/n^2) sum over events i, all j of max(e_j - e_i, 0), exactly
// and in O(n log n); NaN when n = 0.
double gehanLoss(const arma::vec &residual, const std::vector<char> &event);

// alpha lambda |beta|_1 + (1 - alpha) lambda |beta|_2^2 / 2.
double elasticNetPenalty(const arma::vec &beta, const ElasticNet &penalty);

// Dual value of the pair multipliers u: u is clamped to the box where the
// pair losses have a finite conjugate (and, for the lasso, scaled so that
// max |X'D'u| <= lambda), which changes u in place.
double gehanDualObjective(arma::vec &u, const arma::vec &c, const arma::mat &xt, const GehanPairs &pairs,
                          const std::vector<char> &event, const ElasticNet &penalty);

#endif
