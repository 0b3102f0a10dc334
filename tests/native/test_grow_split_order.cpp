// The order of a covariate over a node's working list: along it the split
// search meets the same values and the same cases as along indexx's order,
// with bootstrap copies of cases and with equal values of distinct cases.
#include "harness.h"

#include <random>
#include <string>
#include <vector>

#include "engine/grow/split_order.h"
#include "engine/numeric/sort.h"

NATIVE_TEST(split_order_meets_the_cases_of_indexx) {
  std::mt19937 gen(2024);
  std::normal_distribution<double> normal;
  struct Case {
    unsigned int cases, draws;
    unsigned int levels;  // 0: continuous values, else that many distinct values
    bool signedZeros;
    bool outliers;  // a few far values crowd the rest into few buckets
  };
  const std::vector<Case> table = {
      {40, 60, 0, false, false},     {3000, 5000, 0, false, false}, {200, 63, 0, false, false},
      {200, 64, 0, false, false},    {5000, 5000, 3, false, false},  {500, 800, 40, false, false},
      {300, 700, 0, true, false},    {1, 100, 0, false, false},      {1000, 65, 1000, false, false},
      {3000, 4000, 0, false, true}};
  for (const Case &c : table) {
    std::vector<double> byCase(c.cases + 1);
    for (unsigned int i = 1; i <= c.cases; ++i) {
      double v = normal(gen);
      if (c.levels > 0) v = static_cast<double>(gen() % c.levels);
      if (c.signedZeros && i % 3 == 0) v = (i % 2) ? 0.0 : -0.0;
      if (c.outliers && i % 500 == 0) v *= 1e9;
      byCase[i] = v;
    }
    // A bootstrap sample: cases drawn with replacement, in draw order.
    std::vector<unsigned int> bag(c.draws + 1), working(c.draws + 1);
    std::uniform_int_distribution<unsigned int> draw(1, c.cases);
    for (unsigned int p = 1; p <= c.draws; ++p) bag[p] = draw(gen), working[p] = p;
    std::shuffle(working.begin() + 1, working.end(), gen);
    const unsigned int w = c.draws;
    std::vector<double> values(w + 1);
    for (unsigned int j = 1; j <= w; ++j) values[j] = byCase[bag[working[j]]];

    std::vector<unsigned int> got(w + 1, 0), expected(w + 1, 0);
    orderSplitValues(w, values.data(), working.data(), bag.data(), got.data());
    indexx(w, values.data(), expected.data());
    std::vector<bool> seen(w + 1, false);
    bool same = true, permutation = true;
    for (unsigned int k = 1; k <= w; ++k) {
      if (got[k] < 1 || got[k] > w || seen[got[k]]) {
        permutation = false;
        break;
      }
      seen[got[k]] = true;
      if (bag[working[got[k]]] != bag[working[expected[k]]] || values[got[k]] != values[expected[k]]) same = false;
    }
    if (!permutation || !same)
      harness::fail(__FILE__, __LINE__,
                    "cases=" + std::to_string(c.cases) + " draws=" + std::to_string(c.draws) +
                        " permutation=" + std::to_string(permutation) + " same=" + std::to_string(same));
  }
}
