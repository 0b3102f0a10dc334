// Log-rank split statistic for one event type.
//
// With node event times t_1 < ... < t_K, event counts d_k and at-risk
// counts r_k, a left daughter with at-risk counts rL_k and event counts dL_k
// has
//   U = sum_k (dL_k - rL_k d_k / r_k)
//   V = sum_{k: r_k > 1} w_k (rL_k / r_k) (1 - rL_k / r_k),
//       w_k = d_k (r_k - d_k) / (r_k - 1)
// and the statistic |U| / sqrt(V).  A member whose time lies at or after
// exactly s event times adds 1 to rL_1..rL_s, so with prefix sums
//   H(s) = sum_{k<=s} d_k / r_k,  L(s) = sum_{k<=s} w_k / r_k,
//   A(s) = sum_{k<=s} w_k / r_k^2
// the linear parts of U and V are sums of H and L over the left members,
// and the quadratic part Q = sum_k (w_k / r_k^2) rL_k^2 grows, when a
// member with slot s joins, by 2 sum_{k<=s} a_k rL_k + A(s).  That partial
// sum equals sum over left members j of A(min(s, s_j)), which two Fenwick
// trees over slots answer in O(log K).  A candidate therefore costs only
// the members it moves, whatever the number of event times.
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/split_search.h"
#include "engine/grow/split_survival_search.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/prefetch.h"
#include "engine/numeric/radix_sort.h"
#include "engine/core/console.h"
#include "engine/core/run_state.h"
#include "engine/numeric/thread_scratch.h"

namespace {

constexpr double kEpsilon = 1e-9;

// Two Fenwick trees over the same slots, the left members' count and their
// sum of a_s, held side by side so that one walk serves both.  The counts
// are integers, as exact as the sums of ones they stand for.
class SlotFenwick {
 public:
  void reset(unsigned int size) { tree_.assign(size + 1, Entry{0.0, 0}); }
  void add(unsigned int i, double v) {
    for (; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i].sum += v;
      ++tree_[i].count;
    }
  }
  // Sum of the values and number of entries at slots 1..i.
  void prefix(unsigned int i, double *sum, unsigned int *count) const {
    double s = 0;
    unsigned int c = 0;
    for (; i > 0; i -= i & (~i + 1)) {
      s += tree_[i].sum;
      c += tree_[i].count;
    }
    *sum = s;
    *count = c;
  }

 private:
  struct Entry {
    double sum;
    unsigned int count;
  };
  std::vector<Entry> tree_;
};

