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

// Everything the sweeps read about one subject, stored in time order so that
// both sweeps walk memory sequentially; only the Fenwick cells are random.
struct TimedSubject {
  double d;                    // f - f[0]
  std::size_t cell;            // 1-based rank of d among the distinct values
  std::size_t atMostMinusOne;  // distinct values <= d - 1
  std::size_t belowPlusOne;    // distinct values < d + 1
  bool event;
};

struct Sweep {
  std::vector<std::size_t> subject;     // subject at each time position; ties by index
  std::vector<std::size_t> blockStart;  // start of each run of equal times, then n
  std::vector<TimedSubject> timed;
  std::size_t cells = 0;
};

Sweep prepareSweep(const std::vector<double> &d, const double *t, const double *event) {
  const std::size_t n = d.size();
  Sweep out;
  out.subject.resize(n);
  std::vector<std::size_t> position(n);
  {
    // Sorting (time, index) pairs keeps ties in index order, as a stable
    // sort would, while reading the keys contiguously.
    std::vector<std::pair<double, std::size_t>> keyed(n);
    for (std::size_t i = 0; i < n; i++) keyed[i] = {t[i], i};
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t q = 0; q < n; q++) {
      out.subject[q] = keyed[q].second;
      position[keyed[q].second] = q;
      if (q == 0 || keyed[q].first != keyed[q - 1].first) out.blockStart.push_back(q);
    }
    out.blockStart.push_back(n);
  }

  out.timed.resize(n);
  std::vector<std::pair<double, std::size_t>> byScore(n);
  for (std::size_t i = 0; i < n; i++) byScore[i] = {d[i], position[i]};
  std::sort(byScore.begin(), byScore.end());
  std::vector<double> distinct;
  for (std::size_t q = 0; q < n; q++) {
    if (q == 0 || byScore[q].first != byScore[q - 1].first) distinct.push_back(byScore[q].first);
    TimedSubject &x = out.timed[byScore[q].second];
    x.d = byScore[q].first;
    x.cell = distinct.size();
  }
  out.cells = distinct.size();
  // d - 1 and d + 1 (rounded to double) rise with d, so one walk in score
  // order finds every bound with a moving pointer.
  std::size_t low = 0, high = 0;
  for (std::size_t q = 0; q < n; q++) {
    const double a = byScore[q].first - 1.0;
    const double b = byScore[q].first + 1.0;
    while (low < out.cells && distinct[low] <= a) low++;
    while (high < out.cells && distinct[high] < b) high++;
    TimedSubject &x = out.timed[byScore[q].second];
    x.atMostMinusOne = low;
    x.belowPlusOne = high;
  }
  for (std::size_t q = 0; q < n; q++) out.timed[q].event = event[out.subject[q]] == 1.0;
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

  const Sweep sweep = prepareSweep(d, t, event);
  const std::vector<TimedSubject> &s = sweep.timed;
  const std::vector<std::size_t> &start = sweep.blockStart;
  const std::size_t blocks = start.size() - 1;

  long double pairs = 0.0L, lossSum = 0.0L;
  std::vector<double> g(n, 0.0);  // in time order until the end

  // Events against the subjects with strictly later times: the violating
  // later subjects k have d[k] > d[i] - 1, the ranks above atMostMinusOne.
  {
    MomentFenwick<true> later(sweep.cells);
    for (std::size_t b = blocks; b-- > 0;) {
      Rcpp::checkUserInterrupt();
      const Moments total = later.prefix(sweep.cells);
      for (std::size_t q = start[b]; q < start[b + 1]; q++) {
        const TimedSubject &x = s[q];
        if (!x.event) continue;
        pairs += total.count;
        const Moments below = later.prefix(x.atMostMinusOne);
        const long double v = total.count - below.count;
        const long double s1 = total.sum - below.sum;
        const long double s2 = total.sumSq - below.sumSq;
        const long double w = 1.0L - x.d;
        // Clamped because the expanded square can round below zero.
        lossSum += std::max(0.0L, 2.0L * w * s1 + w * w * v + s2);
        g[q] -= (double)(2.0L * (w * v + s1));
      }
      for (std::size_t q = start[b]; q < start[b + 1]; q++) later.add(s[q].cell, s[q].d);
    }
  }

  // Each subject as the later member: its violating earlier events i have
  // d[i] < d[k] + 1, the ranks up to belowPlusOne.
  {
    MomentFenwick<false> earlierEvents(sweep.cells);
    for (std::size_t b = 0; b < blocks; b++) {
      Rcpp::checkUserInterrupt();
      for (std::size_t q = start[b]; q < start[b + 1]; q++) {
        const TimedSubject &x = s[q];
        const Moments below = earlierEvents.prefix(x.belowPlusOne);
        g[q] += (double)(2.0L * (below.count * (x.d + 1.0L) - below.sum));
      }
      for (std::size_t q = start[b]; q < start[b + 1]; q++)
        if (s[q].event) earlierEvents.add(s[q].cell, s[q].d);
    }
  }

  if (pairs == 0.0L) throw std::invalid_argument("No strictly time-ordered comparable pairs for ranking.");

  RankingLoss out;
  const double count = (double)pairs;
  out.gradient.resize(n);
  for (std::size_t q = 0; q < n; q++) out.gradient[sweep.subject[q]] = g[q] / count;
  out.loss = (double)(lossSum / pairs);
  out.pairs = count;
  return out;
}
