// The split search orders every drawn covariate of every node.  Comparison
// sorts pay for mispredicted branches on every key; an LSD radix sort over
// the bits of the doubles does not.  Its order of equal keys differs from
// indexx's, and the statistics are summed along the order, so the radix
// order is kept only where every run of equal values is made of copies of
// one case (bootstrap duplicates), which any statistic treats alike.
// Elsewhere, and for short lists, indexx decides.
#include "engine/grow/split_order.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/numeric/sort.h"

namespace {

constexpr unsigned int kRadixFrom = 64;
constexpr unsigned int kDigits = 8;

struct RadixScratch {
  std::vector<uint64_t> key, keyOut;
  std::vector<unsigned int> index, indexOut;
};

thread_local RadixScratch radixScratch;

// Unsigned keys in the order of the doubles; -0 comes just before +0.
uint64_t orderedBits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return (b >> 63) ? ~b : (b | 0x8000000000000000ull);
}

bool radixOrder(unsigned int w, const double *values, unsigned int *order) {
  RadixScratch &s = radixScratch;
  s.key.resize(w);
  s.keyOut.resize(w);
  s.index.resize(w);
  s.indexOut.resize(w);
  unsigned int count[kDigits][256] = {};
  for (unsigned int j = 0; j < w; ++j) {
    const double v = values[j + 1];
    if (std::isnan(v)) return false;
    const uint64_t k = orderedBits(v);
    s.key[j] = k;
    s.index[j] = j + 1;
    for (unsigned int d = 0; d < kDigits; ++d) ++count[d][(k >> (8 * d)) & 255];
  }
  for (unsigned int d = 0; d < kDigits; ++d) {
    const unsigned int shift = 8 * d;
    if (count[d][(s.key[0] >> shift) & 255] == w) continue;
    unsigned int start = 0;
    for (unsigned int b = 0; b < 256; ++b) {
      const unsigned int c = count[d][b];
      count[d][b] = start;
      start += c;
    }
    for (unsigned int j = 0; j < w; ++j) {
      const unsigned int to = count[d][(s.key[j] >> shift) & 255]++;
      s.keyOut[to] = s.key[j];
      s.indexOut[to] = s.index[j];
    }
    s.key.swap(s.keyOut);
    s.index.swap(s.indexOut);
  }
  for (unsigned int j = 0; j < w; ++j) order[j + 1] = s.index[j];
  return true;
}

}  // namespace

void orderSplitValues(unsigned int w, double *values, const unsigned int *working, const unsigned int *bag,
                      unsigned int *order) {
  if (w >= kRadixFrom && radixOrder(w, values, order)) {
    bool copiesOnly = true;
    for (unsigned int k = 2; k <= w && copiesOnly; ++k)
      if (values[order[k]] == values[order[k - 1]] && bag[working[order[k]]] != bag[working[order[k - 1]]])
        copiesOnly = false;
    if (copiesOnly) return;
  }
  indexx(w, values, order);
}

void releaseSplitOrderScratch() { radixScratch = RadixScratch(); }
