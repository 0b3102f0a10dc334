// Split search: candidates, best-split bookkeeping, and the log-rank rule
// against a plain computation of the statistic for every candidate.
#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/family.h"
#include "engine/grow/split_ranks.h"
#include "grow_fixture.h"
#include "harness.h"

namespace {

// The log-rank statistic of one left daughter, straight from the sums over
// the node's event times.
double plainLogRank(const std::vector<unsigned int> &members, const std::vector<unsigned int> &time,
                    const std::vector<double> &status, const std::vector<char> &left) {
  std::vector<unsigned int> eventTimes;
  for (unsigned int m : members)
    if (status[m] > 0) eventTimes.push_back(time[m]);
  std::sort(eventTimes.begin(), eventTimes.end());
  eventTimes.erase(std::unique(eventTimes.begin(), eventTimes.end()), eventTimes.end());
  double u = 0, v = 0;
  for (unsigned int t : eventTimes) {
    double r = 0, d = 0, rl = 0, dl = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      unsigned int m = members[i];
      if (time[m] >= t) {
        r += 1;
        if (left[i]) rl += 1;
      }
      if (time[m] == t && status[m] > 0) {
        d += 1;
        if (left[i]) dl += 1;
      }
    }
    u += dl - rl * d / r;
    if (r > 1) v += d * (rl / r) * (1 - rl / r) * (r - d) / (r - 1);
  }
  if (std::sqrt(v) <= 1e-9 && std::fabs(u) <= 1e-9) return 0;
  return std::fabs(u) / std::sqrt(v);
}

struct Candidate {
  unsigned int covariate;
  double point;          // numeric split
  unsigned long long levelSet;  // factor split: bit (code - 1)
  double stat;
};

// Every candidate split of every covariate over the members (cases listed
// with multiplicity), scored plainly.
std::vector<Candidate> allCandidates(const GrowFixture &f, const std::vector<unsigned int> &members) {
  std::vector<Candidate> out;
  for (unsigned int j = 1; j <= f.p; ++j) {
    std::vector<double> values;
    for (unsigned int m : members) values.push_back(f.x[j][m]);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<char> left(members.size());
    if (f.xType[j] == 'C') {
      unsigned int d = static_cast<unsigned int>(values.size());
      for (unsigned int rel = 1; rel < (1u << d) - 1; ++rel) {
        if (!(rel & 1u)) continue;  // one of each complementary pair
        unsigned long long set = 0;
        for (unsigned int i = 0; i < d; ++i)
          if (rel & (1u << i)) set |= 1ULL << (static_cast<unsigned int>(values[i]) - 1);
        for (size_t i = 0; i < members.size(); ++i)
          left[i] = (set >> (static_cast<unsigned int>(f.x[j][members[i]]) - 1)) & 1ULL;
        out.push_back({j, NA_REAL, set, plainLogRank(members, f.timeIndex, f.status, left)});
      }
    } else {
      for (size_t c = 0; c + 1 < values.size(); ++c) {
        for (size_t i = 0; i < members.size(); ++i) left[i] = f.x[j][members[i]] <= values[c];
        out.push_back({j, values[c], 0, plainLogRank(members, f.timeIndex, f.status, left)});
      }
    }
  }
  return out;
}

// Runs the rule on a root holding the given in-bag members.
SplitInfoMax *searchRoot(GrowFixture &f, const std::vector<unsigned int> &members, Node **rootOut) {
  if (BV_RF_splitRuleObj == nullptr) f.useRule(BV_RF_splitRule);
  stackFactorInSitu(1);
  Node *root = f.makeRoot(1);
  root->bagMembrIndex = uivector(1, static_cast<unsigned int>(members.size()));
  root->bagMembrAlloc = root->bagMembrSize = static_cast<unsigned int>(members.size());
  for (size_t i = 0; i < members.size(); ++i) root->bagMembrIndex[i + 1] = members[i];
  SplitInfoMax *max = makeSplitInfoMax(0);
  getBestSplit(1, root, BV_RF_splitRule, max, 0);
  *rootOut = root;
  return max;
}

unsigned long long wordsToSet(const SplitInfoMax *max) {
  unsigned long long set = 0;
  for (unsigned int k = 1; k <= max->bestWordCount && k <= 2; ++k)
    set |= static_cast<unsigned long long>(max->bestWords[k]) << (32 * (k - 1));
  return set;
}

}  // namespace

