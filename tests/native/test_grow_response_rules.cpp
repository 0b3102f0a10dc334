// Regression (5, 6, 7), classification (8, 9, 10, 21, 22) and quantile (18,
// 19) split rules: on random nodes the chosen split's statistic is the
// largest of a plain computation over every candidate, through both the
// sorted and the ranked candidate walks; small fixtures pin the values the
// rules must give.
#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/grow/split_ranks.h"
#include "grow_fixture.h"
#include "harness.h"
#include "split_oracle.h"

namespace {

// A regression or classification response on top of the grow fixture (whose
// survival columns are then ignored).  classes = 0: a real response.
struct ResponseSetup {
  unsigned int *savedLevelSize = BV_RF_classLevelSize;
  unsigned int **savedLevelIndex = BV_RF_classLevelIndex;
  unsigned int savedNonFactor = BV_RF_rNonFactorCount;
  unsigned int *savedFactorSize = BV_RF_rFactorSize;
  unsigned int savedQuantileSize = BV_RF_quantileSize;
  double *savedQuantile = BV_RF_quantile;
  std::vector<double> y, probabilities;
  std::vector<double *> columns;
  std::vector<double **> rows;
  std::vector<unsigned int> levelSize, levelIndex;
  std::vector<unsigned int *> levelIndexRows;

  ResponseSetup(GrowFixture &f, const std::vector<double> &response, unsigned int classes,
                std::vector<double> quantiles = {0.5}) {
    y.assign(1, 0.0);
    y.insert(y.end(), response.begin(), response.end());
    columns = {nullptr, y.data()};
    rows.assign(f.trees + 1, columns.data());
    probabilities.assign(1, 0.0);
    probabilities.insert(probabilities.end(), quantiles.begin(), quantiles.end());
    levelSize.assign(2, classes);
    levelIndex.resize(classes + 1);
    for (unsigned int c = 0; c <= classes; ++c) levelIndex[c] = c;
    levelIndexRows.assign(2, levelIndex.data());
    BV_RF_timeIndex = BV_RF_statusIndex = 0;
    BV_RF_ySize = 1;
    BV_RF_response = rows.data();
    BV_RF_rFactorCount = classes > 0 ? 1 : 0;
    BV_RF_rNonFactorCount = classes > 0 ? 0 : 1;
    BV_RF_classLevelSize = levelSize.data();
    BV_RF_rFactorSize = levelSize.data();
    BV_RF_maxFactorLevel = std::max(BV_RF_maxFactorLevel, classes);
    BV_RF_classLevelIndex = levelIndexRows.data();
    BV_RF_quantileSize = static_cast<unsigned int>(quantiles.size());
    BV_RF_quantile = probabilities.data();
  }
  ~ResponseSetup() {
    BV_RF_classLevelSize = savedLevelSize;
    BV_RF_rFactorSize = savedFactorSize;
    BV_RF_classLevelIndex = savedLevelIndex;
    BV_RF_rNonFactorCount = savedNonFactor;
    BV_RF_quantileSize = savedQuantileSize;
    BV_RF_quantile = savedQuantile;
  }
};

SplitRuleFunc entryOf(unsigned int rule) {
  switch (rule) {
    case 4: return randomSplitGeneric;
    case 5: case 6: case 7: return regressionXwghtSplitCur;
    case 8: case 9: case 10: return classificationXwghtSplitCur;
    case 18: return quantileRegrSplit;
    case 19: return locallyAdaptiveQuantileRegrSplit;
    case 21: return classificationAreaUnderROCSplit;
    default: return classificationEntropySplit;
  }
}

// Runs the rule's entry on a root holding `members` (cases, with
// multiplicity).
Found runRule(GrowFixture &f, unsigned int rule, const std::vector<unsigned int> &members) {
  BV_RF_splitRule = rule;
  return searchRoot(f, entryOf(rule), members);
}

// The statistic of one candidate: the members' responses and left flags.
using Scorer = std::function<double(const std::vector<double> &y, const std::vector<char> &left)>;

// Largest plain statistic over every numeric and factor candidate.
double plainBest(const GrowFixture &f, const std::vector<double> &response, const std::vector<unsigned int> &members,
                 const Scorer &score) {
  std::vector<double> y;
  for (unsigned int m : members) y.push_back(response[m - 1]);
  return largestOverCandidates(f, members, [&](unsigned int, const std::vector<char> &left) { return score(y, left); });
}

// Daughter summaries of one candidate.
struct Daughters {
  double nL = 0, nR = 0;
  std::vector<double> L, R;  // class (or bin) counts, from index 1
};

Daughters countBy(const std::vector<unsigned int> &category, unsigned int categories, const std::vector<char> &left) {
  Daughters d;
  d.L.assign(categories + 1, 0);
  d.R.assign(categories + 1, 0);
  for (size_t i = 0; i < category.size(); ++i) {
    (left[i] ? d.L : d.R)[category[i]] += 1;
    (left[i] ? d.nL : d.nR) += 1;
  }
  return d;
}

double plainGini(const Daughters &d) {
  double l = 0, r = 0;
  for (size_t c = 1; c < d.L.size(); ++c) {
    l += d.L[c] * d.L[c];
    r += d.R[c] * d.R[c];
  }
  return (l / d.nL + r / d.nR) / (d.nL + d.nR);
}

double plainRegression(unsigned int rule, const std::vector<double> &y, const std::vector<char> &left) {
  double n = y.size(), nL = 0, sumL = 0, sum = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    sum += y[i];
    if (left[i]) {
      nL += 1;
      sumL += y[i];
    }
  }
  double nR = n - nL, mean = sum / n, meanL = sumL / nL, meanR = (sum - sumL) / nR;
  double ssL = 0, ssR = 0;
  for (size_t i = 0; i < y.size(); ++i) (left[i] ? ssL : ssR) += std::pow(y[i] - (left[i] ? meanL : meanR), 2);
  switch (rule) {
    case 5: return nL * std::pow(meanL - mean, 2) + nR * std::pow(meanR - mean, 2);
    case 6: return -(ssL / nL + ssR / nR);
    default: return -(nL * ssL + nR * ssR) / (n * n);
  }
}

