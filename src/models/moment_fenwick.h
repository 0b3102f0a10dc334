// Fenwick tree over ranked values whose cells hold the count, the
// extended-precision sum and optionally the extended-precision sum of squares
// of the values inserted.
#ifndef BRISVANE_MODELS_MOMENT_FENWICK_H
#define BRISVANE_MODELS_MOMENT_FENWICK_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

struct Moments {
  long double count = 0.0L;
  long double sum = 0.0L;
  long double sumSq = 0.0L;
};

// Counts are exact integers; WithSquares = false drops the squares where they
// are never read, which keeps the cells small for the cache on large inputs.
template <bool WithSquares>
class MomentFenwick {
 public:
  explicit MomentFenwick(std::size_t cells) : size_(cells), cell_(cells + 1) {}

  // Adds (1, value, value^2) at the 1-based cell c.
  void add(std::size_t c, long double value) {
    for (; c <= size_; c += c & (~c + 1)) {
      Cell &x = cell_[c];
      x.count += 1;
      x.sum += value;
      if constexpr (WithSquares) x.sumSq += value * value;
    }
  }

  // Sums over cells 1 .. m (all zero when m = 0).
  Moments prefix(std::size_t m) const {
    Moments out;
    std::uint64_t count = 0;
    for (; m > 0; m &= m - 1) {
      const Cell &x = cell_[m];
      count += x.count;
      out.sum += x.sum;
      if constexpr (WithSquares) out.sumSq += x.sumSq;
    }
    out.count = (long double)count;
    return out;
  }

 private:
  struct CellWithSquares {
    long double sum = 0.0L, sumSq = 0.0L;
    std::uint64_t count = 0;
  };
  struct CellWithoutSquares {
    long double sum = 0.0L;
    std::uint64_t count = 0;
  };
  using Cell = typename std::conditional<WithSquares, CellWithSquares, CellWithoutSquares>::type;

  std::size_t size_;
  std::vector<Cell> cell_;
};

#endif
