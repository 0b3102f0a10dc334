// Squared-hinge ranking loss of a survival ranking SVM, its gradient with
// respect to the risk scores, and the number of comparable pairs.
#ifndef BRISVANE_MODELS_SVM_RANK_H
#define BRISVANE_MODELS_SVM_RANK_H

#include <cstddef>
#include <vector>

struct RankingLoss {
  double loss = 0.0;
  std::vector<double> gradient;
  double pairs = 0.0;
};

// f, t and event each hold n values; throws std::invalid_argument carrying
// the user-facing message when the inputs are refused, and
// Rcpp::internal::InterruptedException on a user interrupt.
RankingLoss rankingLoss(const double *f, const double *t, const double *event, std::size_t n);

#endif
