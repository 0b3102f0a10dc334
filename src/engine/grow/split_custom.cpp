// The "custom" split rule: the search of the skeleton with a statistic from the
// custom registry (custom_split.h).  A statistic sees the whole membership
// of each candidate, so a candidate costs O(members), not the O(members
// moved) of the built-in rules.
#include <Rinternals.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/core/request.h"
#include "engine/grow/custom_split.h"
#include "engine/grow/split_skeleton.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/options.h"

namespace {

constexpr double kEpsilon = 1e-9;

// Members lacking a value are left out when the run skips missing values
// on this pass; otherwise the tree's (imputed) values serve.
bool lacks(unsigned int caseIndex, unsigned int signatureRow, double value) {
  // A NaN value counts as missing whatever the run's settings.
  if (ISNAN(value)) return true;
  // Without missing-value records, or when the run does not skip missing values, an imputed value
  // counts as present.
  if (BV_RF_mRecordSize == 0 || !runRequest().missingSkip) return false;
  // A record index of 0 means the case has no missing-value record; otherwise a signature entry of
  // 1 at this row marks the value as originally missing.
  const unsigned int r = BV_RF_mRecordMap[caseIndex];
  return r != 0 && BV_RF_mpSign[signatureRow][r] == 1;
}

// Survival and competing risks: the members ordered by time, with the
// node's distinct event times.
class CustomSurvivalTables {
 public:
  explicit CustomSurvivalTables(bool competing) : competing_(competing) {}

  // Keeps only the working members with both time and status, stably sorted by time, and ranks
  // them 1..n. rank_ maps a bag position to its rank, or 0 when the member was left out.
  // eventTime_ gets the distinct event times in ascending order after a dummy entry 0. For
  // example, times 2, 3, 3, 5 with events at 3, 3 and 5 give eventTime_ = {0, 3, 5}.
  void build(unsigned int tree, const Node *node) {
    statistic_ = customSplitStatistic(competing_ ? kCustomCompetingRisk : kCustomSurvival);
    const double *time = BV_RF_time[tree], *status = BV_RF_status[tree];
    const unsigned int *bag = node->bagMembrIndex, *working = node->splitMembrIndex;
    std::vector<unsigned int> &order = order_;
    order.clear();
    for (unsigned int j = 1; j <= node->splitMembrSize; ++j) {
      const unsigned int i = bag[working[j]];
      if (!ISNAN(time[i]) && !ISNAN(status[i])) order.push_back(working[j]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned int a, unsigned int b) { return time[bag[a]] < time[bag[b]]; });
    const unsigned int n = static_cast<unsigned int>(order.size());
    time_.assign(n + 1, 0.0);
    event_.assign(n + 1, 0.0);
    rank_.assign(node->bagMembrSize + 1, 0);
    eventTime_.assign(1, 0.0);
    for (unsigned int k = 1; k <= n; ++k) {
      const unsigned int p = order[k - 1];
      time_[k] = time[bag[p]];
      event_[k] = status[bag[p]];
      rank_[p] = k;
      // The members are sorted by time, so comparing with the last event time kept is enough to
      // drop repeats. A size of 1 means no event time has been kept yet.
      if (event_[k] > 0 && (eventTime_.size() == 1 || time_[k] > eventTime_.back())) eventTime_.push_back(time_[k]);
    }
    // Only the competing-risk statistic gets a type count, read from the entry at index
    // BV_RF_eventTypeSize; survival passes 0.
    types_ = competing_ && BV_RF_eventTypeSize > 0 ? static_cast<unsigned int>(BV_RF_eventType[BV_RF_eventTypeSize]) : 0;
    // Membership 1 marks the left daughter and 2 the right; every member starts on the right.
    membership_.assign(n + 1, 2);
    left_ = 0;
  }
  void resetLeft() {
    std::fill(membership_.begin(), membership_.end(), 2);
    left_ = 0;
  }
  void addLeft(unsigned int position) {
    const unsigned int k = rank_[position];
    // Members left out for a missing time or status have rank 0 and never join either daughter.
    if (k == 0) return;
    membership_[k] = 1;
    ++left_;
  }
  double statistic(unsigned int) const {
    const unsigned int n = static_cast<unsigned int>(time_.size() - 1);
    // n counts only the ranked members. A candidate that puts all of them, or none, on the left
    // has no statistic.
    if (left_ == 0 || left_ == n) return NA_REAL;
    // The pointer slots and count slots that this family does not use are passed as null or zero.
    return statistic_(n, membership_.data(), const_cast<double *>(time_.data()), const_cast<double *>(event_.data()),
                      types_, static_cast<unsigned int>(eventTime_.size() - 1),
                      const_cast<double *>(eventTime_.data()), nullptr, 0.0, 0.0, 0, nullptr, 0);
  }

 private:
  bool competing_;
  CustomSplitStatistic statistic_ = nullptr;
  std::vector<unsigned int> order_, rank_;
  std::vector<double> time_, event_, eventTime_;
  // mutable because statistic() is const but hands out a non-const pointer to this buffer.
  mutable std::vector<char> membership_;
  unsigned int types_ = 0, left_ = 0;
};

struct CustomSurvival : CustomSurvivalTables {
  CustomSurvival() : CustomSurvivalTables(false) {}
};
struct CustomCompetingRisk : CustomSurvivalTables {
  CustomCompetingRisk() : CustomSurvivalTables(true) {}
};

// Multivariate: each scored response (positive weight, varying in the
// node) is scored over the members that have it, through the
// classification slot for a factor and the regression slot otherwise; a
// candidate takes the mean of the values it gets.
class CustomMultivariateTables {
 public:
  static constexpr char kSkipResponseCheck = 1;

