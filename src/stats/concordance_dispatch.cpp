// Choice between the all-pairs and the Fenwick-tree forms.  The all-pairs
// forms cost O(n^2) but nothing to set up; past a few hundred observations
// or events the O(n log n) forms win.
#include "stats/concordance.h"

#include <cmath>
#include <vector>

namespace {
bool prefersFenwick(char method, unsigned int n, const double *time, const double *status,
                    const double *predicted, const double *denom) {
  if (method == 0) return false;
  if (method == 1) return true;
  if (n > 500) return true;
  unsigned int events = 0;
  for (unsigned int i = 1; i <= n; i++)
    if (status[i] > 0 && denom[i] > 0 && concordanceDefined(time[i], status[i], predicted[i])) events++;
  return events > 250;
}
}  // namespace

double getConcordanceIndex(char method, unsigned int n, const double *time, const double *status,
                           const double *predicted, const double *denom, const double *weight) {
  const bool fenwick = prefersFenwick(method, n, time, status, predicted, denom);
  if (weight == nullptr) {
    return fenwick ? getConcordanceIndexFenwick(n, time, status, predicted, denom)
                   : getConcordanceIndexOriginal(n, time, status, predicted, denom);
  }
  // Observations without a prediction or a weight drop out through a zero
  // weight.
  std::vector<double> masked((size_t)n + 1, 0.0);
  for (unsigned int i = 1; i <= n; i++) masked[i] = denom[i] > 0 && !std::isnan(weight[i]) ? weight[i] : 0.0;
  return fenwick ? getConcordanceIndexUnoFenwick(n, time, status, predicted, masked.data())
                 : getConcordanceIndexUno(n, time, status, predicted, masked.data());
}
