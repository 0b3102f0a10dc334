// Factor split tables and the complementary-pair words.
#include <map>
#include <vector>

#include "grow_fixture.h"
#include "harness.h"

namespace {
// Lists the booked masks group by group: group k holds size[k] masks, both tables one-based, in
// the order they were booked.
std::vector<unsigned int> booked(Factor *f) {
  std::vector<unsigned int> masks;
  unsigned int *size = static_cast<unsigned int *>(f->cardinalGroupSize);
  for (unsigned int k = 1; k <= f->cardinalGroupCount; ++k)
    for (unsigned int s = 1; s <= size[k]; ++s) masks.push_back(f->cardinalGroupBinary[k][s]);
  return masks;
}
}  // namespace

NATIVE_TEST(grow_factor_tables_list_each_split_once) {
  // Masks are level bit sets (bit 0 is level 1), grouped by set size up to half of L; at exactly
  // half only the sets holding level 1 stay, so L = 4 gives 4 singletons and 3 of the 6 pairs, 2^3
  // - 1 = 7.
  struct Case {
    unsigned int levels;
    std::vector<unsigned int> masks;
  } cases[] = {
      {2, {1}},
      {3, {1, 2, 4}},
      {4, {1, 2, 4, 8, 3, 5, 9}},
      {5, {1, 2, 4, 8, 16, 3, 5, 9, 17, 6, 10, 18, 12, 20, 24}},
  };
  for (const Case &c : cases) {
    Factor *f = makeFactor(c.levels, 1);
    CHECK(booked(f) == c.masks);
    // Entry cardinalGroupCount + 1 of the size table holds the total mask count.
    CHECK_EQ(static_cast<unsigned int *>(f->cardinalGroupSize)[f->cardinalGroupCount + 1],
             static_cast<unsigned int>(c.masks.size()));
    freeFactor(f);
  }
  // Every one of the 2^(L-1) - 1 splits of a larger factor appears once
  // when a set and its complement are identified.
  Factor *f = makeFactor(10, 1);
  std::vector<unsigned int> masks = booked(f);
  CHECK_EQ(static_cast<unsigned int>(masks.size()), 511u);
  std::map<unsigned int, int> seen;
  // Each mask is replaced by the side of its pair that holds level 1; 511 distinct keys means no
  // split appears twice.
  for (unsigned int m : masks) seen[(m & 1u) ? m : (~m & 1023u)]++;
  CHECK_EQ(static_cast<unsigned int>(seen.size()), 511u);
  freeFactor(f);
  // Above 32 levels the group sizes are carried as doubles.
  f = makeFactor(40, 0);
  // Entry 21 is the total after the 20 groups: 2^39 - 1 splits of 40 levels, which does not fit an
  // unsigned int; two words cover the 40 levels.
  CHECK_NEAR(static_cast<double *>(f->cardinalGroupSize)[21], 549755813887.0, 1);
  CHECK_EQ(f->mwcpSize, 2u);
  freeFactor(f);
  // C(40, 20) = 137846528820 exceeds 32 bits and is fatal, while C(32, 16) still fits.
  CHECK_FATAL(nChooseK(40, 20, 1), "Arithmetic Overflow Encountered in nChooseK(n, k).");
  CHECK_NEAR(nChooseK(32, 16, 1), 601080390, 0);
  f = makeFactor(33, 0);
  CHECK_FATAL(bookFactor(f), "Minimum or Maximum number of factor levels violated in bookFactor().");
}

NATIVE_TEST(grow_factor_words_address_level_codes) {
  std::vector<unsigned int> words = {0, 0, 0};
  // Level 33 is bit 0 of word 2; level 32 is bit 31 of word 1.
  std::vector<double> present = {0, 2, 32, 33};
  // present[1..3] are codes 2, 32 and 33; relative pair 6 (bits 1 and 2) selects the second and
  // third, so codes 32 and 33 are set and answer 1 while the others answer 2.
  convertRelToAbsBinaryPair(1, 3, 40, 6u, present.data(), words.data());
  CHECK_EQ(words[1], 0x80000000u);
  CHECK_EQ(words[2], 1u);
  CHECK_EQ(static_cast<int>(splitOnFactor(33, words.data())), 1);
  CHECK_EQ(static_cast<int>(splitOnFactor(32, words.data())), 1);
  CHECK_EQ(static_cast<int>(splitOnFactor(2, words.data())), 2);
  CHECK_EQ(static_cast<int>(splitOnFactor(34, words.data())), 2);
}

NATIVE_TEST(grow_factor_random_pairs_are_uniform_over_splits) {
  GrowFixture fx({{1, 2, 3, 4}}, "C", {1, 1, 1, 1}, {0, 0, 0, 0});
  stackFactorInSitu(1);
  CHECK(BV_RF_factorList[1][4] != nullptr);
  std::vector<double> levels = {0, 3, 5, 6, 9};  // four levels present, codes up to 9
  std::map<unsigned int, int> count;
  const int trials = 14000;
  for (int t = 0; t < trials; ++t) {
    unsigned int w = 0;
    // &w - 1 gives the one-based word array whose word 1 is w; codes up to 9 fit in it.
    getRandomPair(1, 4, 9, levels.data(), &w - 1);
    unsigned int rel = 0;
    for (unsigned int i = 1; i <= 4; ++i)
      if (splitOnFactor(static_cast<unsigned int>(levels[i]), &w - 1) == 1) rel |= 1u << (i - 1);
    CHECK(rel != 0 && rel != 15u);
    // Normalised to the side holding the first present level, so each of the 7 = 2^3 - 1 splits of
    // four levels counts once; 14000 draws put about 2000 on each.
    count[(rel & 1u) ? rel : (~rel & 15u)]++;
  }
  CHECK_EQ(static_cast<unsigned int>(count.size()), 7u);
  for (auto &kv : count) CHECK_NEAR(kv.second / static_cast<double>(trials), 1.0 / 7.0, 0.015);
  // No table for three levels is allocated here, so asking for one is fatal.
  CHECK_FATAL(getRandomPair(1, 3, 9, levels.data(), nullptr), "Factor not allocated for size:");
  unstackFactorInSitu(1);
  CHECK(BV_RF_factorList[1] == nullptr);
}
