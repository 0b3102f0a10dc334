// Survival split rules 2 (log-rank score), 3 and 27 (competing risks) and
// 20 (Brier-score gradient): on random small nodes the chosen split's
// statistic is the largest of a plain computation over every candidate.
#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "grow_fixture.h"
#include "harness.h"
#include "split_oracle.h"

namespace {

// A node's members (cases, with multiplicity), their times and statuses
// seen through the fixture, and the left flags of one candidate.
using Scorer = std::function<double(const std::vector<unsigned int> &members, const std::vector<char> &left)>;

// Largest plain statistic over every numeric and factor candidate.
double plainBest(const GrowFixture &f, const std::vector<unsigned int> &members, const Scorer &score) {
  // The candidate's first argument is ignored; every candidate is scored on the full member list
  // with its left flags.
  return largestOverCandidates(f, members,
                               [&](unsigned int, const std::vector<char> &left) { return score(members, left); });
}

// The chosen split statistic for the node comes from the engine. Its split rule object is freed
// and the global is cleared, so the next run builds a fresh one.
double runRule(GrowFixture &f, const std::vector<unsigned int> &members) {
  f.useRule(BV_RF_splitRule);
  stackFactorInSitu(1);
  Node *root = f.makeRoot(1);
  // The index runs over 1..n; slot 0 is not used.
  root->bagMembrIndex = uivector(1, static_cast<unsigned int>(members.size()));
  root->bagMembrAlloc = root->bagMembrSize = static_cast<unsigned int>(members.size());
  for (size_t i = 0; i < members.size(); ++i) root->bagMembrIndex[i + 1] = members[i];
  SplitInfoMax *max = makeSplitInfoMax(0);
  // bestStat can be NaN; the callers skip those rounds.
  getBestSplit(1, root, BV_RF_splitRule, max, 0);
  double stat = max->bestStat;
  freeSplitInfoMax(max);
  freeSplitRuleObj(BV_RF_splitRuleObj);
  BV_RF_splitRuleObj = nullptr;
  return stat;
}

// Random node: a numeric covariate with ties, a continuous one, a factor;
// tied times; events of causes 1..causes or censoring; bootstrap repeats.
struct RandomNode {
  std::vector<std::vector<double>> x;
  std::vector<unsigned int> time;
  std::vector<double> status;
  std::vector<unsigned int> members;
};

// n ranges over 7..30. In even rounds times fall in 1..5, which gives heavy ties, and in odd
// rounds in 1..n. About 30% of cases are censored.
RandomNode randomNode(std::mt19937 &gen, unsigned int causes, unsigned int round) {
  auto pick = [&](unsigned int k) { return static_cast<unsigned int>(gen() % k) + 1; };
  RandomNode r;
  unsigned int n = 6 + pick(24);
  r.x.assign(3, {});
  for (unsigned int i = 0; i < n; ++i) {
    r.x[0].push_back(pick(5));
    r.x[1].push_back((gen() % 1000) / 10.0);
    r.x[2].push_back(pick(4));
    r.time.push_back(pick(round % 2 ? n : 5));
    r.status.push_back(gen() % 10 < 3 ? 0 : pick(causes));
  }
  // These assignments force at least one cause-1 event, and a cause-2 event when two or more
  // causes are in play.
  r.status[0] = 1;
  if (causes > 1) r.status[1] = 2;
  // Members are 1-based case numbers, each case once plus n/3 repeat draws.
  for (unsigned int i = 1; i <= n; ++i) r.members.push_back(i);
  for (unsigned int k = 0; k < n / 3; ++k) r.members.push_back(pick(n));
  return r;
}

// Competing-risk run state on top of the fixture.
struct CompetingSetup {
  std::vector<double> weight;
  std::vector<unsigned int> typeIndex;
  // Members are initialised before the constructor body runs, so the saved values are the globals
  // as they were beforehand. Only the weights are restored in the destructor.
  unsigned int savedSize = BV_RF_crWeightSize;
  double *savedWeight = BV_RF_crWeight;
  CompetingSetup(GrowFixture &f, std::vector<double> w) : weight(std::move(w)) {
    unsigned int J = static_cast<unsigned int>(weight.size());
    // The leading 0 makes the weights 1-based; typeIndex maps each type j to itself.
    weight.insert(weight.begin(), 0.0);
    typeIndex.resize(J + 1);
    for (unsigned int j = 0; j <= J; ++j) typeIndex[j] = j;
    BV_RF_eventTypeSize = J;
    BV_RF_eventTypeIndex = typeIndex.data();
    BV_RF_crWeightSize = J;
    BV_RF_crWeight = weight.data();
    (void)f;
  }
  ~CompetingSetup() {
    BV_RF_crWeightSize = savedSize;
    BV_RF_crWeight = savedWeight;
  }
};

// Competing-risk log-rank straight from the definitions, cause by cause.
double plainCompeting(const std::vector<unsigned int> &members, const std::vector<char> &left,
                      const std::vector<unsigned int> &time, const std::vector<double> &status,
                      const std::vector<double> &w, bool subdistribution) {
  // These are the distinct event times of any cause, sorted; censored times form no term.
  std::vector<unsigned int> times;
  for (unsigned int m : members)
    if (status[m] > 0) times.push_back(time[m]);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  double U = 0, V = 0;
  // A cause with weight zero or less adds neither score nor variance.
  for (unsigned int j = 1; j < w.size(); ++j) {
    if (w[j] <= 0) continue;
    double u = 0, v = 0;
    for (unsigned int t : times) {
      double r = 0, R = 0, RL = 0, d = 0, dl = 0;
      for (size_t i = 0; i < members.size(); ++i) {
        unsigned int m = members[i];
        bool atRisk = time[m] >= t;
        if (atRisk) r += 1;
        // Under rule 3 a member that failed earlier from another cause
        // stays at risk for cause j.
        bool kept = subdistribution && status[m] > 0 && status[m] != j && time[m] < t;
        if (atRisk || kept) {
          R += 1;
          if (left[i]) RL += 1;
        }
        if (time[m] == t && status[m] == j) {
          d += 1;
          if (left[i]) dl += 1;
        }
      }
      // The term is the observed left deaths of cause j minus those expected from the left share
      // of the risk set.
      u += dl - RL * d / R;
      // The guard uses the plain risk set r, but r > 1 implies R > 1, so R - 1 is never zero.
      if (r > 1) v += d * (RL / R) * (1 - RL / R) * (R - d) / (R - 1);
    }
    // Cause scores add with their weights, and variances with squared weights.
    U += w[j] * u;
    V += w[j] * w[j] * v;
  }
  // When there is no score and no variance the statistic is 0, not 0/0.
  if (std::sqrt(V) <= 1e-9 && std::fabs(U) <= 1e-9) return 0;
  return std::fabs(U) / std::sqrt(V);
}

}  // namespace