double plainClassification(unsigned int rule, const Daughters &d) {
  const size_t C = d.L.size() - 1;
  const double n = d.nL + d.nR;
  switch (rule) {
    case 8: return plainGini(d);
    case 9: {
      double s = 0;
      for (size_t c = 1; c <= C; ++c) s += std::pow(d.L[c] / d.nL, 2) + std::pow(d.R[c] / d.nR, 2);
      return s;
    }
    case 10: {
      double s = 0;
      for (size_t c = 1; c <= C; ++c) s += d.R[c] * d.R[c] / (n * n) + d.L[c] * d.L[c] / (n * n);
      return s - std::pow(d.nL / n, 2) - std::pow(d.nR / n, 2) + 2;
    }
    case 21: {
      double sum = 0, pairs = 0;
      for (size_t c = 1; c <= C; ++c)
        for (size_t k = c + 1; k <= C; ++k) {
          if (d.L[c] + d.R[c] == 0 || d.L[k] + d.R[k] == 0) continue;
          double rc = d.R[c] / (d.R[c] + d.L[c]), rk = d.R[k] / (d.R[k] + d.L[k]);
          sum += std::max(1 - rc + rk, 1 - rk + rc);
          pairs += 1;
        }
      return pairs > 0 ? sum / pairs : NA_REAL;
    }
    default: {
      auto entropy = [&](const std::vector<double> &counts, double size) {
        double h = 0;
        for (size_t c = 1; c <= C; ++c)
          if (counts[c] > 0) h -= counts[c] / size * std::log(counts[c] / size);
        return h;
      };
      return -(d.nL * entropy(d.L, d.nL) + d.nR * entropy(d.R, d.nR)) / n;
    }
  }
}

// Type 7 sample quantile, as defined: h = (m - 1) tau + 1.
double plainQuantile(std::vector<double> v, double tau) {
  std::sort(v.begin(), v.end());
  double h = (v.size() - 1) * tau + 1;
  size_t i = static_cast<size_t>(std::floor(h));
  if (h == std::floor(h)) return v[i - 1];
  return v[i - 1] * (1 - (h - i)) + (h - i) * v[i];
}

