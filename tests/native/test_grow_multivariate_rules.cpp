// Multivariate (14, 15, 16), unsupervised (11, 12, 13) and Mahalanobis (26)
// split rules: on random nodes the chosen split's statistic is the largest
// of a plain computation over every candidate; small fixtures pin the edge
// cases (constant scored variables, pure daughters, the fallback of a single
// varying response, a fixed inverse matrix, weighted response draws).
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

// Responses (each real, or a factor of `classes` classes coded 1..classes)
// on top of the grow fixture, whose survival columns are then ignored.
struct Responses {
  // Saved at construction and restored by the destructor, including the three response selectors
  // the constructor swaps.
  unsigned int savedYtry = BV_RF_ytry;
  unsigned int *savedFactorMap = BV_RF_rFactorMap;
  unsigned int *savedLevelSize = BV_RF_classLevelSize;
  unsigned int **savedLevelIndex = BV_RF_classLevelIndex;
  unsigned int *savedFactorSize = BV_RF_rFactorSize;
  double *savedYWeight = BV_RF_yWeight;
  char savedYWeightType = BV_RF_yWeightType;
  unsigned int *savedYWeightSorted = BV_RF_yWeightSorted;
  double **savedQStar = BV_RF_qStarPlus;
  decltype(stackRandomResponses) savedStack = stackRandomResponses;
  decltype(unstackRandomResponses) savedUnstack = unstackRandomResponses;
  decltype(selectRandomResponses) savedSelect = selectRandomResponses;
  // One-based storage behind the globals: y[k] holds response k with a 0 in front, columns points
  // at each, and rows repeats the column table once per tree slot.
  std::vector<std::vector<double>> y;
  std::vector<double *> columns;
  std::vector<double **> rows;
  std::vector<unsigned int> factorMap, levelSize, identity, sorted;
  std::vector<unsigned int *> levelIndex;
  std::vector<double> weight;

  // values holds each response over the fixture's rows; classes[k] of 0 marks a real response,
  // otherwise a factor with that many classes coded 1..classes.
  Responses(GrowFixture &f, const std::vector<std::vector<double>> &values, const std::vector<unsigned int> &classes,
            unsigned int ytry, std::vector<double> weights = {}) {
    const unsigned int q = static_cast<unsigned int>(values.size());
    y.resize(q + 1);
    columns.assign(q + 1, nullptr);
    factorMap.assign(q + 1, 0);
    levelSize.assign(1, 0);
    // One identity table serves as the level index of every factor, mapping codes 0..63 to
    // themselves.
    identity.resize(64);
    for (unsigned int c = 0; c < identity.size(); ++c) identity[c] = c;
    levelIndex.assign(1, nullptr);
    for (unsigned int k = 1; k <= q; ++k) {
      y[k].assign(1, 0.0);
      y[k].insert(y[k].end(), values[k - 1].begin(), values[k - 1].end());
      columns[k] = y[k].data();
      // Factor responses are numbered 1, 2, ... in order in factorMap; real ones keep 0.
      if (classes[k - 1] > 0) {
        levelSize.push_back(classes[k - 1]);
        levelIndex.push_back(identity.data());
        factorMap[k] = static_cast<unsigned int>(levelSize.size() - 1);
      }
    }
    // Every tree slot points at the same columns, so each slot reads these responses.
    rows.assign(f.trees + 1, columns.data());
    BV_RF_timeIndex = BV_RF_statusIndex = 0;
    BV_RF_ySize = q;
    BV_RF_ytry = ytry;
    // With no responses the response table is null, as the unsupervised tests use it.
    BV_RF_response = q > 0 ? rows.data() : nullptr;
    BV_RF_rFactorCount = static_cast<unsigned int>(levelSize.size() - 1);
    BV_RF_rFactorMap = factorMap.data();
    BV_RF_classLevelSize = levelSize.data();
    BV_RF_rFactorSize = levelSize.data();
    for (unsigned int c : levelSize) BV_RF_maxFactorLevel = std::max(BV_RF_maxFactorLevel, c);
    BV_RF_classLevelIndex = levelIndex.data();
    BV_RF_qStarPlus = nullptr;
    // Unweighted runs use the simple selectors.
    stackRandomResponses = stackRandomResponsesSimple;
    unstackRandomResponses = unstackRandomResponsesSimple;
    selectRandomResponses = selectRandomResponsesSimpleVector;
    BV_RF_yWeight = nullptr;
    BV_RF_yWeightType = 1;
    // Weights switch to type 3 and the generic selectors; sorted lists response indexes by
    // ascending weight, so weights (0, 1) give the order 1, 2 and weights (1, 0) the order 2, 1.
    if (!weights.empty()) {
      weight.assign(1, 0.0);
      weight.insert(weight.end(), weights.begin(), weights.end());
      sorted.resize(q + 1);
      for (unsigned int k = 1; k <= q; ++k) sorted[k] = k;
      std::sort(sorted.begin() + 1, sorted.end(), [&](unsigned a, unsigned b) { return weight[a] < weight[b]; });
      BV_RF_yWeight = weight.data();
      BV_RF_yWeightType = 3;
      BV_RF_yWeightSorted = sorted.data();
      stackRandomResponses = stackRandomResponsesGeneric;
      unstackRandomResponses = unstackRandomResponsesGeneric;
      selectRandomResponses = selectRandomResponsesGenericVector;
    }
  }
  ~Responses() {
    BV_RF_ytry = savedYtry;
    BV_RF_rFactorMap = savedFactorMap;
    BV_RF_classLevelSize = savedLevelSize;
    BV_RF_classLevelIndex = savedLevelIndex;
    BV_RF_rFactorSize = savedFactorSize;
    BV_RF_yWeight = savedYWeight;
    BV_RF_yWeightType = savedYWeightType;
    BV_RF_yWeightSorted = savedYWeightSorted;
    BV_RF_qStarPlus = savedQStar;
    stackRandomResponses = savedStack;
    unstackRandomResponses = savedUnstack;
    selectRandomResponses = savedSelect;
  }
};