NATIVE_TEST(grow_logrank_chooses_the_plain_maximum) {
  // Random small nodes with tied times (or few against a long time grid),
  // censoring, bootstrap duplicates, a tied numeric covariate and a factor:
  // the chosen split is one whose plain statistic is the largest, and the
  // recorded value is that statistic.
  std::mt19937 gen(20240601);
  auto pick = [&](unsigned int k) { return static_cast<unsigned int>(gen() % k) + 1; };
  auto unit = [&]() { return (gen() % 100000) / 100000.0; };
  unsigned int recorded = 0, factorChosen = 0;
  for (unsigned int round = 0; round < 40; ++round) {
    unsigned int n = 6 + pick(30);
    std::vector<double> x1, x2, x3, st;
    std::vector<unsigned int> t;
    for (unsigned int i = 0; i < n; ++i) {
      x1.push_back(pick(5));
      x2.push_back(std::floor(unit() * 1000) / 10);
      x3.push_back(pick(4) + (round % 3 == 0 ? 30 : 0));
      // Every fourth node has a time grid far longer than its list of
      // members, which the node tables sort instead of counting.
      t.push_back(pick(round % 4 == 1 ? 8 * n : round % 2 ? n : 4));
      st.push_back(unit() < 0.7 ? 1 : 0);
    }
    st[0] = 1;
    GrowFixture f({x1, x2, x3}, "RRC", t, st);
    std::vector<unsigned int> members;
    for (unsigned int i = 1; i <= n; ++i) members.push_back(i);
    for (unsigned int k = 0; k < n / 3; ++k) members.push_back(pick(n));
    Node *root;
    SplitInfoMax *max = searchRoot(f, members, &root);
    std::vector<Candidate> all = allCandidates(f, members);
    double best = 0;
    for (const Candidate &c : all) best = std::max(best, c.stat);
    bool survival = false;
    for (unsigned int m : members) survival = survival || st[m - 1] > 0;
    if (ISNAN(max->bestStat)) {
      // Only a node the pre-split check refuses (or one with nothing to
      // split) records nothing.
      CHECK(all.empty() || !survival);
      continue;
    }
    CHECK_NEAR(max->bestStat, best, 1e-9 * std::max(1.0, best));
    ++recorded;
    if (max->bestWordCount > 0) ++factorChosen;
    // A factor split and its complement are the same split.
    unsigned long long present = 0;
    for (unsigned int m : members) present |= 1ULL << (static_cast<unsigned int>(x3[m - 1]) - 1);
    unsigned long long words = wordsToSet(max);
    const Candidate *chosen = nullptr;
    for (const Candidate &c : all)
      if (c.covariate == max->bestCovariate &&
          (f.xType[c.covariate] == 'C' ? (c.levelSet == words || (present & ~c.levelSet) == words)
                                       : c.point == max->bestSplitPoint))
        chosen = &c;
    CHECK(chosen != nullptr);
    if (chosen != nullptr) CHECK_NEAR(chosen->stat, best, 1e-8 * std::max(1.0, best));
    freeSplitInfoMax(max);
  }
  CHECK(recorded >= 30);
  CHECK(factorChosen >= 3);
}

NATIVE_TEST(grow_logrank_value_on_a_worked_node) {
  // Six cases dying at times 1..5 in covariate order, case 6 censored at 6.
  // Cutting after the second case scores best: at times 1 and 2 the left
  // daughter holds 2 of 6 and 1 of 5 at risk and has the one death each
  // time, and nothing is left at risk later.  Cutting after the third case
  // scores 1.85 / sqrt(0.6775) = 2.2476, less.
  GrowFixture f({{1, 2, 3, 4, 5, 6}}, "R", {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 0});
  Node *root;
  SplitInfoMax *max = searchRoot(f, {1, 2, 3, 4, 5, 6}, &root);
  double u = (1 - 2.0 / 6) + (1 - 1.0 / 5);
  double v = (2.0 / 6) * (4.0 / 6) + (1.0 / 5) * (4.0 / 5);
  CHECK_EQ(max->bestCovariate, 1u);
  CHECK_NEAR(max->bestSplitPoint, 2, 0);
  CHECK_NEAR(max->bestStat, u / std::sqrt(v), 1e-12);
  freeSplitInfoMax(max);
}