// The first bin b with cut_b >= z, else Q + 1, scanning the cuts as given.
unsigned int plainBin(const std::vector<double> &cuts, double z) {
  for (size_t b = 0; b < cuts.size(); ++b)
    if (cuts[b] >= z) return static_cast<unsigned int>(b + 1);
  return static_cast<unsigned int>(cuts.size() + 1);
}

double plainQuantileRule(unsigned int rule, const std::vector<double> &y, const std::vector<char> &left,
                         const std::vector<double> &taus) {
  std::vector<double> base = y;
  if (rule == 19) {
    double sum = 0;
    for (double v : y) sum += v;
    for (double &v : base) v -= sum / y.size();
  }
  std::vector<double> cuts;
  for (double tau : taus) cuts.push_back(plainQuantile(base, tau));
  double sumL = 0, nL = 0, sum = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    sum += y[i];
    if (left[i]) {
      sumL += y[i];
      nL += 1;
    }
  }
  double meanL = sumL / nL, meanR = (sum - sumL) / (y.size() - nL);
  std::vector<unsigned int> bin(y.size());
  for (size_t i = 0; i < y.size(); ++i)
    bin[i] = plainBin(cuts, rule == 18 ? y[i] : y[i] - (left[i] ? meanL : meanR));
  return plainGini(countBy(bin, static_cast<unsigned int>(cuts.size() + 1), left));
}

// Ranks of the fixture's numeric columns, so that nodes of 16 or more
// members take the ranked candidate walk.
struct RankedColumns {
  double **saved = BV_RF_observationIn;
  explicit RankedColumns(GrowFixture &f) {
    BV_RF_observationIn = f.xRows.data();
    stackCovariateRanks();
  }
  ~RankedColumns() {
    unstackCovariateRanks();
    BV_RF_observationIn = saved;
  }
};

void freeNodes(Node *node) {
  if (node == nullptr) return;
  freeNodes(node->left);
  freeNodes(node->right);
  freeNodeGeneric(node);
}

struct RuleCase {
  unsigned int rule;
  unsigned int classes;          // 0: real response
  std::vector<double> quantiles;
};

}  // namespace

