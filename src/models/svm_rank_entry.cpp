// The registered routine bv_svm_rank(f, t, delta).
#include <Rcpp.h>

#include "models/model_routines.h"
#include "models/svm_rank.h"
#include "models/numeric_arg.h"

#include <stdexcept>

// BEGIN_RCPP and END_RCPP turn the std::invalid_argument thrown here or inside rankingLoss into an
// R error with its message. The result lists the loss, the per-subject gradient in input order and
// the pair count.
extern "C" SEXP bv_svm_rank(SEXP f, SEXP t, SEXP delta) {
  BEGIN_RCPP
  const Rcpp::NumericVector score = numericOrEmpty(f);
  const Rcpp::NumericVector time = numericOrEmpty(t);
  const Rcpp::NumericVector event = numericOrEmpty(delta);
  const R_xlen_t n = score.size();
  // Two subjects are the least that can form a pair.
  if (n < 2 || time.size() != n || event.size() != n)
    throw std::invalid_argument("Ranking inputs must have equal lengths of at least two.");
  RankingLoss r = rankingLoss(score.begin(), time.begin(), event.begin(), (std::size_t)n);
  return Rcpp::List::create(Rcpp::Named("loss") = r.loss,
                            Rcpp::Named("gradient") = Rcpp::NumericVector(r.gradient.begin(), r.gradient.end()),
                            Rcpp::Named("pairs") = r.pairs);
  END_RCPP
}
