// The split search orders every drawn covariate of every node.  Comparison
// sorts pay for a mispredicted branch on most comparisons; spreading the
// values over buckets by their position between the node's smallest and
// largest value, and sorting the few values in each bucket, does not.  Its
// order of equal values differs from indexx's, and the statistics are summed
// along the order, so it is kept only where every run of equal values is
// made of copies of one case (bootstrap duplicates), which any statistic
// treats alike.  Elsewhere, and for short lists, indexx decides.
#include "engine/grow/split_order.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/numeric/sort.h"
#include "engine/numeric/thread_scratch.h"

namespace {

constexpr unsigned int kBucketFrom = 16;
constexpr unsigned int kInsertionUpTo = 32;

struct BucketScratch {
  std::vector<unsigned int> bucket, start;
};

thread_local ThreadScratch<BucketScratch> bucketScratch;

// False where the values do not allow buckets (missing or infinite values).
bool bucketOrder(unsigned int w, const double *values, unsigned int *order) {
  double lo = values[1], hi = values[1];
  for (unsigned int j = 1; j <= w; ++j) {
    const double v = values[j];
    if (std::isnan(v)) return false;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!std::isfinite(hi - lo)) return false;
  if (!(hi > lo)) {
    for (unsigned int j = 1; j <= w; ++j) order[j] = j;
    return true;
  }
  BucketScratch &s = *bucketScratch;
  const unsigned int buckets = w / 2;
  // The bucket of a value never falls as the value grows: a subtraction, a
  // product with a positive number and a truncation are each monotone.
  const double scale = static_cast<double>(buckets) / (hi - lo);
  s.bucket.resize(w + 1);
  s.start.assign(buckets + 1, 0);
  for (unsigned int j = 1; j <= w; ++j) {
    const unsigned int b = std::min(buckets - 1, static_cast<unsigned int>((values[j] - lo) * scale));
    s.bucket[j] = b;
    ++s.start[b + 1];
  }
  for (unsigned int b = 1; b <= buckets; ++b) s.start[b] += s.start[b - 1];
  for (unsigned int j = 1; j <= w; ++j) order[1 + s.start[s.bucket[j]]++] = j;
  // start[b] now ends bucket b.
  const auto byValue = [values](unsigned int a, unsigned int b) { return values[a] < values[b]; };
  unsigned int first = 1;
  for (unsigned int b = 0; b < buckets; ++b) {
    const unsigned int last = s.start[b];  // order[first..last]
    if (last > first + kInsertionUpTo) {
      std::sort(order + first, order + last + 1, byValue);
    } else {
      for (unsigned int k = first + 1; k <= last; ++k) {
        const unsigned int item = order[k];
        const double v = values[item];
        unsigned int i = k;
        for (; i > first && values[order[i - 1]] > v; --i) order[i] = order[i - 1];
        order[i] = item;
      }
    }
    first = last + 1;
  }
  return true;
}

}  // namespace

void orderSplitValues(unsigned int w, double *values, const unsigned int *working, const unsigned int *bag,
                      unsigned int *order) {
  if (w >= kBucketFrom && bucketOrder(w, values, order)) {
    bool copiesOnly = true;
    for (unsigned int k = 2; k <= w && copiesOnly; ++k)
      if (values[order[k]] == values[order[k - 1]] && bag[working[order[k]]] != bag[working[order[k - 1]]])
        copiesOnly = false;
    if (copiesOnly) return;
  }
  indexx(w, values, order);
}