NATIVE_TEST(grow_candidates_follow_nsplit_and_strike_constants) {
  GrowFixture f({{5, 1, 4, 2, 3, 3}, {7, 7, 7, 7, 7, 7}, {2, 3, 2, 5, 3, 5}}, "RRC", {1, 2, 3, 4, 5, 6},
                {1, 1, 1, 1, 1, 0});
  stackFactorInSitu(1);
  Node *root = f.makeRoot(1);
  root->bagMembrIndex = uivector(1, 6);
  root->bagMembrAlloc = root->bagMembrSize = 6;
  for (unsigned int i = 1; i <= 6; ++i) root->bagMembrIndex[i] = i;
  CHECK(getPreSplitResultNoMiss(1, root, 0, 0));
  double split[7];
  unsigned int *order = nullptr;
  unsigned int distinct = stackAndConstructSplitVectorGenericPhase1(1, root, 1, split, &order, 0);
  CHECK_EQ(distinct, 5u);
  for (unsigned int i = 1; i <= 5; ++i) CHECK_NEAR(split[i], i, 0);
  struct {
    unsigned int nsplit;
    unsigned int count;
    bool deterministic;
  } table[] = {{0, 4, true}, {10, 4, true}, {4, 4, true}, {2, 2, false}, {3, 3, false}};
  for (auto &row : table) {
    BV_RF_nsplit = row.nsplit;
    char deterministic;
    unsigned int words;
    void *cand;
    unsigned int length =
        stackAndConstructSplitVectorGenericPhase2(1, root, 1, split, distinct, 0, &deterministic, &words, &cand);
    CHECK_EQ(length - 1, row.count);
    CHECK_EQ(static_cast<int>(deterministic), row.deterministic ? 1 : 0);
    double *points = static_cast<double *>(cand);
    for (unsigned int i = 1; i <= row.count; ++i) {
      CHECK(points[i] >= 1 && points[i] <= 4);  // the largest value is never a candidate
      if (i > 1) CHECK(points[i] > points[i - 1]);
    }
    unstackSplitVectorGeneric(1, root, length, 0, words, cand, order);
  }
  // Numeric points and the order stay with the split search's per-thread
  // storage.

  // Factor with levels 2, 3, 5 present: the three splits {2}, {3}, {5}.
  BV_RF_nsplit = 0;
  distinct = stackAndConstructSplitVectorGenericPhase1(1, root, 3, split, &order, 0);
  CHECK_EQ(distinct, 3u);
  char deterministic;
  unsigned int words;
  void *cand;
  unsigned int length =
      stackAndConstructSplitVectorGenericPhase2(1, root, 3, split, distinct, 1, &deterministic, &words, &cand);
  CHECK_EQ(length, 4u);
  CHECK_EQ(words, 1u);
  unsigned int *pairs = static_cast<unsigned int *>(cand);
  CHECK_EQ(pairs[1], 1u << 1);
  CHECK_EQ(pairs[2], 1u << 2);
  CHECK_EQ(pairs[3], 1u << 4);
  unstackSplitVectorGeneric(1, root, length, 1, words, cand, order);

  // A constant covariate is struck from the node.
  CHECK_EQ(stackAndConstructSplitVectorGenericPhase1(1, root, 2, split, &order, 0), 0u);
  CHECK_EQ(static_cast<int>(root->permissibleFlag[2]), 0);
  CHECK_EQ(static_cast<int>(root->permissibleStruckFlag), 1);
  CHECK(order == nullptr);
  CHECK_FATAL(stackAndConstructSplitVectorGenericPhase2(1, root, 1, split, 1, 0, &deterministic, &words, &cand),
              "Split vector is of insufficient size in Stack Phase II allocation");
  unstackPreSplit(1, root);
}

NATIVE_TEST(grow_best_split_keeps_the_first_of_near_ties) {
  GrowFixture f({{1, 2}, {1, 2}}, "RR", {1, 2}, {1, 1});
  Node *root = f.makeRoot(1);
  double points[] = {0, 1.5, 2.5};
  SplitInfoMax *max = makeSplitInfoMax(0);
  CHECK(!updateMaximumSplitGeneric(1, root, NA_REAL, 1, 1, 0, 0, points, max));
  CHECK(ISNAN(max->bestStat));
  CHECK(updateMaximumSplitGeneric(1, root, 2.0, 1, 1, 0, 0, points, max));
  CHECK(!updateMaximumSplitGeneric(1, root, 2.0, 2, 2, 0, 0, points, max));
  CHECK(!updateMaximumSplitGeneric(1, root, 2.0 + 1e-10, 2, 2, 0, 0, points, max));
  CHECK_EQ(max->bestCovariate, 1u);
  CHECK_NEAR(max->bestSplitPoint, 1.5, 0);
  CHECK(updateMaximumSplitGeneric(1, root, 2.0 + 1e-8, 2, 2, 0, 0, points, max));
  CHECK_EQ(max->bestCovariate, 2u);
  CHECK_NEAR(max->bestSplitPoint, 2.5, 0);
  // The covariate's statistic weight scales before comparison; a factor
  // split then replaces the point by its words.
  BV_RF_xWeightStat[1] = 3.0;
  unsigned int pair[] = {0, 5u, 0, 9u};
  CHECK(updateMaximumSplitGeneric(1, root, 1.0, 1, 2, 1, 1, pair, max));
  CHECK_NEAR(max->bestStat, 3.0, 0);
  CHECK(ISNAN(max->bestSplitPoint));
  CHECK_EQ(max->bestWordCount, 1u);
  CHECK_EQ(max->bestWords[1], 0u);
  CHECK(summarizeSplitResult(max));
  CHECK_NEAR(max->summaryStat, 3.0, 0);
  freeSplitInfoMax(max);
}