// Rules up to 13 are unsupervised, 14 to 16 multivariate, and any other rule Mahalanobis.
SplitRuleFunc entryOf(unsigned int rule) {
  if (rule <= 13) return unsupervisedSplitNew;
  if (rule <= 16) return multivariateSplitNew3;
  return mahalanobis;
}

// The rule is set globally before the search, since entryOf alone cannot tell 14, 15 and 16 apart.
Found runRule(GrowFixture &f, unsigned int rule, const std::vector<unsigned int> &members) {
  BV_RF_splitRule = rule;
  return searchRoot(f, entryOf(rule), members);
}

// A scored variable's values over the members, and its class count (0: real).
struct Scored {
  std::vector<double> v;
  unsigned int classes;
};

// Mean of the entries on one side; an empty side gives 0/0, NaN.
double mean(const std::vector<double> &v, const std::vector<char> &in, char side) {
  double s = 0, k = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (in[i] == side) s += v[i], k += 1;
  return s / k;
}

// One variable's statistic of rule family 14 (w = 0), 15 (1) or 16 (2), by
// its definition over daughter means, variances and class shares; NA for a
// constant variable.
double plainOne(const Scored &s, const std::vector<char> &left, unsigned int w) {
  const double n = s.v.size();
  std::vector<char> all(s.v.size(), 1);
  const double m = mean(s.v, all, 1);
  double var = 0, nL = 0;
  for (size_t i = 0; i < s.v.size(); ++i) var += (s.v[i] - m) * (s.v[i] - m) / n, nL += left[i];
  // Below 1e-9 the population variance counts as constant, and the variable is NA and left out of
  // the average.
  if (var <= 1e-9) return NA_REAL;
  const double nR = n - nL;
  if (s.classes == 0) {
    const double mL = mean(s.v, left, 1), mR = mean(s.v, left, 0);
    double wL = 0, wR = 0;  // within sums of squares
    for (size_t i = 0; i < s.v.size(); ++i) (left[i] ? wL : wR) += std::pow(s.v[i] - (left[i] ? mL : mR), 2);
    // Between-daughter sum of squares over the variance: v = 1, 1, 3, 3 split after two has m = 2,
    // var = 1, mL = 1 and mR = 3, so (2 + 2) / 1 = 4.
    if (w == 0) return (nL * std::pow(mL - m, 2) + nR * std::pow(mR - m, 2)) / var;
    // Minus the sum of the two within-daughter variances.
    if (w == 1) return -(wL / nL + wR / nR);
    // Minus the size-weighted within sums of squares over n squared.
    return -(nL * wL + nR * wR) / (n * n);
  }
  std::vector<double> L(s.classes + 1, 0), R(s.classes + 1, 0);
  // Class codes index the counts directly, so they must lie in 1..classes.
  for (size_t i = 0; i < s.v.size(); ++i) (left[i] ? L : R)[static_cast<size_t>(s.v[i])] += 1;
  double a = 0, b = 0, c = 0;
  for (unsigned int k = 1; k <= s.classes; ++k) {
    a += L[k] * L[k] / nL + R[k] * R[k] / nR;
    b += std::pow(L[k] / nL, 2) + std::pow(R[k] / nR, 2);
    c += L[k] * L[k] + R[k] * R[k];
  }
  if (w == 0) return a / n;
  if (w == 1) return b;
  // Pure daughters with classes 1, 1 | 2, 2: a = 2 + 2 = 4, so w 0 gives 1; b = 1 + 1 = 2; c = 8,
  // and 8/16 - 0.25 - 0.25 + 2 = 2.
  return c / (n * n) - std::pow(nL / n, 2) - std::pow(nR / n, 2) + 2;
}

