// Penalised Gehan rank regression of an accelerated failure time model,
// solved by linearised ADMM over the comparable pairs.
#ifndef BRISVANE_MODELS_GEHAN_FIT_H
#define BRISVANE_MODELS_GEHAN_FIT_H

#include "models/gehan_objective.h"

#include <RcppArmadillo.h>

#include <limits>
#include <vector>

struct GehanControl {
  ElasticNet penalty;
  double linearisation = 1.0;  // L: at least the squared spectral norm of D X
  int maxit = 0;
  double tol = 0.0;
};

struct GehanFit {
  arma::vec beta;
  int iterations = 0;
  bool converged = false;
  double pairs = 0.0;
  double objective = 0.0;
  double dualObjective = 0.0;
  double primalResidual = std::numeric_limits<double>::infinity();
  double dualResidual = std::numeric_limits<double>::infinity();
  double primalTolerance = 0.0;
  double dualTolerance = 0.0;
};

// x is n x p, y and event have n entries (event true for an observed event).
GehanFit fitGehan(const arma::mat &x, const arma::vec &y, const std::vector<char> &event, const GehanControl &control);

#endif
