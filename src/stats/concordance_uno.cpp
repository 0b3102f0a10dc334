// Weighted (Uno) concordance error: a comparable pair takes the censoring
// weight of the member that failed first, a pair of events tied in time the
// sum of both weights.
#include "stats/concordance.h"
#include "stats/concordance_ranking.h"
#include "stats/interrupt_point.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {
// Credit, in units of the first failure's weight, of a pair whose member
// `first` failed first: 2 concordant, 1 tied risk, 0 discordant.
inline double orderedCredit(double first, double other) {
  // Predictions within the concordance tolerance earn the tie credit first; otherwise the pair is
  // concordant only when the earlier failure's prediction exceeds the other's by more than
  // CONCORDANCE_EPSILON.
  if (concordanceTied(first, other)) return 1.0;
  return first - other > CONCORDANCE_EPSILON ? 2.0 : 0.0;
}

// Both the pairwise and the Fenwick form filter cases with this test: nonzero, non-NaN weight, and
// a time, status and prediction that concordanceDefined accepts.
inline bool takesPart(unsigned int i, const double *time, const double *status, const double *predicted,
                      const double *w) {
  return w[i] != 0 && !std::isnan(w[i]) && concordanceDefined(time[i], status[i], predicted[i]);
}

inline double errorRate(double credits, double weights) {
  // Each usable pair adds twice its weight to weights and 0 to 2 times it to credits, so credits /
  // weights is the concordance. Example: one concordant pair of weight 0.5 gives weights 1,
  // credits 1 and error 0. With no usable pair the result is NA_REAL.
  return weights > 0 ? 1.0 - credits / weights : NA_REAL;
}
}  // namespace

// Quadratic form over the 1-based cases 1 .. n, visiting each unordered pair once.
double getConcordanceIndexUno(unsigned int n, const double *time, const double *status, const double *predicted,
                              const double *maskedWeight) {
  if (n <= 1) return NA_REAL;
  const double *w = maskedWeight;
  double credits = 0.0, weights = 0.0;
  for (unsigned int i = 1; i < n; i++) {
    // Polls for a user interrupt every 256 outer rows, so at most about 256 n pair checks run
    // between polls.
    if (i % 256 == 0) statisticsInterruptPoint();
    if (!takesPart(i, time, status, predicted, w)) continue;
    for (unsigned int j = i + 1; j <= n; j++) {
      if (!takesPart(j, time, status, predicted, w)) continue;
      if (!concordanceTied(time[i], time[j])) {
        // For untied times, e is the earlier case and l the later one. The pair counts only when e
        // had an event with positive weight; an earlier censored case adds nothing.
        const unsigned int e = time[i] < time[j] ? i : j;
        const unsigned int l = e == i ? j : i;
        if (status[e] > 0 && w[e] > 0) {
          weights += 2.0 * w[e];
          credits += w[e] * orderedCredit(predicted[e], predicted[l]);
        }
      } else {
        // Two events tied in time weigh w_i + w_j together. They earn all of it when their
        // predictions tie and half of it otherwise, the same rule that TiedEventPairs applies.
        if (status[i] > 0 && status[j] > 0) {
          const double pairWeight = w[i] + w[j];
          weights += pairWeight;
          const bool same = predicted[i] == predicted[j] ||
                            std::fabs(predicted[i] - predicted[j]) < CONCORDANCE_EPSILON;
          credits += same ? pairWeight : 0.5 * pairWeight;
        } else if (status[i] > 0 && status[j] == 0) {
          weights += 2.0 * w[i];
          credits += w[i] * orderedCredit(predicted[i], predicted[j]);
        } else if (status[j] > 0 && status[i] == 0) {
          weights += 2.0 * w[j];
          credits += w[j] * orderedCredit(predicted[j], predicted[i]);
        }
      }
    }
  }
  return errorRate(credits, weights);
}

double getConcordanceIndexUnoFenwick(unsigned int n, const double *time, const double *status,
                                     const double *predicted, const double *maskedWeight) {
  // Participating cases are packed into 0-based vectors. kind keeps only the sign of the status: 0
  // censored, 1 event, -1 negative, and the walk ignores negative cases.
  std::vector<double> recordTime, recordPredicted, recordWeight;
  std::vector<signed char> kind;
  recordTime.reserve(n);
  recordPredicted.reserve(n);
  recordWeight.reserve(n);
  kind.reserve(n);
  for (unsigned int i = 1; i <= n; i++) {
    if (!takesPart(i, time, status, predicted, maskedWeight)) continue;
    recordTime.push_back(time[i]);
    recordPredicted.push_back(predicted[i]);
    recordWeight.push_back(maskedWeight[i]);
    kind.push_back(status[i] == 0 ? 0 : (status[i] > 0 ? 1 : -1));
  }
  const size_t m = recordTime.size();
  if (m <= 1) return NA_REAL;

  const TimeRankOrder walk = timeRankOrder(recordTime, recordPredicted, CONCORDANCE_EPSILON);
  const std::vector<uint32_t> &rank = walk.rank, &order = walk.order;

  RankTree<uint32_t> tree(walk.ranks);
  TiedEventPairs tied(walk.ranks);
  std::vector<uint32_t> events;
  uint64_t inTree = 0;
  double credits = 0.0, weights = 0.0;
  // Groups run from the latest time down. While a group is scored, the tree holds every case of
  // later groups plus the censored cases of this group, so a censored case tied with an event is
  // counted against it.
  forEachGroupDownward(walk.sortedTime, CONCORDANCE_EPSILON, [&](size_t lo, size_t hi) {
    events.clear();
    for (size_t p = lo; p < hi; p++) {
      const uint32_t r = order[p];
      if (kind[r] == 0) {
        tree.add(rank[r], 1);
        inTree++;
      } else if (kind[r] > 0) {
        events.push_back(r);
      }
    }
    const size_t v = events.size();
    if (v == 0) return;
    tied.add(events, rank, recordWeight, credits, weights);
    if (inTree > 0) {
      for (uint32_t e : events) {
        const double w = recordWeight[e];
        // Events with non-positive weight earn and cost nothing here, but they still enter the
        // tree below.
        if (w <= 0) continue;
        const uint32_t r = rank[e];
        uint32_t below, upto;
        tree.prefixPair(r, below, upto);
        // For an event of rank r, below counts tree cases with a smaller rank, which are
        // concordant at 2 w each, and upto - below counts those sharing its rank at w each. Every
        // tree case costs 2 w. Example: inTree 3, below 1, upto 2, w 0.5 gives credits += 1.5 and
        // weights += 3.
        credits += w * (double)(upto - below) + 2.0 * w * (double)below;
        weights += 2.0 * w * (double)inTree;
      }
    }
    // Events join the tree only after their own group is scored, so groups at smaller times
    // compare against them but events of the same group do not.
    for (uint32_t e : events) tree.add(rank[e], 1);
    inTree += v;
  });
  return errorRate(credits, weights);
}