// Averages only the variables that are not NA; if all of them are constant the result is NA.
double plainAverage(const std::vector<Scored> &vars, const std::vector<char> &left, unsigned int w) {
  double s = 0, k = 0;
  for (const Scored &v : vars) {
    double x = plainOne(v, left, w);
    if (!ISNAN(x)) s += x, k += 1;
  }
  return k > 0 ? s / k : NA_REAL;
}

// Inverse of a small matrix by Gauss-Jordan elimination with pivoting.
std::vector<std::vector<double>> plainInverse(std::vector<std::vector<double>> a) {
  const size_t q = a.size();
  std::vector<std::vector<double>> inv(q, std::vector<double>(q, 0));
  for (size_t i = 0; i < q; ++i) inv[i][i] = 1;
  // Partial pivoting: row c swaps with the row holding the largest remaining entry of column c,
  // then column c is cleared in every other row, and the same steps applied to the identity
  // produce the inverse.
  for (size_t c = 0; c < q; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < q; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    const double d = a[c][c];
    for (size_t k = 0; k < q; ++k) a[c][k] /= d, inv[c][k] /= d;
    for (size_t r = 0; r < q; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (size_t k = 0; k < q; ++k) a[r][k] -= f * a[c][k], inv[r][k] -= f * inv[c][k];
    }
  }
  return inv;
}

// Rule 26 by its definition: the varying responses centred, the inverse of
// their cross product (or `fixed`), each daughter's spread about its mean.
double plainMahalanobis(const std::vector<Scored> &responses, const std::vector<char> &left,
                        const std::vector<std::vector<double>> *fixed) {
  std::vector<std::vector<double>> O;  // [response][member]
  std::vector<size_t> kept;
  std::vector<char> all(left.size(), 1);
  for (size_t k = 0; k < responses.size(); ++k) {
    const std::vector<double> &v = responses[k].v;
    const double m = mean(v, all, 1);
    double var = 0;
    for (double x : v) var += (x - m) * (x - m) / v.size();
    // Constant responses are dropped; kept records the original indexes, so a fixed matrix is cut
    // to the varying rows and columns.
    if (var <= 1e-9) continue;
    std::vector<double> c;
    for (double x : v) c.push_back(x - m);
    O.push_back(c);
    kept.push_back(k);
  }
  // q counts the varying responses and n the node's entries, repeats included.
  const size_t q = O.size(), n = left.size();
  std::vector<std::vector<double>> S(q, std::vector<double>(q));
  if (fixed != nullptr) {
    for (size_t a = 0; a < q; ++a)
      for (size_t b = 0; b < q; ++b) S[a][b] = (*fixed)[kept[a]][kept[b]];
  } else {
    // Without a fixed matrix, S is the inverse of the raw cross product of the centred responses,
    // not divided by n.
    for (size_t a = 0; a < q; ++a)
      for (size_t b = 0; b < q; ++b) {
        S[a][b] = 0;
        for (size_t i = 0; i < n; ++i) S[a][b] += O[a][i] * O[b][i];
      }
    S = plainInverse(S);
  }
  double nL = 0, D[2] = {0, 0};
  // D[1] sums the left daughter's quadratic forms about its own means, and D[0] the right
  // daughter's.
  for (char side : {char(1), char(0)}) {
    std::vector<double> u(q);
    for (size_t a = 0; a < q; ++a) u[a] = mean(O[a], left, side);
    for (size_t i = 0; i < n; ++i) {
      if (left[i] != side) continue;
      for (size_t a = 0; a < q; ++a)
        for (size_t b = 0; b < q; ++b) D[side == 1 ? 1 : 0] += (O[a][i] - u[a]) * S[a][b] * (O[b][i] - u[b]);
    }
  }
  for (char l : left) nL += l;
  const double N = n, nR = N - nL;
  // Weighted by the daughter shares, divided by the number of varying responses, then taken from
  // 1.
  return 1 - ((nL / N) * D[1] + (nR / N) * D[0]) / q;
}

