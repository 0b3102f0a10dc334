// A tree's stream held in the drawing thread's own storage over a run of
// draws.  In-node imputation draws once per missing entry of every member of
// every node, far more often than anything else: through ran1A each draw
// takes two calls and writes the stream's seed and output into arrays
// shared by all trees, whose neighbouring entries belong to the trees other
// threads are growing.  The cursor draws exactly the values ran1A (Chain)
// or ran1B (UChain) would, and hands the state back when it goes out of
// scope; nothing may draw from the same stream while it lives.
#ifndef BRISVANE_NUMERIC_RANDOM_CURSOR_H
#define BRISVANE_NUMERIC_RANDOM_CURSOR_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/numeric/random.h"

class StreamCursor {
 public:
  // chain true: the tree's Chain stream, else its UChain stream.
  StreamCursor(bool chain, unsigned int tree)
      : seedHome_(chain ? &seed1AValue[tree] : &seed1BValue[tree]),
        outputHome_(chain ? &ran1A_iy[tree] : &ran1B_iy[tree]),
        tableHome_(chain ? ran1A_iv[tree] : ran1B_iv[tree]),
        seed_(*seedHome_),
        output_(*outputHome_) {
    std::copy(tableHome_, tableHome_ + kTableSize, table_);
  }
  ~StreamCursor() {
    *seedHome_ = seed_;
    *outputHome_ = output_;
    std::copy(table_, table_ + kTableSize, tableHome_);
  }
  StreamCursor(const StreamCursor &) = delete;
  StreamCursor &operator=(const StreamCursor &) = delete;

  // The same steps as ran1_generic, which also starts a fresh stream.
  float next() {
    if (seed_ <= 0 || output_ == 0) return ran1_generic(&output_, table_, &seed_);
    seed_ = minimalStandardStepInline(seed_);
    const int j = output_ / kTableDivisor;
    output_ = table_[j];
    table_[j] = seed_;
    const float t = (float)(kScale * output_);
    if ((double)t > kUpperClamp) return (float)kUpperClamp;
    return t;
  }

  // ceil(n u) for the next draw u, kept inside 1 .. n (getSamplePosition).
  unsigned int position(unsigned int n) {
    const double u = next();
    unsigned int k = (unsigned int)std::ceil(n * u);
    return std::min(std::max(k, 1u), n);
  }

 private:
  static constexpr int kTableSize = 32;
  static constexpr int32_t kTableDivisor = 67108864;
  static constexpr double kScale = 1.0 / 2147483647;
  static constexpr double kUpperClamp = 0.99999988;

  // 16807 s mod 2^31 - 1, exactly as minimalStandardStep, by folding the
  // 46-bit product (2^31 is 1 modulo 2^31 - 1): a shorter chain of
  // dependent steps than Schrage's, which bounds the rate of draws.
  static int32_t minimalStandardStepInline(int32_t s) {
    const uint64_t x = (uint64_t)(uint32_t)s * 16807u;
    uint64_t r = (x & 0x7fffffffu) + (x >> 31);
    if (r >= 2147483647u) r -= 2147483647u;
    return (int32_t)r;
  }

  int *seedHome_, *outputHome_, *tableHome_;
  int seed_, output_;
  int table_[kTableSize];
};

#endif
