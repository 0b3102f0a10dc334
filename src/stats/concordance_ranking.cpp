#include "stats/concordance_ranking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {
struct Keyed {
  uint64_t key;
  uint32_t position;
};

// Unsigned key whose integer order is the numeric order of a non-NaN
// double (negative zero sorts just before positive zero, which is harmless
// for an ascending order of equal values).
inline uint64_t orderKey(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
}

// Least-significant-digit radix sort over 11-bit digits; digits that every
// key shares (typically most of the exponent) cost no pass.
void radixSort(std::vector<Keyed> &items) {
  constexpr int kBits = 11, kPasses = 6;
  constexpr size_t kBuckets = size_t(1) << kBits;
  const size_t m = items.size();
  std::vector<std::array<uint32_t, kBuckets>> count(kPasses);
  for (auto &c : count) c.fill(0);
  for (const Keyed &item : items)
    for (int pass = 0; pass < kPasses; pass++) count[pass][(item.key >> (pass * kBits)) & (kBuckets - 1)]++;
  std::vector<Keyed> buffer(m);
  for (int pass = 0; pass < kPasses; pass++) {
    auto &c = count[pass];
    if (std::any_of(c.begin(), c.end(), [m](uint32_t k) { return k == m; })) continue;
    uint32_t offset = 0;
    for (auto &k : c) {
      const uint32_t here = k;
      k = offset;
      offset += here;
    }
    for (const Keyed &item : items) buffer[c[(item.key >> (pass * kBits)) & (kBuckets - 1)]++] = item;
    items.swap(buffer);
  }
}
}  // namespace

std::vector<uint32_t> ascendingOrder(const std::vector<double> &keys) {
  const size_t m = keys.size();
  std::vector<Keyed> items;
  items.reserve(m);
  std::vector<uint32_t> undefined;
  for (size_t r = 0; r < m; r++) {
    if (std::isnan(keys[r]))
      undefined.push_back((uint32_t)r);
    else
      items.push_back({orderKey(keys[r]), (uint32_t)r});
  }
  // Past a few thousand records the linear radix passes beat comparison
  // sorting; below, the histograms would cost more than they save.
  if (items.size() >= 4096) {
    radixSort(items);
  } else {
    std::sort(items.begin(), items.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
  }
  std::vector<uint32_t> order;
  order.reserve(m);
  for (const Keyed &item : items) order.push_back(item.position);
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

TimeRankOrder timeRankOrder(const std::vector<double> &time, const std::vector<double> &predicted, double epsilon) {
  TimeRankOrder t;
  t.ranks = toleranceRanks(predicted, epsilon, t.rank);
  t.order = ascendingOrder(time);
  t.sortedTime.resize(time.size());
  for (size_t p = 0; p < time.size(); p++) t.sortedTime[p] = time[t.order[p]];
  return t;
}

void TiedEventPairs::add(const std::vector<uint32_t> &events, const std::vector<uint32_t> &rank,
                         const std::vector<double> &weight, double &credits, double &weights) {
  const size_t v = events.size();
  if (v < 2) return;
  double groupWeight = 0.0;
  for (uint32_t e : events) {
    const uint32_t r = rank[e];
    const double w = weight[e];
    groupWeight += w;
    credits += 0.5 * (count_[r] * w + weight_[r]);
    count_[r]++;
    weight_[r] += w;
  }
  for (uint32_t e : events) {
    count_[rank[e]] = 0;
    weight_[rank[e]] = 0.0;
  }
  weights += (double)(v - 1) * groupWeight;
  credits += 0.5 * (double)(v - 1) * groupWeight;
}
