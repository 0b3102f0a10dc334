// Harrell's concordance error, by all pairs and by a Fenwick tree over the
// ranks of the predicted values.  Pair weights and credits are kept in
// integers (a comparable pair weighs 2 and earns 2, 1 or 0) so that both
// forms give the same value exactly when their tie decisions agree.
#include "stats/concordance.h"
#include "stats/concordance_ranking.h"
#include "stats/interrupt_point.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {
// Credit of a pair whose member `first` failed first and is compared with
// `other`: the first failure should carry the larger risk.
inline unsigned int orderedCredit(double first, double other) {
  if (concordanceTied(first, other)) return 1;
  return first - other > CONCORDANCE_EPSILON ? 2 : 0;
}

inline bool takesPart(unsigned int i, const double *time, const double *status, const double *predicted,
                      const double *denom) {
  return denom[i] != 0 && !std::isnan(denom[i]) && concordanceDefined(time[i], status[i], predicted[i]);
}

inline double errorRate(uint64_t credits, uint64_t weights) {
  return weights == 0 ? NA_REAL : 1.0 - (double)credits / (double)weights;
}
}  // namespace

double getConcordanceIndexOriginal(unsigned int n, const double *time, const double *status,
                                   const double *predicted, const double *denom) {
  if (n <= 1) return NA_REAL;
  uint64_t credits = 0, weights = 0;
  for (unsigned int i = 1; i < n; i++) {
    if (i % 256 == 0) statisticsInterruptPoint();
    if (!takesPart(i, time, status, predicted, denom)) continue;
    for (unsigned int j = i + 1; j <= n; j++) {
      if (!takesPart(j, time, status, predicted, denom)) continue;
      if (!concordanceTied(time[i], time[j])) {
        const unsigned int e = time[i] < time[j] ? i : j;
        const unsigned int l = e == i ? j : i;
        if (status[e] > 0) {
          weights += 2;
          credits += orderedCredit(predicted[e], predicted[l]);
        }
      } else {
        if (status[i] > 0 && status[j] > 0) {
          weights += 2;
          const bool same = predicted[i] == predicted[j] ||
                            std::fabs(predicted[i] - predicted[j]) < CONCORDANCE_EPSILON;
          credits += same ? 2 : 1;
        } else if (status[i] > 0 && status[j] == 0) {
          weights += 2;
          credits += orderedCredit(predicted[i], predicted[j]);
        } else if (status[j] > 0 && status[i] == 0) {
          weights += 2;
          credits += orderedCredit(predicted[j], predicted[i]);
        }
      }
    }
  }
  return errorRate(credits, weights);
}

double getConcordanceIndexFenwick(unsigned int n, const double *time, const double *status,
                                  const double *predicted, const double *denom) {
  // 0 censored, 1 event, -1 neither inserted nor scored.
  std::vector<double> recordTime, recordPredicted;
  std::vector<signed char> kind;
  recordTime.reserve(n);
  recordPredicted.reserve(n);
  kind.reserve(n);
  for (unsigned int i = 1; i <= n; i++) {
    if (!takesPart(i, time, status, predicted, denom)) continue;
    recordTime.push_back(time[i]);
    recordPredicted.push_back(predicted[i]);
    kind.push_back(status[i] == 0 ? 0 : (status[i] > 0 ? 1 : -1));
  }
  const size_t m = recordTime.size();
  if (m <= 1) return NA_REAL;

  const TimeRankOrder walk = timeRankOrder(recordTime, recordPredicted, CONCORDANCE_EPSILON);
  const std::vector<uint32_t> &rank = walk.rank, &order = walk.order;
  const std::vector<double> &sortedTime = walk.sortedTime;
  const uint32_t ranks = walk.ranks;

  RankTree<uint32_t> tree(ranks);
  std::vector<uint32_t> sameRank(ranks + 1, 0);
  std::vector<uint32_t> eventRanks;
  uint64_t inTree = 0, credits = 0, weights = 0;
  // The tree holds every record with a later time, plus the censored
  // records of the current group, when the group's events are scored.
  forEachGroupDownward(sortedTime, CONCORDANCE_EPSILON, [&](size_t lo, size_t hi) {
    eventRanks.clear();
    for (size_t p = lo; p < hi; p++) {
      const uint32_t r = order[p];
      if (kind[r] == 0) {
        tree.add(rank[r], 1);
        inTree++;
      } else if (kind[r] > 0) {
        eventRanks.push_back(rank[r]);
      }
    }
    const uint64_t v = eventRanks.size();
    if (v == 0) return;
    if (v >= 2) {
      // Each pair of events tied in time weighs 2 and earns 1, or 2 when
      // the two share a rank.
      weights += v * (v - 1);
      credits += v * (v - 1) / 2;
      for (uint32_t r : eventRanks) credits += sameRank[r]++;
      for (uint32_t r : eventRanks) sameRank[r] = 0;
    }
    if (inTree > 0) {
      for (uint32_t r : eventRanks) {
        uint32_t below, upto;
        tree.prefixPair(r, below, upto);
        credits += 2 * (uint64_t)below + (upto - below);
        weights += 2 * inTree;
      }
    }
    for (uint32_t r : eventRanks) tree.add(r, 1);
    inTree += v;
  });
  return errorRate(credits, weights);
}