NATIVE_TEST(grow_pre_split_check_and_rule_table) {
  struct Case {
    std::vector<unsigned int> time;
    std::vector<double> status;
    bool splittable;
  } cases[] = {
      {{1, 2, 3, 4}, {0, 0, 0, 0}, false},  // all censored
      {{2, 2, 2, 2}, {1, 1, 1, 1}, false},  // one event type, no censoring, equal times
      {{1, 2, 2, 2}, {1, 1, 1, 1}, true},   // ... unequal times
      {{1, 2, 3, 4}, {0, 1, 0, 0}, true},   // censoring and an event
  };
  for (const Case &c : cases) {
    GrowFixture f({{1, 2, 3, 4}}, "R", c.time, c.status);
    Node *root = f.makeRoot(1);
    root->bagMembrIndex = uivector(1, 4);
    root->bagMembrAlloc = root->bagMembrSize = 4;
    for (unsigned int i = 1; i <= 4; ++i) root->bagMembrIndex[i] = i;
    CHECK_EQ(static_cast<int>(getPreSplitResultNoMiss(1, root, 0, 0)), c.splittable ? 1 : 0);
    unstackPreSplit(1, root);
    BV_RF_nodeSize = 3;  // 4 in-bag members are fewer than twice the node size
    CHECK_EQ(static_cast<int>(getPreSplitResultNoMiss(1, root, 0, 0)), 0);
    BV_RF_nodeSize = 2;
    BV_RF_nodeDepth = 0;
    CHECK_EQ(static_cast<int>(getPreSplitResultNoMiss(1, root, 0, 0)), 0);
  }
  CHECK_FATAL(makeSplitRuleObj(23), "Split rule not found:");
  CHECK_FATAL(makeSplitRuleObj(0), "Split rule not found:");
  SplitRuleObj *obj = makeSplitRuleObj(1);
  CHECK(obj->function == logRankNCR);
  freeSplitRuleObj(obj);
  // Rule 17 follows the response: survival data (with competing risks as
  // the run's family says), then none.
  {
    GrowFixture f({{1, 2, 3, 4}}, "R", {1, 2, 3, 4}, {0, 1, 0, 1});
    {
      FamilyScope family{makeSurvivalFamily(true)};
      obj = makeSplitRuleObj(17);
      CHECK(obj->function == customCompetingRiskSplit);
      freeSplitRuleObj(obj);
    }
    FamilyScope family{makeSurvivalFamily(false)};
    obj = makeSplitRuleObj(17);
    CHECK(obj->function == customSurvivalSplit);
    freeSplitRuleObj(obj);
    BV_RF_timeIndex = BV_RF_statusIndex = 0;
    obj = makeSplitRuleObj(17);
    CHECK(obj->function == customMultivariateSplit);
    freeSplitRuleObj(obj);
  }
  obj = makeSplitRuleObj(26);
  CHECK(obj->function == mahalanobis);
  freeSplitRuleObj(obj);
}

