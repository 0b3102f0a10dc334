// The censoring distribution behind the inverse-probability weights.
#include "stats/ipcw_score.h"

#include <algorithm>
#include <numeric>

CensoringSurvival::CensoringSurvival(const double *time, const int *status, std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return time[a] < time[b]; });
  double g = 1.0;
  std::size_t k = 0;
  while (k < n) {
    const double t = time[order[k]];
    std::size_t censored = 0, failed = 0;
    const std::size_t later = n - k;
    for (; k < n && time[order[k]] == t; k++)
      if (status[order[k]] == 0) censored++;
      else failed++;
    // Failures come first at a tied time: a case censored at t was seen
    // to survive to t, so the failures at t are no longer at risk of
    // being censored there.
    if (censored > 0) g *= 1.0 - double(censored) / double(later - failed);
    times_.push_back(t);
    value_.push_back(g);
  }
}

double CensoringSurvival::at(double t) const {
  const auto it = std::upper_bound(times_.begin(), times_.end(), t);
  return it == times_.begin() ? 1.0 : value_[std::size_t(it - times_.begin()) - 1];
}

double CensoringSurvival::before(double t) const {
  const auto it = std::lower_bound(times_.begin(), times_.end(), t);
  return it == times_.begin() ? 1.0 : value_[std::size_t(it - times_.begin()) - 1];
}
