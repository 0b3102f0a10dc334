// The values a case's terminal nodes held over the trees, and their
// quantiles.  This keeps every value and answers exactly: the phi-quantile
// of n values is the ceil(n phi)-th smallest (the smallest for phi 0).
#ifndef BRISVANE_ENSEMBLE_QUANTILE_STREAM_H
#define BRISVANE_ENSEMBLE_QUANTILE_STREAM_H

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <vector>

class QuantileStream {
 public:
  void insert(double value) {
    values_.push_back(value);
    sorted_ = false;
  }
  size_t size() const { return values_.size(); }
  // NA for an empty stream.
  double quantile(double phi) {
    if (values_.empty()) return NA_REAL;
    if (!sorted_) {
      std::sort(values_.begin(), values_.end());
      sorted_ = true;
    }
    const double n = static_cast<double>(values_.size());
    double rank = std::ceil(n * phi);
    rank = std::min(std::max(rank, 1.0), n);
    return values_[static_cast<size_t>(rank) - 1];
  }

 private:
  std::vector<double> values_;
  bool sorted_ = true;
};

#endif
