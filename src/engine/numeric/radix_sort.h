// Least-significant-digit radix sort of 64-bit keys by their high word.
//
// A comparison sort of w keys takes about log2(w) mispredicted branches
// per key; sorting by a bounded integer takes a fixed number of passes,
// each a count and a scatter, whatever w is.
#ifndef BRISVANE_NUMERIC_RADIX_SORT_H
#define BRISVANE_NUMERIC_RADIX_SORT_H

#include <cstdint>
#include <vector>

namespace radix {

// Digits of at most this many bits: a pass's counts (8 KB) stay in the
// first-level cache.
constexpr unsigned int kMaxDigitBits = 11;

// The passes over keys whose high words span `span` + 1 values, and the
// counts each pass keeps.
struct Plan {
  unsigned int passes = 0;
  unsigned int bits = 0;
  unsigned int buckets() const { return passes == 0 ? 0 : 1u << bits; }
};
Plan plan(unsigned int span);

// Estimated costs, in eighths of a comparison step, of ordering `count`
// keys: a comparison sort takes about count * log2(count) steps; a radix
// sort of high words spanning `span` + 1 values about 1.25 steps per key
// and pass, plus the clearing and summing of each pass's counts.
uint64_t comparisonSortCost(unsigned int count);
uint64_t radixSortCost(unsigned int count, unsigned int span);

// Orders keys[0..count-1] by their high word, which lies in
// lowest..highest; keys with equal high words keep their order (stable).
// The result is either `keys` or `spare`'s storage, whichever the last
// pass wrote.
const uint64_t *sortByHighWord(uint64_t *keys, unsigned int count, unsigned int lowest, unsigned int highest,
                               std::vector<uint64_t> &spare);

}  // namespace radix

#endif
