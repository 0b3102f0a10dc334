// The registered routine bv_gehan_fit(X, y, delta, lambda, alpha, L, maxit, tol).
#include <RcppArmadillo.h>

#include "models/model_routines.h"
#include "models/gehan_fit.h"
#include "models/numeric_arg.h"

#include <cmath>
#include <stdexcept>

extern "C" SEXP bv_gehan_fit(SEXP x, SEXP y, SEXP delta, SEXP lambda, SEXP alpha, SEXP lConst, SEXP maxit,
                             SEXP tol) {
  BEGIN_RCPP
  // X is read in place (never written); y is copied as a working vector.
  Rcpp::NumericMatrix covariates(x);
  const arma::mat X(covariates.begin(), covariates.nrow(), covariates.ncol(), false, true);
  const Rcpp::NumericVector response = numericOrEmpty(y);
  const arma::vec Y(response.begin(), response.size());
  const Rcpp::NumericVector status = numericOrEmpty(delta);
  std::vector<char> event(status.size());
  for (R_xlen_t i = 0; i < status.size(); i++) event[i] = status[i] == 1.0;

  GehanControl control;
  control.penalty.lambda = Rcpp::as<double>(lambda);
  control.penalty.alpha = Rcpp::as<double>(alpha);
  control.linearisation = Rcpp::as<double>(lConst);
  control.maxit = Rcpp::as<int>(maxit);
  control.tol = Rcpp::as<double>(tol);
  // A NaN or negative tolerance can never be met, and NaN penalties or step
  // constants make every iterate NaN: either way the fit would spin through
  // all of maxit for nothing.
  if (std::isnan(control.penalty.lambda) || std::isnan(control.penalty.alpha) || std::isnan(control.linearisation))
    throw std::invalid_argument("Gehan fit: lambda, alpha and L must not be NaN.");
  if (!(control.tol >= 0)) throw std::invalid_argument("Gehan fit: tol must not be negative or NaN.");
  if (control.maxit == NA_INTEGER) throw std::invalid_argument("Gehan fit: maxit must not be missing.");

  const GehanFit fit = fitGehan(X, Y, event, control);
  return Rcpp::List::create(
      Rcpp::Named("beta") = Rcpp::wrap(arma::mat(fit.beta)), Rcpp::Named("iterations") = fit.iterations,
      Rcpp::Named("converged") = fit.converged, Rcpp::Named("pairs") = fit.pairs,
      Rcpp::Named("objective") = fit.objective, Rcpp::Named("dual_objective") = fit.dualObjective,
      Rcpp::Named("duality_gap") = fit.objective - fit.dualObjective,
      Rcpp::Named("primal_residual") = fit.primalResidual, Rcpp::Named("dual_residual") = fit.dualResidual,
      Rcpp::Named("primal_tolerance") = fit.primalTolerance, Rcpp::Named("dual_tolerance") = fit.dualTolerance);
  END_RCPP
}