NATIVE_TEST(grow_logrank_score_matches_plain_scores) {
  // Scores a_l = delta_l - Nelson-Aalen(T_l) of the node, computed plainly
  // per node, standardised as a two-sample linear rank statistic.
  std::mt19937 gen(77);
  unsigned int compared = 0;
  for (unsigned int round = 0; round < 30; ++round) {
    RandomNode r = randomNode(gen, 1, round);
    GrowFixture f(r.x, "RRC", r.time, r.status);
    BV_RF_splitRule = 2;
    // The node's own Nelson-Aalen is recomputed for each candidate's member list; time and status
    // are read 0-based through m - 1.
    Scorer score = [&](const std::vector<unsigned int> &members, const std::vector<char> &left) {
      size_t n = members.size();
      std::vector<double> a(n);
      for (size_t i = 0; i < n; ++i) {
        double hazard = 0;
        std::vector<unsigned int> seen;
        for (unsigned int m : members) {
          unsigned int t = r.time[m - 1];
          // Each distinct time at or before member i's time is counted once, through the seen
          // list.
          if (t > r.time[members[i] - 1] || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
          seen.push_back(t);
          double d = 0, atRisk = 0;
          for (unsigned int k : members) {
            if (r.time[k - 1] >= t) atRisk += 1;
            if (r.time[k - 1] == t && r.status[k - 1] > 0) d += 1;
          }
          hazard += d / atRisk;
        }
        a[i] = (r.status[members[i] - 1] > 0 ? 1 : 0) - hazard;
      }
      double sum = 0, sq = 0, sl = 0, nl = 0;
      for (size_t i = 0; i < n; ++i) {
        sum += a[i];
        sq += a[i] * a[i];
        if (left[i]) {
          sl += a[i];
          nl += 1;
        }
      }
      double mean = sum / n, var = (sq - sum * sum / n) / (n - 1);
      // v = nl(n - nl)/n times the sample variance of the scores. For example, n = 10, nl = 4 and
      // var = 1 give 2.4.
      double v = (1 - nl / n) * nl * var;
      double u = sl - nl * mean;
      // Zero variance gives 0 when there is no score and NA otherwise.
      if (std::sqrt(v) <= 1e-9) return std::fabs(u) <= 1e-9 ? 0.0 : NA_REAL;
      return std::fabs(u) / std::sqrt(v);
    };
    double expected = plainBest(f, r.members, score);
    double got = runRule(f, r.members);
    // Rounds the engine reports as NaN are skipped, but at least 20 of the 30 must be compared.
    if (ISNAN(got)) continue;
    CHECK_NEAR(got, expected, 1e-9 * std::max(1.0, expected));
    ++compared;
  }
  CHECK(compared >= 20);
}

NATIVE_TEST(grow_competing_logrank_matches_plain_computation) {
  struct Setting {
    unsigned int rule;
    std::vector<double> weight;
  } settings[] = {{27, {1, 1}}, {3, {1, 1}}, {27, {2, 0.5, 1}}, {3, {0.5, 0, 2}}, {3, {1, 0}}};
  std::mt19937 gen(4242);
  for (const Setting &s : settings) {
    unsigned int compared = 0;
    for (unsigned int round = 0; round < 25; ++round) {
      RandomNode r = randomNode(gen, static_cast<unsigned int>(s.weight.size()), round);
      GrowFixture f(r.x, "RRC", r.time, r.status);
      CompetingSetup cr(f, s.weight);
      BV_RF_splitRule = s.rule;
      // The plain computation reads time and status by case number, so these copies are 1-based.
      std::vector<unsigned int> time(r.time.size() + 1);
      std::vector<double> status(r.status.size() + 1);
      for (size_t i = 0; i < r.time.size(); ++i) {
        time[i + 1] = r.time[i];
        status[i + 1] = r.status[i];
      }
      Scorer score = [&](const std::vector<unsigned int> &members, const std::vector<char> &left) {
        return plainCompeting(members, left, time, status, cr.weight, s.rule == 3);
      };
      double expected = plainBest(f, r.members, score);
      double got = runRule(f, r.members);
      if (ISNAN(got)) continue;
      CHECK_NEAR(got, expected, 1e-9 * std::max(1.0, expected));
      ++compared;
    }
    CHECK(compared >= 18);
  }
}

NATIVE_TEST(grow_competing_logrank_reduces_to_logrank) {
  // Rule 27 with weight only on cause 1 is the log-rank test of cause 1
  // with the other causes censored; rule 3 is the same when no other cause
  // occurs, but its cause-1 risk sets grow by earlier cause-2 events.
  std::vector<std::vector<double>> x = {{1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<unsigned int> time = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<double> causes = {2, 1, 2, 1, 0, 1, 2, 1};
  // This is the same data with cause 2 recoded as censoring.
  std::vector<double> censoredOthers = {0, 1, 0, 1, 0, 1, 0, 1};
  std::vector<unsigned int> members = {1, 2, 3, 4, 5, 6, 7, 8};
  double logRank;
  {
    GrowFixture f(x, "R", time, censoredOthers);
    BV_RF_splitRule = 1;
    logRank = runRule(f, members);
  }
  for (unsigned int rule : {27u, 3u}) {
    // Rule 3 gets no cause-2 events here, so its risk sets match the plain log-rank.
    GrowFixture f(x, "R", time, rule == 27 ? causes : censoredOthers);
    CompetingSetup cr(f, {1, 0});
    BV_RF_splitRule = rule;
    CHECK_NEAR(runRule(f, members), logRank, 1e-12);
  }
  GrowFixture f(x, "R", time, causes);
  CompetingSetup cr(f, {1, 0});
  BV_RF_splitRule = 3;
  // On the data with both causes, rule 3 keeps earlier cause-2 failures at risk, and its value
  // moves by more than 1e-3.
  CHECK(std::fabs(runRule(f, members) - logRank) > 1e-3);
}

namespace {

// Brier-score gradient statistic straight from its definition.
double plainBrier(const std::vector<unsigned int> &members, const std::vector<char> &left,
                  const std::vector<unsigned int> &time, const std::vector<double> &status,
                  const std::vector<double> &probabilities) {
  std::vector<unsigned int> events, censorings;
  for (unsigned int m : members) (status[m] > 0 ? events : censorings).push_back(time[m]);
  for (auto *v : {&events, &censorings}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  // With no event time or no quantile point the result is NA, matching the engine's NaN below.
  if (events.empty() || probabilities.empty()) return NA_REAL;
  // With atRiskOnly set, the count is members with time at or after t; otherwise it is members at
  // exactly t whose event flag matches.
  auto count = [&](unsigned int t, bool event, bool atRiskOnly) {
    double c = 0;
    for (unsigned int m : members)
      c += atRiskOnly ? (time[m] >= t) : (time[m] == t && (status[m] > 0) == event);
    return c;
  };
  std::vector<double> S;
  double s = 1;
  // This gives the Kaplan-Meier survival of the node just after each distinct event time.
  for (unsigned int t : events) S.push_back(s *= 1 - count(t, true, false) / count(t, true, true));
  // The censoring survival uses only censoring times strictly before t.
  auto censorBefore = [&](unsigned int t) {
    double g = 1;
    for (unsigned int c : censorings)
      if (c < t) g *= 1 - count(c, false, false) / count(c, false, true);
    return g;
  };
  size_t n = members.size();
  double nl = 0;
  for (char l : left) nl += l;
  double nr = n - nl, sumL = 0, sumR = 0;
  // i is not reset between quantile points, so a point smaller than an earlier one reuses the
  // earlier time; the unsorted list below tests this.
  size_t i = 1;
  for (double tau : probabilities) {
    while (i <= events.size() && S[i - 1] > 1 - tau) ++i;
    size_t k = i - 1;
    // k is 0 when survival at the first event time is already at or below 1 - tau; such a point
    // adds nothing.
    if (k == 0) continue;
    unsigned int t = events[k - 1];
    // When k is 1 the earlier event is the first event time itself.
    double gNow = censorBefore(t), gPrev = censorBefore(events[k >= 2 ? k - 2 : 0]);
    std::vector<double> w(n), y(n);
    double all = 0, alive = 0;
    for (size_t l = 0; l < n; ++l) {
      unsigned int T = time[members[l]];
      y[l] = T > t;
      // A member alive past t has weight 1/gNow and an earlier event 1/gPrev; a member censored at
      // or before t has weight 0.
      w[l] = T > t ? 1 / gNow : (status[members[l]] > 0 ? 1 / gPrev : 0);
      all += w[l];
      alive += y[l] * w[l];
    }
    double F = alive / all, gl = 0, gr = 0;
    // Each member's gradient -2w(y - F) goes to its side of the split.
    for (size_t l = 0; l < n; ++l) (left[l] ? gl : gr) += -2 * w[l] * (y[l] - F);
    sumL += (gl / nl) * (gl / nl);
    sumR += (gr / nr) * (gr / nr);
  }
  // The squared mean gradients of the two sides are weighted by their shares of the node.
  return (nl / n) * sumL + (nr / n) * sumR;
}

struct QuantileSetup {
  std::vector<double> values;
  unsigned int savedSize = BV_RF_quantileSize;
  double *savedValues = BV_RF_quantile;
  explicit QuantileSetup(std::vector<double> q) : values(std::move(q)) {
    // The size is taken before the leading 0 is added, so it counts only the given points.
    BV_RF_quantileSize = static_cast<unsigned int>(values.size());
    values.insert(values.begin(), 0.0);
    BV_RF_quantile = values.data();
  }
  ~QuantileSetup() {
    BV_RF_quantileSize = savedSize;
    BV_RF_quantile = savedValues;
  }
};

}  // namespace

NATIVE_TEST(grow_brier_gradient_matches_plain_computation) {
  std::mt19937 gen(2718);
  unsigned int compared = 0;
  for (unsigned int round = 0; round < 30; ++round) {
    RandomNode r = randomNode(gen, 1, round);
    GrowFixture f(r.x, "RRC", r.time, r.status);
    // Every third round uses an unsorted list with a repeated point.
    std::vector<double> probabilities = round % 3 ? std::vector<double>{0.2, 0.5, 0.8}
                                                  : std::vector<double>{0.5, 0.1, 0.5, 0.9};
    QuantileSetup q(probabilities);
    BV_RF_splitRule = 20;
    std::vector<unsigned int> time(r.time.size() + 1);
    std::vector<double> status(r.status.size() + 1);
    for (size_t i = 0; i < r.time.size(); ++i) {
      time[i + 1] = r.time[i];
      status[i + 1] = r.status[i];
    }
    Scorer score = [&](const std::vector<unsigned int> &members, const std::vector<char> &left) {
      return plainBrier(members, left, time, status, probabilities);
    };
    double expected = plainBest(f, r.members, score);
    double got = runRule(f, r.members);
    if (ISNAN(got)) continue;
    CHECK_NEAR(got, expected, 1e-9 * std::max(1.0, expected));
    ++compared;
  }
  CHECK(compared >= 20);

  // Quantile points that all fall before the first event time score 0:
  // survival drops to 7/8 at the first event, above 1 - 0.05.
  GrowFixture f({{1, 2, 3, 4, 5, 6, 7, 8}}, "R", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 0, 1, 1, 0, 1, 1, 1});
  QuantileSetup early({0.05, 0.1});
  BV_RF_splitRule = 20;
  // A tolerance of 0 requires the value to be exactly 0.
  CHECK_NEAR(runRule(f, {1, 2, 3, 4, 5, 6, 7, 8}), 0.0, 0);
  // With no quantile points the engine must return NaN; this setup's destructor runs before
  // early's, so the globals are restored in order.
  QuantileSetup none({});
  CHECK(ISNAN(runRule(f, {1, 2, 3, 4, 5, 6, 7, 8})));
}