NATIVE_TEST(grow_response_rules_match_plain_computation) {
  // A numeric covariate with ties, a continuous one and a four-level
  // factor; integer responses (classes drawn from a subset of the classes,
  // so that some are absent from a node); nodes of 6 to 60 members with
  // bootstrap repeats.  Unsorted and extreme probabilities for the
  // quantile rules.
  const RuleCase cases[] = {{5, 0, {}},         {6, 0, {}},          {7, 0, {}},
                            {8, 3, {}},         {9, 4, {}},          {10, 5, {}},
                            {21, 2, {}},        {21, 5, {}},         {22, 4, {}},
                            {18, 0, {0.5}},     {18, 0, {0.9, 0.1, 0.5}}, {18, 0, {1.0, 0.25}},
                            {19, 0, {0.5}},     {19, 0, {0.75, 0.25}},    {19, 0, {0.1, 0.5, 1.0}}};
  std::mt19937 gen(2027);
  auto pick = [&](unsigned int k) { return static_cast<unsigned int>(gen() % k) + 1; };
  for (const RuleCase &rc : cases) {
    unsigned int compared = 0;
    for (unsigned int round = 0; round < 24; ++round) {
      unsigned int n = 6 + pick(40);
      std::vector<std::vector<double>> x(3);
      std::vector<double> y;
      // Classes 1..C with one class left out in odd rounds.
      unsigned int absent = rc.classes > 2 && round % 2 ? pick(rc.classes) : 0;
      for (unsigned int i = 0; i < n; ++i) {
        x[0].push_back(pick(6));
        x[1].push_back((gen() % 10000) / 10.0);
        x[2].push_back(pick(4));
        if (rc.classes > 0) {
          unsigned int c;
          do c = pick(rc.classes); while (c == absent);
          y.push_back(c);
        } else {
          y.push_back(static_cast<double>(gen() % 21));
        }
      }
      std::vector<unsigned int> members;
      for (unsigned int i = 1; i <= n; ++i) members.push_back(i);
      for (unsigned int k = 0; k < n / 3; ++k) members.push_back(pick(n));
      GrowFixture f(x, "RRC", std::vector<unsigned int>(n, 1), std::vector<double>(n, 0.0));
      ResponseSetup response(f, y, rc.classes, rc.quantiles);
      RankedColumns ranked(f);
      Scorer score = [&](const std::vector<double> &v, const std::vector<char> &left) {
        if (rc.classes == 0 && rc.rule < 18) return plainRegression(rc.rule, v, left);
        if (rc.classes == 0) return plainQuantileRule(rc.rule, v, left, rc.quantiles);
        std::vector<unsigned int> category(v.begin(), v.end());
        return plainClassification(rc.rule, countBy(category, rc.classes, left));
      };
      double expected = plainBest(f, y, members, score);
      Found got = runRule(f, rc.rule, members);
      if (ISNAN(expected)) {
        CHECK(ISNAN(got.stat));
        continue;
      }
      CHECK_NEAR(got.stat, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
      ++compared;
    }
    if (compared < 20) harness::fail(__FILE__, __LINE__, "rule " + std::to_string(rc.rule) + " compared too few");
  }
}

NATIVE_TEST(grow_response_rules_small_fixtures) {
  // One covariate 1..4 over four cases; the value the best split must take
  // and where it must split.
  struct Fixture {
    unsigned int rule, classes;
    std::vector<double> y;
    double stat, point;
  } fixtures[] = {
      // y = (1, 1, 5, 5): the middle split; its between-daughter sum of
      // squares about the node mean 3 is 2 * 4 + 2 * 4.
      {5, 0, {1, 1, 5, 5}, 16, 2},
      {6, 0, {1, 1, 5, 5}, 0, 2},
      {7, 0, {1, 1, 5, 5}, 0, 2},
      // Pure daughters.
      {8, 2, {1, 1, 2, 2}, 1, 2},
      {9, 2, {1, 1, 2, 2}, 2, 2},
      {10, 2, {1, 1, 2, 2}, 2, 2},
      {21, 2, {1, 1, 2, 2}, 2, 2},
      {22, 2, {1, 1, 2, 2}, 0, 2},
      // Class 2 of three absent: the pair (1, 3) alone decides.
      {21, 3, {1, 1, 3, 3}, 2, 2},
      // One class left, one mixed daughter: -(3/4) ln 3 + ... in closed form.
      {22, 2, {1, 2, 1, 2}, -0.75 * (std::log(3.0) - (2.0 / 3.0) * std::log(2.0)) , 1},
      // Cut 2.5 at the median: bins {1, 2} and {3, 4}, (2^2/2 + 2^2/2) / 4.
      {18, 0, {1, 2, 3, 4}, 1, 2},
      // Constant daughters: every residual is 0, in one bin.
      {19, 0, {1, 1, 5, 5}, 1, 2},
  };
  for (const Fixture &fx : fixtures) {
    GrowFixture f({{1, 2, 3, 4}}, "R", {1, 1, 1, 1}, {0, 0, 0, 0});
    ResponseSetup response(f, fx.y, fx.classes);
    Found got = runRule(f, fx.rule, {1, 2, 3, 4});
    CHECK_NEAR(got.stat, fx.stat, 1e-12);
    CHECK_EQ(got.point, fx.point);
  }
  // A node holding one class (possible only through its working list) has
  // no area statistic; the pre-split check refuses it before any rule.
  GrowFixture f({{1, 2, 3, 4}}, "R", {1, 1, 1, 1}, {0, 0, 0, 0});
  ResponseSetup response(f, {2, 2, 2, 2}, 3);
  CHECK(ISNAN(runRule(f, 21, {1, 2, 3, 4}).stat));
}

NATIVE_TEST(grow_response_rules_count_past_65536_members) {
  // Two cases drawn 70000 times each, split apart: 32-bit squares of the
  // counts would wrap (70000^2 > 2^32).
  const unsigned int copies = 70000;
  std::vector<unsigned int> members(2 * copies);
  for (unsigned int i = 0; i < 2 * copies; ++i) members[i] = i < copies ? 1 : 2;
  const struct {
    unsigned int rule, classes;
    double stat;
  } expected[] = {{6, 0, 0}, {7, 0, 0}, {8, 2, 1}, {9, 2, 2}, {10, 2, 2},
                  {18, 0, 1}, {19, 0, 1}, {21, 2, 2}, {22, 2, 0}};
  for (const auto &e : expected) {
    GrowFixture f({{1, 2}}, "R", {1, 1}, {0, 0});
    ResponseSetup response(f, e.classes > 0 ? std::vector<double>{1, 2} : std::vector<double>{0, 2}, e.classes);
    CHECK_NEAR(runRule(f, e.rule, members).stat, e.stat, 1e-12);
  }
}

NATIVE_TEST(grow_regression_rules_keep_precision_far_from_zero) {
  // The same response shifted by 1e8 must give the same split: sums of
  // squares about zero would lose every digit of the differences.
  std::mt19937 gen(99);
  const unsigned int n = 60;
  std::vector<std::vector<double>> x(2);
  std::vector<double> y, shifted;
  for (unsigned int i = 0; i < n; ++i) {
    x[0].push_back(i + 1);
    x[1].push_back(static_cast<double>(gen() % 1000));
    y.push_back(std::sin(i / 7.0) + (gen() % 100) / 100.0);
    shifted.push_back(y.back() + 1e8);
  }
  std::vector<unsigned int> members;
  for (unsigned int i = 1; i <= n; ++i) members.push_back(i);
  for (unsigned int rule : {5u, 6u, 7u}) {
    GrowFixture f(x, "RR", std::vector<unsigned int>(n, 1), std::vector<double>(n, 0.0));
    Found plain, far;
    {
      ResponseSetup response(f, y, 0);
      plain = runRule(f, rule, members);
    }
    {
      ResponseSetup response(f, shifted, 0);
      far = runRule(f, rule, members);
    }
    CHECK_EQ(far.covariate, plain.covariate);
    CHECK_EQ(far.point, plain.point);
    CHECK_NEAR(far.stat, plain.stat, 1e-6 * std::fabs(plain.stat));
  }
}

NATIVE_TEST(grow_response_rules_find_a_planted_split) {
  // The response steps up where x1 passes 10 and does not change with x2
  // or the factor: the rules that score differences between the daughters
  // split the root there (rule 19 scores the spread of the residuals
  // within the daughters, and rule 4 splits at random), and every rule
  // grows a tree whose leaves hold every member once.
  std::mt19937 gen(5);
  const unsigned int n = 80;
  std::vector<std::vector<double>> x(3);
  std::vector<double> real, cls;
  for (unsigned int i = 0; i < n; ++i) {
    x[0].push_back(i % 20 + 1);
    x[1].push_back(static_cast<double>(gen() % 50));
    x[2].push_back(static_cast<double>(gen() % 3 + 1));
    const bool high = x[0].back() > 10;
    real.push_back((high ? 10.0 : 0.0) + (gen() % 100) / 100.0);
    cls.push_back(high ? 2 : 1);
  }
  for (unsigned int rule : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 18u, 19u, 21u, 22u}) {
    const bool classification = (rule >= 8 && rule <= 10) || rule >= 21;
    GrowFixture f(x, "RRC", std::vector<unsigned int>(n, 1), std::vector<double>(n, 0.0));
    ResponseSetup response(f, classification ? cls : real, classification ? 2 : 0, {0.25, 0.5, 0.75});
    BV_RF_nodeSize = 3;
    std::vector<unsigned int> members;
    for (unsigned int i = 1; i <= n; ++i) members.push_back(i);
    if (rule != 4 && rule != 19) {
      Found root = runRule(f, rule, members);
      if (root.covariate != 1u || root.point != 10.0)
        harness::fail(__FILE__, __LINE__, "rule " + std::to_string(rule) + " split " + std::to_string(root.covariate) +
                                              " at " + std::to_string(root.point));
    }
    SplitRuleObj obj{rule, entryOf(rule)};
    BV_RF_splitRuleObj = &obj;
    BV_RF_splitRule = rule;
    CHECK(f.grow(1));
    unsigned int membersInLeaves = 0;
    for (LeafLinkedObj *leaf : f.leaves(1)) membersInLeaves += leaf->nodeMembrSize;
    CHECK_EQ(membersInLeaves, n);
    CHECK(f.leaves(1).size() > 1);
    freeLeafLinkedObjList(BV_RF_leafLinkedObjHead[1]);
    freeNodes(BV_RF_root[1]);
    unstackFactorInSitu(1);
    BV_RF_splitRuleObj = nullptr;
  }
}