// Values are taken in member order, so bootstrap repeats appear once per occurrence.
std::vector<Scored> overMembers(const std::vector<std::vector<double>> &columns,
                                const std::vector<unsigned int> &classes, const std::vector<unsigned int> &members) {
  std::vector<Scored> out;
  for (size_t k = 0; k < columns.size(); ++k) {
    Scored s{{}, classes[k]};
    for (unsigned int m : members) s.v.push_back(columns[k][m - 1]);
    out.push_back(s);
  }
  return out;
}

struct RandomNode {
  std::vector<std::vector<double>> x;
  std::vector<unsigned int> members;
};

// x[0] takes 1..6 and x[2] takes 1..4 as factor codes, x[1] takes reals from 0 to 99.9; members
// are 1..n plus n/3 repeats.
RandomNode randomNode(std::mt19937 &gen, unsigned int n) {
  auto pick = [&](unsigned int k) { return static_cast<unsigned int>(gen() % k) + 1; };
  RandomNode r;
  r.x.resize(3);
  for (unsigned int i = 0; i < n; ++i) {
    r.x[0].push_back(pick(6));
    r.x[1].push_back((gen() % 1000) / 10.0);
    r.x[2].push_back(pick(4));
  }
  for (unsigned int i = 1; i <= n; ++i) r.members.push_back(i);
  for (unsigned int k = 0; k < n / 3; ++k) r.members.push_back(pick(n));
  return r;
}

}  // namespace

NATIVE_TEST(grow_multivariate_rules_match_plain_computation) {
  // Two real responses and a three-class factor (every response scored:
  // ytry 0 and ytry above the count alike), nodes of 6 to 40 members with
  // bootstrap repeats; the first response is constant in some rounds, which
  // must not stop the split.
  std::mt19937 gen(31);
  for (unsigned int rule : {14u, 15u, 16u, 26u}) {
    unsigned int compared = 0;
    for (unsigned int round = 0; round < 20; ++round) {
      const unsigned int n = 6 + static_cast<unsigned int>(gen() % 35);
      RandomNode node = randomNode(gen, n);
      std::vector<std::vector<double>> y(3);
      for (unsigned int i = 0; i < n; ++i) {
        // In every fourth round, starting at round 1, the first response is the constant 7.
        y[0].push_back(round % 4 == 1 ? 7.0 : static_cast<double>(gen() % 30));
        y[1].push_back((gen() % 1000) / 7.0 + node.x[1][i]);
        y[2].push_back(static_cast<double>(gen() % 3 + 1));
      }
      std::vector<unsigned int> classes = {0, 0, 3};
      // Rule 26 reads the third response as real.
      if (rule == 26) classes = {0, 0, 0};
      GrowFixture f(node.x, "RRC", std::vector<unsigned int>(n, 1), std::vector<double>(n, 0.0));
      // ytry alternates between 0 and 5, which is above the three responses.
      Responses r(f, y, classes, round % 2 ? 0 : 5);
      std::vector<Scored> scored = overMembers(y, classes, node.members);
      double expected = largestOverCandidates(f, node.members, [&](unsigned int, const std::vector<char> &left) {
        // Rule 14 gives w 0, rule 15 w 1 and rule 16 w 2.
        return rule == 26 ? plainMahalanobis(scored, left, nullptr) : plainAverage(scored, left, rule - 14);
      });
      Found got = runRule(f, rule, node.members);
      // The tolerance is relative to the expected value and never tighter than 1e-8.
      CHECK_NEAR(got.stat, expected, 1e-8 * std::max(1.0, std::fabs(expected)));
      ++compared;
    }
    CHECK(compared == 20);
  }
}

