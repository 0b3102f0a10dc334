// Building blocks of the Fenwick-tree concordance forms: tolerance ranks of
// the predicted values, the ascending time order and the trees themselves.
#ifndef BRISVANE_STATS_CONCORDANCE_RANKING_H
#define BRISVANE_STATS_CONCORDANCE_RANKING_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Positions 0 .. m-1 of keys in ascending order.  NaN keys go last, so the
// comparison stays a strict weak order whatever the caller hands in.
std::vector<uint32_t> ascendingOrder(const std::vector<double> &keys);

// rank[r] in 1 .. L for every record r: walking the values upward, a value
// more than the tolerance above the current anchor opens the next rank and
// becomes the anchor, so values are tied to the smallest value of their
// rank.  Returns L.
uint32_t toleranceRanks(const std::vector<double> &predicted, double epsilon, std::vector<uint32_t> &rank);

// Records ready for a walk over time groups: tolerance ranks of the
// predicted values, the records in ascending time order, and their times in
// that order.
struct TimeRankOrder {
  std::vector<uint32_t> rank;  // [record] in 1 .. ranks
  uint32_t ranks = 0;
  std::vector<uint32_t> order;
  std::vector<double> sortedTime;
};
TimeRankOrder timeRankOrder(const std::vector<double> &time, const std::vector<double> &predicted, double epsilon);

// Weighted events of one time group, tied in time: each pair counts with
// weight w_i + w_j and earns half of it, or all of it when the two share a
// rank.  Summed rank by rank as members arrive, in O(events).
class TiedEventPairs {
 public:
  explicit TiedEventPairs(uint32_t ranks) : count_(ranks + 1, 0), weight_(ranks + 1, 0.0) {}
  void add(const std::vector<uint32_t> &events, const std::vector<uint32_t> &rank, const std::vector<double> &weight,
           double &credits, double &weights);

 private:
  std::vector<uint32_t> count_;
  std::vector<double> weight_;
};

// Fenwick tree over ranks 1 .. L holding counts or weight sums.
template <class Value>
class RankTree {
 public:
  explicit RankTree(uint32_t size) : tree_(size + 1, Value(0)) {}
  void add(uint32_t rank, Value amount) {
    const uint32_t size = (uint32_t)tree_.size() - 1;
    for (; rank <= size; rank += rank & (0u - rank)) tree_[rank] += amount;
  }
  // Sum over ranks 1 .. rank; prefix(0) is 0.
  Value prefix(uint32_t rank) const {
    Value sum(0);
    for (; rank > 0; rank &= rank - 1) sum += tree_[rank];
    return sum;
  }
  // prefix(rank - 1) and prefix(rank) for rank >= 1, walking their common
  // part once.
  void prefixPair(uint32_t rank, Value &below, Value &upto) const {
    const uint32_t parent = rank & (rank - 1);
    const Value common = prefix(parent);
    Value between(0);
    for (uint32_t j = rank - 1; j > parent; j &= j - 1) between += tree_[j];
    below = common + between;
    upto = common + tree_[rank];
  }

 private:
  std::vector<Value> tree_;
};

// Time groups of an ascending order, walked from the largest time downward:
// each group starts at the highest unprocessed position and takes the
// records whose time lies within epsilon of that first time (or equals it,
// which matters for an infinite time).  body(lo, hi)
// receives the positions lo .. hi - 1 of one group.
template <class Body>
void forEachGroupDownward(const std::vector<double> &sortedTime, double epsilon, Body body) {
  size_t hi = sortedTime.size();
  while (hi > 0) {
    const double anchor = sortedTime[hi - 1];
    size_t lo = hi - 1;
    while (lo > 0 && (sortedTime[lo - 1] == anchor || anchor - sortedTime[lo - 1] <= epsilon)) lo--;
    body(lo, hi);
    hi = lo;
  }
}

// The same walked upward, each group anchored at its smallest time.
template <class Body>
void forEachGroupUpward(const std::vector<double> &sortedTime, double epsilon, Body body) {
  const size_t m = sortedTime.size();
  size_t lo = 0;
  while (lo < m) {
    const double anchor = sortedTime[lo];
    size_t hi = lo + 1;
    while (hi < m && (sortedTime[hi] == anchor || sortedTime[hi] - anchor <= epsilon)) hi++;
    body(lo, hi);
    lo = hi;
  }
}

#endif