  // Picks the responses this node scores, judged over the present members: a response is skipped
  // when its weight is zero, or when its variance over the members that have it is at most
  // kEpsilon. A null weight array leaves every response in. Returns false when no response
  // qualifies.
  bool prepareNode(unsigned int tree, Node *node) {
    scored_.clear();
    for (unsigned int k = 1; k <= BV_RF_ySize; ++k) {
      if (BV_RF_yWeight != nullptr && BV_RF_yWeight[k] == 0.0) continue;
      Response r = collect(tree, node, node->presentMembrIndex, node->presentMembrSize, k);
      if (r.variance > kEpsilon) scored_.push_back(k);
    }
    return !scored_.empty();
  }

  // Rebuilds the tables over the working members, for the responses chosen by the last prepareNode
  // call only.
  void build(unsigned int tree, const Node *node) {
    responses_.clear();
    for (unsigned int k : scored_) {
      Response r = collect(tree, node, node->splitMembrIndex, node->splitMembrSize, k);
      r.rank.assign(node->bagMembrSize + 1, 0);
      // r.rank maps a bag position to its 1-based index within this response, or 0 when the member
      // lacks the response.
      for (unsigned int m = 1; m <= r.n; ++m) r.rank[r.position[m]] = m;
      r.membership.assign(r.n + 1, 2);
      responses_.push_back(std::move(r));
    }
  }
  void resetLeft() {
    for (Response &r : responses_) {
      std::fill(r.membership.begin(), r.membership.end(), 2);
      r.left = 0;
    }
  }
  void addLeft(unsigned int position) {
    for (Response &r : responses_) {
      const unsigned int m = r.rank[position];
      // A member lacking this response is skipped for it alone, so each response keeps its own
      // left count.
      if (m == 0) continue;
      r.membership[m] = 1;
      ++r.left;
    }
  }
  double statistic(unsigned int) const {
    double sum = 0;
    unsigned int count = 0;
    for (const Response &r : responses_) {
      // A response whose members all sit in one daughter adds nothing to the mean.
      if (r.left == 0 || r.left == r.n) continue;
      // A factor response goes to the classification slot with its class count; any other response
      // goes to the regression slot with its mean and variance.
      const double v =
          r.classes > 0
              ? customSplitStatistic(kCustomClassification)(r.n, r.membership.data(), nullptr, nullptr, 0, 0, nullptr,
                                                            const_cast<double *>(r.value.data()), 0.0, 0.0,
                                                            r.classes, nullptr, 0)
              : customSplitStatistic(kCustomRegression)(r.n, r.membership.data(), nullptr, nullptr, 0, 0, nullptr,
                                                        const_cast<double *>(r.value.data()), r.mean, r.variance, 0,
                                                        nullptr, 0);
      if (ISNAN(v)) continue;
      sum += v;
      ++count;
    }
    // Plain mean over the responses that gave a value. For example, values 4 and 6 give 5. If
    // every response was skipped, the result is NA_REAL.
    return count > 0 ? sum / count : NA_REAL;
  }

 private:
  struct Response {
    unsigned int n = 0, classes = 0, left = 0;
    double mean = 0, variance = 0;
    std::vector<unsigned int> position, rank;  // position[1..n]; rank[bag position]
    std::vector<double> value;                 // [1..n], classes 1..C for a factor
    mutable std::vector<char> membership;
  };

  // The members of the list that have response k, their values (classes
  // for a factor), mean and variance (divisor n).
  static Response collect(unsigned int tree, const Node *node, const unsigned int *list, unsigned int size,
                          unsigned int k) {
    Response r;
    const double *y = BV_RF_response[tree][k];
    const unsigned int f = BV_RF_rFactorMap != nullptr ? BV_RF_rFactorMap[k] : 0;
    r.classes = f > 0 ? BV_RF_classLevelSize[f] : 0;
    r.position.assign(1, 0);
    r.value.assign(1, 0.0);
    for (unsigned int j = 1; j <= size; ++j) {
      const unsigned int i = node->bagMembrIndex[list[j]];
      if (lacks(i, k, y[i])) continue;
      r.position.push_back(list[j]);
      // A factor value is mapped through BV_RF_classLevelIndex to its class number.
      r.value.push_back(f > 0 ? BV_RF_classLevelIndex[f][static_cast<unsigned int>(y[i])] : y[i]);
    }
    // The dummy entry at index 0 is not counted.
    r.n = static_cast<unsigned int>(r.value.size() - 1);
    // With no members, the mean and variance stay 0, so prepareNode does not score this response.
    if (r.n == 0) return r;
    r.mean = std::accumulate(r.value.begin() + 1, r.value.end(), 0.0) / r.n;
    double ss = 0;
    for (unsigned int m = 1; m <= r.n; ++m) ss += (r.value[m] - r.mean) * (r.value[m] - r.mean);
    // For example, values 1 and 3 give a mean of 2, a sum of squares of 2 and a variance of 1.
    r.variance = ss / r.n;
    return r;
  }

  std::vector<unsigned int> scored_;
  std::vector<Response> responses_;
};

// Each thread keeps its own tables, so the storage is reused from node to node.
thread_local ThreadScratch<CustomSurvival> survivalScratch;
thread_local ThreadScratch<CustomCompetingRisk> competingScratch;
thread_local ThreadScratch<CustomMultivariateTables> multivariateScratch;

}  // namespace

// Each entry point runs the shared skeleton search with this thread's tables for its family.
char customSurvivalSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *survivalScratch);
}

char customCompetingRiskSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *competingScratch);
}

char customMultivariateSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *multivariateScratch);
}