// Candidates found through the covariate ranks must be the ones the sorted
// search draws from the same stream (same points in the same order), and
// each must send left exactly the members at or below it.  Tied values and
// bootstrap copies included; nsplit 0 and nsplit above the distinct count
// take every distinct value.  A heavily tied column and a nearly distinct
// one, large and small nodes, reach every way of ordering ranks (a bit set,
// a comparison sort, a radix sort of two passes); a falling
// column gives the node's members only the column's top ranks, the last
// words of its bit set.  Left ungrouped, each member's candidate must be
// the group it was given.
NATIVE_TEST(grow_ranked_candidates_equal_the_sorted_search) {
  std::mt19937 rng(11);
  // Over 8,192 distinct values: radix digits of 7 bits, whose counts make a
  // comparison sort the cheaper order for the smallest node.
  const unsigned int n = 12000;
  std::vector<double> tied(n), distinct(n), falling(n);
  std::vector<unsigned int> timePosition(n);
  std::vector<double> status(n);
  for (unsigned int i = 0; i < n; ++i) {
    tied[i] = std::round(static_cast<double>(rng() % 1000) / 37.0) * 0.5;
    distinct[i] = std::round(static_cast<double>(rng() % 100000)) / 7.0;
    falling[i] = std::floor((n - i) / 2.0) + (rng() % 3 == 0 ? 0.5 : 0.0);
    timePosition[i] = 1 + rng() % 20;
    status[i] = rng() % 4 == 0 ? 0.0 : 1.0;
  }
  GrowFixture f({tied, distinct, falling}, "RRR", timePosition, status);
  double **savedIn = BV_RF_observationIn;
  BV_RF_observationIn = f.xRows.data();
  stackCovariateRanks();
  for (unsigned int covariate : {1u, 2u, 3u})
    for (unsigned int bag : {16u, 40u, 400u})
      for (unsigned int nsplit : {0u, 1u, 3u, 10u, 500u}) {
        BV_RF_nsplit = nsplit;
        Node *root = f.makeRoot(1);
        root->bagMembrIndex = uivector(1, bag);
        root->bagMembrAlloc = root->bagMembrSize = bag;
        for (unsigned int i = 1; i <= bag; ++i) root->bagMembrIndex[i] = 1 + rng() % (bag / 2 + 1);
        CHECK(getPreSplitResultNoMiss(1, root, 0, 0));

        randomSetChain(1, -4242);
        randomSetUChain(1, -4243);
        std::vector<double> split(bag + 1);
        unsigned int *order = nullptr;
        unsigned int d = stackAndConstructSplitVectorGenericPhase1(1, root, covariate, split.data(), &order, 0);
        CHECK(d >= 2);
        char deterministic;
        unsigned int words;
        void *cand;
        unsigned int length = stackAndConstructSplitVectorGenericPhase2(1, root, covariate, split.data(), d, 0,
                                                                        &deterministic, &words, &cand);
        std::vector<double> sorted(static_cast<double *>(cand) + 1, static_cast<double *>(cand) + length);
        unstackSplitVectorGeneric(1, root, length, 0, words, cand, order);

        randomSetChain(1, -4242);
        randomSetUChain(1, -4243);
        RankedCandidates ranked;
        CHECK(rankedNumericCandidates(1, root, covariate, ranked) == RankedResult::Candidates);
        CHECK_EQ(ranked.count, static_cast<unsigned int>(sorted.size()));
        for (unsigned int c = 1; c <= ranked.count && c <= sorted.size(); ++c) {
          CHECK_EQ(pointOf(ranked, c), sorted[c - 1]);
          double above = R_PosInf;  // the node's next value above the point
          for (unsigned int k = 0; k < root->splitMembrSize; ++k) {
            const double v = f.x[covariate][root->bagMembrIndex[ranked.order[k]]];
            CHECK_EQ(k < ranked.bucketEnd[c] ? 1 : 0, v <= pointOf(ranked, c) ? 1 : 0);
            if (v > pointOf(ranked, c) && v < above) above = v;
          }
          CHECK_EQ(nextPointOf(ranked, c), above);
        }
        std::vector<unsigned int> groupOf(root->bagMembrSize + 1, ranked.count + 1);
        for (unsigned int c = 1; c <= ranked.count; ++c)
          for (unsigned int k = ranked.bucketEnd[c - 1]; k < ranked.bucketEnd[c]; ++k) groupOf[ranked.order[k]] = c;
        randomSetChain(1, -4242);
        randomSetUChain(1, -4243);
        RankedCandidates ungrouped;
        CHECK(rankedNumericCandidates(1, root, covariate, ungrouped, false) == RankedResult::Candidates);
        CHECK_EQ(ungrouped.count, ranked.count);
        for (unsigned int j = 1; j <= root->splitMembrSize; ++j)
          CHECK_EQ(ungrouped.memberBucket[j], groupOf[root->splitMembrIndex[j]]);
        unstackPreSplit(1, root);
        freeNodeGeneric(root);
        BV_RF_root[1] = nullptr;
      }
  unstackCovariateRanks();
  BV_RF_observationIn = savedIn;
}
