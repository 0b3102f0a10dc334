#include "stats/concordance_ranking.h"

#include <algorithm>
#include <cmath>
#include <utility>

std::vector<uint32_t> ascendingOrder(const std::vector<double> &keys) {
  const size_t m = keys.size();
  // Sorting (key, position) pairs keeps each comparison inside one cache
  // line instead of chasing positions into the key array.
  std::vector<std::pair<double, uint32_t>> items;
  items.reserve(m);
  std::vector<uint32_t> undefined;
  for (size_t r = 0; r < m; r++) {
    if (std::isnan(keys[r]))
      undefined.push_back((uint32_t)r);
    else
      items.emplace_back(keys[r], (uint32_t)r);
  }
  std::sort(items.begin(), items.end(),
            [](const std::pair<double, uint32_t> &a, const std::pair<double, uint32_t> &b) {
              return a.first < b.first;
            });
  std::vector<uint32_t> order;
  order.reserve(m);
  for (const auto &item : items) order.push_back(item.second);
  order.insert(order.end(), undefined.begin(), undefined.end());
  return order;
}

uint32_t toleranceRanks(const std::vector<double> &predicted, double epsilon, std::vector<uint32_t> &rank) {
  rank.assign(predicted.size(), 0);
  if (predicted.empty()) return 0;
  const std::vector<uint32_t> order = ascendingOrder(predicted);
  uint32_t ranks = 1;
  double anchor = predicted[order[0]];
  for (uint32_t r : order) {
    const double value = predicted[r];
    if (value - anchor > epsilon) {
      ranks++;
      anchor = value;
    }
    rank[r] = ranks;
  }
  return ranks;
}