NATIVE_TEST(grow_unsupervised_rules_match_plain_computation) {
  // ytry = p - 1: every other covariate scores a split, factor covariates
  // by their levels.
  std::mt19937 gen(37);
  for (unsigned int rule : {11u, 12u, 13u}) {
    for (unsigned int round = 0; round < 20; ++round) {
      const unsigned int n = 6 + static_cast<unsigned int>(gen() % 35);
      RandomNode node = randomNode(gen, n);
      GrowFixture f(node.x, "RRC", std::vector<unsigned int>(n, 1), std::vector<double>(n, 0.0));
      Responses r(f, {}, {}, 2);
      // x[2] takes codes 1..4, so it is scored as a four-class factor.
      std::vector<unsigned int> classes = {0, 0, 4};
      std::vector<Scored> all = overMembers(node.x, classes, node.members);
      double expected = largestOverCandidates(f, node.members, [&](unsigned int j, const std::vector<char> &left) {
        std::vector<Scored> others;
        for (unsigned int k = 1; k <= 3; ++k)
          if (k != j) others.push_back(all[k - 1]);
        return plainAverage(others, left, rule - 11);
      });
      Found got = runRule(f, rule, node.members);
      CHECK_NEAR(got.stat, expected, 1e-8 * std::max(1.0, std::fabs(expected)));
    }
  }
}