class LogRankTables {
 public:
  // Node tables over the working positions of the node (positions into
  // bagMembrIndex).
  void build(unsigned int tree, const Node *node) {
    const unsigned int *working = node->splitMembrIndex;
    unsigned int n = node->splitMembrSize;
    const unsigned int *timeIndex = BV_RF_masterTimeIndex[tree];
    const double *status = BV_RF_status[tree];
    // Each position's slot and event flag in one word: slot * 2 + event.
    slot_.assign(node->bagMembrSize + 1, 0);
    const unsigned int *bag = node->bagMembrIndex;
    // The members' times and events are read from the case arrays once, in
    // working-list order, as time * 2 + event: at large n every such read
    // is a cache miss, and the passes below then stay within the node's own
    // lists.  Only the grouping by time matters below, not the order within
    // a time, so a counting sort serves wherever the grid is not much
    // longer than the list.
    code_.resize(n);
    for (unsigned int j = 0; j < n; ++j) {
      if (j + prefetch::kAhead < n) {
        const unsigned int ahead = bag[working[j + 1 + prefetch::kAhead]];
        prefetch::read(timeIndex + ahead);
        prefetch::read(status + ahead);
      }
      const unsigned int c = bag[working[j + 1]];
      code_[j] = 2 * timeIndex[c] + (status[c] > 0 ? 1 : 0);
    }
    sortedPosition_.resize(n);
    sortedCode_.resize(n);
    const unsigned int times = BV_RF_masterTimeSize;
    if (times <= 4 * n) {
      timeStart_.assign(times + 2, 0);
      for (unsigned int j = 0; j < n; ++j) ++timeStart_[(code_[j] >> 1) + 1];
      for (unsigned int t = 1; t <= times + 1; ++t) timeStart_[t] += timeStart_[t - 1];
      for (unsigned int j = 0; j < n; ++j) {
        const unsigned int k = timeStart_[code_[j] >> 1]++;
        sortedPosition_[k] = working[j + 1];
        sortedCode_[k] = code_[j];
      }
    } else {
      keys_.resize(n);
      unsigned int lowest = ~0u, highest = 0;
      for (unsigned int j = 0; j < n; ++j) {
        lowest = std::min(lowest, code_[j]);
        highest = std::max(highest, code_[j]);
        keys_[j] = (uint64_t{code_[j]} << 32) | j;
      }
      // Keys listed in ascending j: a stable sort by code is the order of
      // the whole keys.
      const uint64_t *sorted = keys_.data();
      if (radix::radixSortCost(n, highest - lowest) < radix::comparisonSortCost(n))
        sorted = radix::sortByHighWord(keys_.data(), n, lowest, highest, spareKeys_);
      else
        std::sort(keys_.begin(), keys_.end());
      for (unsigned int k = 0; k < n; ++k) {
        const unsigned int j = static_cast<unsigned int>(sorted[k]);
        sortedPosition_[k] = working[j + 1];
        sortedCode_[k] = code_[j];
      }
    }
    cumHazard_.assign(1, 0.0);
    cumLinear_.assign(1, 0.0);
    cumQuad_.assign(1, 0.0);
    slotQuad_.assign(1, 0.0);
    cumHazard_.reserve(n + 1);
    cumLinear_.reserve(n + 1);
    cumQuad_.reserve(n + 1);
    slotQuad_.reserve(n + 1);
    unsigned int eventTimes = 0;
    unsigned int before = 0;
    for (unsigned int g = 0; g < n;) {
      const unsigned int t = sortedCode_[g] >> 1;
      unsigned int h = g, deaths = 0;
      for (; h < n && (sortedCode_[h] >> 1) == t; ++h) deaths += sortedCode_[h] & 1;
      if (deaths > 0) {
        double r = static_cast<double>(n - before);
        double d = static_cast<double>(deaths);
        double w = r > 1 ? d * (r - d) / (r - 1) : 0.0;
        cumHazard_.push_back(cumHazard_.back() + d / r);
        cumLinear_.push_back(cumLinear_.back() + w / r);
        slotQuad_.push_back(w / (r * r));
        cumQuad_.push_back(cumQuad_.back() + slotQuad_.back());
        ++eventTimes;
      }
      for (unsigned int i = g; i < h; ++i) slot_[sortedPosition_[i]] = 2 * eventTimes + (sortedCode_[i] & 1);
      before += h - g;
      g = h;
    }
    eventTimeCount_ = eventTimes;
    resetLeft();
  }


  // Picks how the quadratic part of V is kept for the candidates that
  // follow: per member in O(log K) through the Fenwick trees, or per
  // candidate in O(K) from a count of the left members by slot.  Few
  // candidates over many members favour the counts.
  void planLeft(unsigned int candidates, double members) {
    const double perMember = 2.0 * std::log2(static_cast<double>(eventTimeCount_) + 2.0);
    bySlot_ = static_cast<double>(candidates) * eventTimeCount_ <= perMember * members;
    resetLeft();
  }

  void resetLeft() {
    if (bySlot_) {
      slotCount_.assign(eventTimeCount_ + 1, 0);
    } else {
      left_.reset(eventTimeCount_);
    }
    leftEvents_ = 0;
    leftSlotted_ = 0;
    sumHazard_ = 0;
    sumLinear_ = 0;
    quad_ = 0;
  }

