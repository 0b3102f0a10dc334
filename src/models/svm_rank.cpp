// Ranking loss in O(n log n).  A pair (i, k) is comparable when i had an
// event and k's time is strictly later; it costs (max(0, 1 - f[i] + f[k]))^2.
// Subjects are visited by time block so that tied times never pair, and the
// violating partners of a subject are a contiguous range of score ranks, whose
// count, sum and sum of squares two Fenwick trees return.
#include "models/svm_rank.h"

#include "models/moment_fenwick.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

struct TimeOrder {
  std::vector<std::size_t> order;      // subjects by time, ties by index
  std::vector<std::size_t> blockStart;  // start of each run of equal times, plus n
};

TimeOrder orderByTime(const double *t, std::size_t n) {
  // Sorting (time, index) pairs keeps ties in index order, as a stable sort
  // would, while reading the keys contiguously.
  std::vector<std::pair<double, std::size_t>> keyed(n);
  for (std::size_t i = 0; i < n; i++) keyed[i] = {t[i], i};
  std::sort(keyed.begin(), keyed.end());
  TimeOrder out;
  out.order.resize(n);
  for (std::size_t i = 0; i < n; i++) {
    out.order[i] = keyed[i].second;
    if (i == 0 || keyed[i].first != keyed[i - 1].first) out.blockStart.push_back(i);
  }
  out.blockStart.push_back(n);
  return out;
}

struct ScoreRanks {
  std::size_t cells = 0;                  // number of distinct shifted scores
  std::vector<std::size_t> cell;          // 1-based rank of d[i] among them
  std::vector<std::size_t> atMostMinusOne;  // distinct values <= d[i] - 1
  std::vector<std::size_t> belowPlusOne;    // distinct values < d[i] + 1
};

// The thresholds d - 1 and d + 1 (rounded to double) rise with d, so one walk
// over the subjects in score order finds every bound with a moving pointer
// instead of a binary search per subject.
ScoreRanks rankScores(const std::vector<double> &d) {
  const std::size_t n = d.size();
  std::vector<std::pair<double, std::size_t>> keyed(n);
  for (std::size_t i = 0; i < n; i++) keyed[i] = {d[i], i};
  std::sort(keyed.begin(), keyed.end());

  ScoreRanks out;
  out.cell.resize(n);
  out.atMostMinusOne.resize(n);
  out.belowPlusOne.resize(n);
  std::vector<double> distinct;
  for (std::size_t q = 0; q < n; q++) {
    if (q == 0 || keyed[q].first != keyed[q - 1].first) distinct.push_back(keyed[q].first);
    out.cell[keyed[q].second] = distinct.size();
  }
  out.cells = distinct.size();
  std::size_t low = 0, high = 0;
  for (std::size_t q = 0; q < n; q++) {
    const double a = keyed[q].first - 1.0;
    const double b = keyed[q].first + 1.0;
    while (low < out.cells && distinct[low] <= a) low++;
    while (high < out.cells && distinct[high] < b) high++;
    out.atMostMinusOne[keyed[q].second] = low;
    out.belowPlusOne[keyed[q].second] = high;
  }
  return out;
}

}  // namespace

RankingLoss rankingLoss(const double *f, const double *t, const double *event, std::size_t n) {
  // Scores enter only through differences; shifting by f[0] keeps the
  // moment sums small when all scores sit far from zero.
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; i++) {
    if (!std::isfinite(f[i]) || !std::isfinite(t[i]) || !(event[i] == 0.0 || event[i] == 1.0))
      throw std::invalid_argument("Ranking inputs must be finite with binary events.");
    d[i] = f[i] - f[0];
    if (!std::isfinite(d[i])) throw std::invalid_argument("Ranking score range exceeds numerical limits.");
  }

  const ScoreRanks ranks = rankScores(d);
  const std::size_t cells = ranks.cells;

  const TimeOrder byTime = orderByTime(t, n);
  const std::size_t blocks = byTime.blockStart.size() - 1;
  const std::vector<std::size_t> &order = byTime.order;

  long double pairs = 0.0L, lossSum = 0.0L;
  std::vector<double> g(n, 0.0);

  // Events against the subjects with strictly later times: the violating
  // later subjects k have d[k] > d[i] - 1, the ranks above an upper bound.
  {
    MomentFenwick<true> later(cells);
    for (std::size_t b = blocks; b-- > 0;) {
      Rcpp::checkUserInterrupt();
      const Moments total = later.prefix(cells);
      for (std::size_t q = byTime.blockStart[b]; q < byTime.blockStart[b + 1]; q++) {
        const std::size_t i = order[q];
        if (event[i] != 1.0) continue;
        pairs += total.count;
        const Moments below = later.prefix(ranks.atMostMinusOne[i]);
        const long double v = total.count - below.count;
        const long double s1 = total.sum - below.sum;
        const long double s2 = total.sumSq - below.sumSq;
        const long double w = 1.0L - d[i];
        // Clamped because the expanded square can round below zero.
        lossSum += std::max(0.0L, 2.0L * w * s1 + w * w * v + s2);
        g[i] -= (double)(2.0L * (w * v + s1));
      }
      for (std::size_t q = byTime.blockStart[b]; q < byTime.blockStart[b + 1]; q++) {
        const std::size_t i = order[q];
        later.add(ranks.cell[i], d[i]);
      }
    }
  }

  // Each subject as the later member: its violating earlier events i have
  // d[i] < d[k] + 1, the ranks below a lower bound.
  {
    MomentFenwick<false> earlierEvents(cells);
    for (std::size_t b = 0; b < blocks; b++) {
      Rcpp::checkUserInterrupt();
      for (std::size_t q = byTime.blockStart[b]; q < byTime.blockStart[b + 1]; q++) {
        const std::size_t k = order[q];
        const Moments below = earlierEvents.prefix(ranks.belowPlusOne[k]);
        g[k] += (double)(2.0L * (below.count * (d[k] + 1.0L) - below.sum));
      }
      for (std::size_t q = byTime.blockStart[b]; q < byTime.blockStart[b + 1]; q++) {
        const std::size_t i = order[q];
        if (event[i] == 1.0) earlierEvents.add(ranks.cell[i], d[i]);
      }
    }
  }

  if (pairs == 0.0L) throw std::invalid_argument("No strictly time-ordered comparable pairs for ranking.");

  RankingLoss out;
  const double count = (double)pairs;
  for (double &x : g) x /= count;
  out.gradient = std::move(g);
  out.loss = (double)(lossSum / pairs);
  out.pairs = count;
  return out;
}
