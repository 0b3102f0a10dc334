/*
 * Sorts 64-bit keys by their high word with a stable least-significant-digit radix sort. plan
 * splits the span's bits into at most 11-bit digits, and the cost estimates let a caller choose
 * between this and a comparison sort. The sort reads the keys once to fill every pass's counts,
 * turns them into starting offsets, and then scatters back and forth between keys and spare.
 */
#include "engine/numeric/radix_sort.h"

#include <algorithm>
#include <utility>

namespace radix {

Plan plan(unsigned int span) {
  unsigned int width = 0;
  while (width < 32 && (span >> width) != 0) ++width;
  Plan p;
  // A span of 0 means all high words are equal, so no pass is planned.
  if (width == 0) return p;
  p.passes = (width + kMaxDigitBits - 1) / kMaxDigitBits;
  p.bits = (width + p.passes - 1) / p.passes;
  return p;
}

uint64_t comparisonSortCost(unsigned int count) {
  // log is ceil(log2(count)), at least 1.
  unsigned int log = 1;
  while (log < 32 && (1u << log) < count) ++log;
  return uint64_t{8} * count * log;
}

uint64_t radixSortCost(unsigned int count, unsigned int span) {
  const Plan p = plan(span);
  return uint64_t{p.passes} * (uint64_t{10} * count + p.buckets());
}

const uint64_t *sortByHighWord(uint64_t *keys, unsigned int count, unsigned int lowest, unsigned int highest,
                               std::vector<uint64_t> &spare) {
  const Plan p = plan(highest - lowest);
  // Nothing to order: the keys are returned as they are.
  if (p.passes == 0 || count < 2) return keys;
  const unsigned int buckets = p.buckets(), mask = buckets - 1;
  auto digit = [lowest, mask, &p](uint64_t key, unsigned int pass) {
    // Digits are taken from the high word less lowest, so only the span's bits are sorted.
    return ((static_cast<unsigned int>(key >> 32) - lowest) >> (pass * p.bits)) & mask;
  };
  // Every pass's counts from one read of the keys.
  unsigned int start[(32 + kMaxDigitBits - 1) / kMaxDigitBits][1u << kMaxDigitBits];
  for (unsigned int pass = 0; pass < p.passes; ++pass) std::fill_n(start[pass], buckets, 0u);
  for (unsigned int i = 0; i < count; ++i)
    for (unsigned int pass = 0; pass < p.passes; ++pass) ++start[pass][digit(keys[i], pass)];
  for (unsigned int pass = 0; pass < p.passes; ++pass)
    for (unsigned int b = 0, before = 0; b < buckets; ++b) {
      const unsigned int size = start[pass][b];
      start[pass][b] = before;
      before += size;
    }
  spare.resize(count);
  uint64_t *from = keys, *to = spare.data();
  for (unsigned int pass = 0; pass < p.passes; ++pass) {
    unsigned int *next = start[pass];
    // Keys are scattered in their current order, which keeps equal digits stable across passes.
    for (unsigned int i = 0; i < count; ++i) to[next[digit(from[i], pass)]++] = from[i];
    // After an odd number of passes the result lies in spare.
    std::swap(from, to);
  }
  return from;
}

}  // namespace radix