  void addLeft(unsigned int position) {
    const unsigned int code = slot_[position];
    leftEvents_ += code & 1;
    unsigned int s = code >> 1;
    if (s == 0) return;
    sumHazard_ += cumHazard_[s];
    sumLinear_ += cumLinear_[s];
    if (bySlot_) {
      ++slotCount_[s];
      return;
    }
    double a = cumQuad_[s];
    double below;
    unsigned int atOrBelow;
    left_.prefix(s, &below, &atOrBelow);
    double above = static_cast<double>(leftSlotted_ - atOrBelow);
    quad_ += 2.0 * (below + a * above) + a;
    left_.add(s, a);
    ++leftSlotted_;
  }

  double statistic() const { return statisticOf(static_cast<double>(leftEvents_) - sumHazard_, variance()); }

  // |U| / sqrt(V) <= bar whenever U^2 < bar^2 V by a margin far above the
  // rounding of either side, and such a candidate cannot beat a best one
  // of bar - epsilon: it is spared the root and the division, which with
  // every split point tried are most of a candidate's cost.
  double statisticAbove(double bar) const {
    const double u = static_cast<double>(leftEvents_) - sumHazard_;
    const double v = variance();
    if (v > 0 && u * u < bar * bar * v * (1.0 - 1e-12)) return -HUGE_VAL;
    return statisticOf(u, v);
  }

 private:
  double variance() const { return sumLinear_ - (bySlot_ ? quadraticBySlot() : quad_); }

  double statisticOf(double u, double v) const {
    // V is a difference of two sums of the same size; what rounding leaves
    // of an exact zero is treated as zero, and an exactly zero V forces U
    // to zero as well.
    if (v <= 1e-13 * std::max(1.0, sumLinear_)) return 0.0;
    double root = std::sqrt(v);
    if (root <= kEpsilon && std::fabs(u) <= kEpsilon) return 0.0;
    return std::fabs(u) / root;
  }

  // sum_k a_k rL_k^2, with rL_k the left members at slots k..K.
  double quadraticBySlot() const {
    double q = 0;
    unsigned int atRisk = 0;
    for (unsigned int k = eventTimeCount_; k >= 1; --k) {
      atRisk += slotCount_[k];
      const double r = static_cast<double>(atRisk);
      q += slotQuad_[k] * r * r;
    }
    return q;
  }

  std::vector<unsigned int> slot_, code_, sortedPosition_, sortedCode_, timeStart_, slotCount_;
  std::vector<uint64_t> keys_;
  std::vector<uint64_t> spareKeys_;
  bool bySlot_ = false;
  std::vector<double> cumHazard_, cumLinear_, cumQuad_;
  std::vector<double> slotQuad_;  // [slot]: a_k = w_k / r_k^2
  unsigned int eventTimeCount_ = 0;
  SlotFenwick left_;
  unsigned int leftEvents_ = 0, leftSlotted_ = 0;
  double sumHazard_ = 0, sumLinear_ = 0, quad_ = 0;
};

}  // namespace

// Kept per thread so that the tables' storage is reused from node to node
// and tree to tree.
static thread_local ThreadScratch<LogRankTables> logRankScratch;


namespace {
// Behind a call, so that the compiler keeps the address instead of looking
// the thread's storage up again at every use inside the candidate loop.
[[gnu::noinline]] LogRankTables *logRankTablesOfThisThread() { return &logRankScratch.get(); }

// The log-rank tables in the shape the shared survival search walks.
struct LogRankSearchTables {
  LogRankTables &tables;
  void build(unsigned int tree, const Node *node) { tables.build(tree, node); }
  void resetLeft() { tables.resetLeft(); }
  void planLeft(unsigned int candidates, double members) { tables.planLeft(candidates, members); }
  void addLeft(unsigned int position) { tables.addLeft(position); }
  double statistic(unsigned int) const { return tables.statistic(); }
  double statisticAbove(unsigned int, double bar) const { return tables.statisticAbove(bar); }
};
}  // namespace

char logRankNCR(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  LogRankSearchTables tables{*logRankTablesOfThisThread()};
  return survival_split::searchSurvivalSplit(tree, node, max, imputedPassFlag, tables);
}
