// Inverse-probability-of-censoring-weighted concordance error of one event
// type in a competing-risk analysis.  Two kinds of pairs count: an event of
// the type against a later observation (or a censored one at a tied time),
// weighted by the event's weight; and an event of the type against an
// earlier or tied competing event, weighted by the product of the square
// roots of both weights.
#include "stats/concordance.h"
#include "stats/concordance_ranking.h"

#include <cmath>
#include <cstdint>
#include <vector>

double getCRConcordanceIndexIPCW_Fenwick(unsigned int n, const double *time, const double *status,
                                         const double *predicted, const double *denom, const double *weight,
                                         unsigned int eventType) {
  if (n == 0) return NA_REAL;
  // Event codes stay doubles: truncation of an arbitrary double to an
  // integer type is undefined outside its range.
  std::vector<double> recordTime, recordPredicted, code, recordWeight, root;
  for (auto *v : {&recordTime, &recordPredicted, &code, &recordWeight, &root}) v->reserve(n);
  for (unsigned int i = 1; i <= n; i++) {
    if (denom[i] == 0 || weight[i] == 0 || std::isnan(denom[i]) || std::isnan(weight[i])) continue;
    if (!concordanceDefined(time[i], status[i], predicted[i])) continue;
    recordTime.push_back(time[i]);
    recordPredicted.push_back(predicted[i]);
    code.push_back(std::trunc(status[i]));
    recordWeight.push_back(weight[i]);
    root.push_back(std::sqrt(weight[i]));
  }
  const size_t m = recordTime.size();
  if (m <= 1) return NA_REAL;
  const double k = (double)eventType;

  const TimeRankOrder walk = timeRankOrder(recordTime, recordPredicted, CONCORDANCE_EPSILON);
  const std::vector<uint32_t> &rank = walk.rank, &order = walk.order;
  const std::vector<double> &sortedTime = walk.sortedTime;
  const uint32_t ranks = walk.ranks;

  double credits = 0.0, weights = 0.0;
  std::vector<uint32_t> events;

  // Events of type k against later observations and tied censored ones.
  {
    RankTree<uint32_t> tree(ranks);
    TiedEventPairs tied(ranks);
    uint64_t inTree = 0;
    forEachGroupDownward(sortedTime, CONCORDANCE_EPSILON, [&](size_t lo, size_t hi) {
      events.clear();
      for (size_t p = lo; p < hi; p++) {
        const uint32_t r = order[p];
        if (code[r] == 0) {
          tree.add(rank[r], 1);
          inTree++;
        } else if (code[r] == k) {
          events.push_back(r);
        }
      }
      tied.add(events, rank, recordWeight, credits, weights);
      if (inTree > 0) {
        for (uint32_t e : events) {
          const double w = recordWeight[e];
          const uint32_t r = rank[e];
          uint32_t below, upto;
          tree.prefixPair(r, below, upto);
          credits += w * (double)(upto - below) + 2.0 * w * (double)below;
          weights += 2.0 * w * (double)inTree;
        }
      }
      for (size_t p = lo; p < hi; p++) {
        const uint32_t r = order[p];
        if (code[r] != 0) {
          tree.add(rank[r], 1);
          inTree++;
        }
      }
    });
  }

  // Events of type k against earlier or tied competing events.
  {
    RankTree<double> tree(ranks);
    double competing = 0.0;
    forEachGroupUpward(sortedTime, CONCORDANCE_EPSILON, [&](size_t lo, size_t hi) {
      for (size_t p = lo; p < hi; p++) {
        const uint32_t r = order[p];
        if (code[r] != 0 && code[r] != k && root[r] > 0) {
          tree.add(rank[r], root[r]);
          competing += root[r];
        }
      }
      if (competing <= 0) return;
      for (size_t p = lo; p < hi; p++) {
        const uint32_t r = order[p];
        if (code[r] != k) continue;
        const double s = root[r];
        double below, upto;
        tree.prefixPair(rank[r], below, upto);
        credits += s * (upto - below) + 2.0 * s * below;
        weights += 2.0 * s * competing;
      }
    });
  }
  return weights > 0 ? 1.0 - credits / weights : NA_REAL;
}