NATIVE_TEST(grow_multivariate_rule_edge_cases) {
  const std::vector<unsigned int> four = {1, 2, 3, 4};
  // Every scored response constant: no split from any of the rules.
  for (unsigned int rule : {14u, 15u, 16u, 26u}) {
    GrowFixture f({{1, 2, 3, 4}}, "R", {1, 1, 1, 1}, {0, 0, 0, 0});
    // For rules 14 to 16 the second response is a two-class factor; for rule 26 both responses are
    // real.
    Responses r(f, {{3, 3, 3, 3}, {1, 1, 1, 1}}, {0, rule == 26 ? 0u : 2u}, 0);
    CHECK(ISNAN(runRule(f, rule, four).stat));
  }
  // A single factor response split into pure daughters scores exactly 2
  // under rule 16, and so does a factor covariate scoring a split of
  // another under rule 13.
  {
    GrowFixture f({{1, 2, 3, 4}}, "R", {1, 1, 1, 1}, {0, 0, 0, 0});
    Responses r(f, {{1, 1, 2, 2}}, {2}, 0);
    Found got = runRule(f, 16, four);
    CHECK_EQ(got.stat, 2.0);
    // Split point 2 sends members 1 and 2 left, the two members of class 1.
    CHECK_EQ(got.point, 2.0);
  }
  {
    GrowFixture f({{1, 2, 3, 4}, {1, 1, 2, 2}}, "RC", {1, 1, 1, 1}, {0, 0, 0, 0});
    // Splitting the real covariate 1 at 2 leaves the factor covariate pure on both sides, so it
    // scores 2.
    Responses r(f, {}, {}, 1);
    Found got = runRule(f, 13, four);
    CHECK_EQ(got.stat, 2.0);
    CHECK_EQ(got.covariate, 1u);
  }
  // Mahalanobis with one varying response and no fixed matrix: the
  // standardised statistic of that response (rule 14).
  {
    GrowFixture f({{1, 2, 3, 4, 5}}, "R", {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0});
    // The first response is constant and dropped; the second alone is scored.
    std::vector<std::vector<double>> y = {{4, 4, 4, 4, 4}, {1, 2, 3, 10, 11}};
    Responses r(f, y, {0, 0}, 0);
    std::vector<unsigned int> five = {1, 2, 3, 4, 5};
    // The reference is built from the varying response alone under w 0, which rules 26 and 14 must
    // both reach.
    std::vector<Scored> varying = overMembers({y[1]}, {0}, five);
    double expected = largestOverCandidates(f, five, [&](unsigned int, const std::vector<char> &left) {
      return plainAverage(varying, left, 0);
    });
    CHECK_NEAR(runRule(f, 26, five).stat, expected, 1e-12);
    CHECK_NEAR(runRule(f, 14, five).stat, expected, 1e-12);
  }
  // A fixed matrix replaces the estimated inverse (rows and columns of the
  // varying responses only).
  {
    std::mt19937 gen(41);
    RandomNode node = randomNode(gen, 25);
    std::vector<std::vector<double>> y(3);
    for (unsigned int i = 0; i < 25; ++i) {
      y[0].push_back((gen() % 100) / 3.0);
      y[1].push_back(5.0);
      y[2].push_back(node.x[0][i] + (gen() % 10) / 10.0);
    }
    // Row and column 2 belong to the constant second response and are cut away; only the 2, 0.5,
    // 0.5, 1 block enters the statistic.
    std::vector<std::vector<double>> fixed = {{2, 9, 0.5}, {9, 9, 9}, {0.5, 9, 1}};
    std::vector<double *> rowPtr(4, nullptr);
    // Ten entries: row a starts at (a - 1) * 3 and is read at offsets 1..3, reaching entry 9.
    std::vector<double> storage(10);
    for (unsigned int a = 1; a <= 3; ++a) {
      rowPtr[a] = storage.data() + (a - 1) * 3;  // 1-based: [a][1..3]
      for (unsigned int b = 1; b <= 3; ++b) rowPtr[a][b] = fixed[a - 1][b - 1];
    }
    GrowFixture f(node.x, "RRC", std::vector<unsigned int>(25, 1), std::vector<double>(25, 0.0));
    Responses r(f, y, {0, 0, 0}, 0);
    BV_RF_qStarPlus = rowPtr.data();
    std::vector<Scored> scored = overMembers(y, {0, 0, 0}, node.members);
    double expected = largestOverCandidates(f, node.members, [&](unsigned int, const std::vector<char> &left) {
      return plainMahalanobis(scored, left, &fixed);
    });
    CHECK_NEAR(runRule(f, 26, node.members).stat, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
  }
}

NATIVE_TEST(grow_multivariate_response_draws) {
  // ytry = 1 of two responses: the split is the best of one of them; with
  // weights (0, 1) always of the second.
  std::mt19937 gen(43);
  unsigned int first = 0, second = 0;
  for (unsigned int round = 0; round < 12; ++round) {
    RandomNode node = randomNode(gen, 20);
    std::vector<std::vector<double>> y(2);
    for (unsigned int i = 0; i < 20; ++i) {
      // The first response tracks covariate x[0], while the second is drawn independently.
      y[0].push_back(node.x[0][i] * 3 + (gen() % 5));
      y[1].push_back((gen() % 100) / 9.0);
    }
    auto bestOf = [&](GrowFixture &f, size_t k) {
      std::vector<Scored> one = overMembers({y[k]}, {0}, node.members);
      return largestOverCandidates(f, node.members, [&](unsigned int, const std::vector<char> &left) {
        return plainAverage(one, left, 0);
      });
    };
    {
      GrowFixture f(node.x, "RRC", std::vector<unsigned int>(20, 1), std::vector<double>(20, 0.0));
      Responses r(f, y, {0, 0}, 1);
      // A different chain seed each round lets the drawn response vary across rounds.
      randomSetUChain(1, -static_cast<int>(100 + round));
      const double got = runRule(f, 14, node.members).stat;
      const double a = bestOf(f, 0), b = bestOf(f, 1);
      // The statistic must match the best split of exactly one response, and which one it matched
      // is tallied.
      if (std::fabs(got - a) < 1e-9) ++first;
      else if (std::fabs(got - b) < 1e-9) ++second;
      else CHECK(false);
    }
    {
      GrowFixture f(node.x, "RRC", std::vector<unsigned int>(20, 1), std::vector<double>(20, 0.0));
      // With weights (0, 1) the draw takes the second response.
      Responses r(f, y, {0, 0}, 1, {0.0, 1.0});
      CHECK_NEAR(runRule(f, 14, node.members).stat, bestOf(f, 1), 1e-9);
      // All responses of positive weight when ytry covers them all.
      BV_RF_ytry = 2;
      // ytry 2 now covers both responses, yet the zero weight still keeps the first one out.
      CHECK_NEAR(runRule(f, 14, node.members).stat, bestOf(f, 1), 1e-9);
    }
  }
  // Over 12 rounds each response must have been drawn at least once.
  CHECK(first > 0 && second > 0);
}
