// Bootstrap samples and the weighted sampling distributions.
#include <algorithm>
#include <vector>

#include "grow_fixture.h"
#include "harness.h"
#include "engine/grow/draw_index.h"
#include "engine/grow/sampling.h"
#include "request_fixture.h"

namespace {

// Returns the 1-based list 0..n, where slot 0 is a placeholder and slots 1..n name the cases; for
// example, n = 3 gives {0, 1, 2, 3}.
std::vector<unsigned int> iota1(unsigned int n) {
  std::vector<unsigned int> v(n + 1);
  for (unsigned int i = 0; i <= n; ++i) v[i] = i;
  return v;
}

// Fixture over n cases with one constant covariate and no events.
struct BootFixture : GrowFixture {
  explicit BootFixture(unsigned int cases)
      : GrowFixture({std::vector<double>(cases, 1.0)}, "R", std::vector<unsigned int>(cases, 1),
                    std::vector<double>(cases, 0.0)) {}
  // Bootstraps tree 1 in grow mode from a list of all n cases into a buffer of sampleSize + 1
  // slots (1-based), using a throwaway root node. It returns the drawn cases without slot 0. The
  // membership rows the call fills stay in the globals for the tests to read.
  std::vector<unsigned int> draw(unsigned int sampleSize) {
    std::vector<unsigned int> list = iota1(n), sample(sampleSize + 1, 0);
    Node *root = makeNode(p);
    bootstrap(RF_GROW, 1, root, list.data(), n, sample.data(), sampleSize);
    freeNodeGeneric(root);
    return std::vector<unsigned int>(sample.begin() + 1, sample.end());
  }
};

// A distribution over the given weights, with the sorted order and density
// size the data preparation would make.
struct Dist {
  std::vector<double> w;
  std::vector<unsigned int> sorted;
  std::vector<char> flags;
  DistributionObj *obj;
  // Builds a distribution over 1-based weights (slot 0 holds 0). The sorted order is ascending by
  // weight, and the stable sort keeps ties in index order. Flags are attached only when an
  // eligibility list is given. densitySize is the weight total truncated to an integer: {1, 2}
  // gives 3, and {0.5, 1, 1.5} gives 3. initializeCDFNew runs last because it reads every field
  // set above.
  Dist(char type, const std::vector<double> &weights, const std::vector<char> &eligible = {}) {
    w.assign(1, 0.0);
    w.insert(w.end(), weights.begin(), weights.end());
    unsigned int n = static_cast<unsigned int>(weights.size());
    sorted = iota1(n);
    std::stable_sort(sorted.begin() + 1, sorted.end(), [&](unsigned int a, unsigned int b) { return w[a] < w[b]; });
    obj = makeDistributionObjRaw();
    obj->weightType = type;
    obj->size = n;
    obj->weight = w.data();
    obj->weightSorted = sorted.data();
    if (!eligible.empty()) {
      flags.assign(1, 0);
      flags.insert(flags.end(), eligible.begin(), eligible.end());
      obj->flags = flags.data();
    }
    double total = 0;
    for (double x : weights) total += x;
    obj->densitySize = static_cast<unsigned int>(total);
    initializeCDFNew(1, obj);
  }
  // The CDF state is discarded before the object that holds it is freed.
  ~Dist() {
    discardCDFNew(1, obj);
    freeDistributionObjRaw(obj);
  }
};

}  // namespace

// With no options set, the sample is the identity list and every case counts once.
NATIVE_TEST(grow_bootstrap_modes_fill_membership_rows) {
  {
    // No resampling: every case in-bag once, nothing out-of-bag.
    BootFixture f(5);
    std::vector<unsigned int> s = f.draw(5);
    CHECK(s == std::vector<unsigned int>({1, 2, 3, 4, 5}));
    CHECK_EQ(BV_RF_ibgSize[1], 5u);
    CHECK_EQ(BV_RF_oobSize[1], 0u);
    for (unsigned int i = 1; i <= 5; ++i) CHECK_EQ(BV_RF_bootMembershipCount[1][i], 1u);
  }
  {
    // User counts (0, 2, 1), with the returned counts requested.
    BootFixture f(3);
    // The boot mode sits in the option word from bit 19 upward; useRequest(0) then re-reads the
    // options.
    BV_RF_opt = BOOT_MODE_USER << 19;
    BV_RF_optHigh = OPTH_MEMBERSHIP;
    useRequest(0);
    BV_RF_bootstrapSize = 3;
    BV_RF_bootstrapIn[1][1] = 0;
    BV_RF_bootstrapIn[1][2] = 2;
    BV_RF_bootstrapIn[1][3] = 1;
    // The counts (0, 2, 1) give case 2 twice and then case 3. Case 1, never drawn, becomes the
    // only out-of-bag case. The in-bag size counts distinct cases (2), not draws (3).
    std::vector<unsigned int> s = f.draw(3);
    CHECK(s == std::vector<unsigned int>({2, 2, 3}));
    CHECK_EQ(BV_RF_bootMembershipCount[1][1], 0u);
    CHECK_EQ(BV_RF_bootMembershipCount[1][2], 2u);
    CHECK_EQ(BV_RF_bootMembershipCount[1][3], 1u);
    CHECK_EQ(BV_RF_BOOT_CT_ptr[1][2], 2);
    CHECK_EQ(BV_RF_ibgSize[1], 2u);
    CHECK_EQ(BV_RF_ibgMembershipIndex[1][1], 2u);
    CHECK_EQ(BV_RF_ibgMembershipIndex[1][2], 3u);
    CHECK_EQ(BV_RF_oobSize[1], 1u);
    CHECK_EQ(BV_RF_oobMembershipIndex[1][1], 1u);
    CHECK_EQ(static_cast<int>(BV_RF_oobMembershipFlag[1][1]), 1);
    CHECK_EQ(static_cast<int>(BV_RF_bootMembershipFlag[1][1]), 0);
    CHECK_EQ(BV_RF_bootMembershipIndex[1][2], 2u);
  }
}

NATIVE_TEST(grow_bootstrap_uniform_draws) {
  {
    // With replacement: the in-bag lists agree with the counts, and about
    // 1 - 1/e of the cases are drawn.
    BootFixture f(2000);
    BV_RF_opt = BOOT_MODE_RANDOM << 19;
    useRequest(0);
    f.draw(2000);
    unsigned int total = 0, drawn = 0;
    for (unsigned int i = 1; i <= 2000; ++i) {
      total += BV_RF_bootMembershipCount[1][i];
      if (BV_RF_bootMembershipCount[1][i] > 0) ++drawn;
      CHECK_EQ(static_cast<int>(BV_RF_bootMembershipFlag[1][i]), BV_RF_bootMembershipCount[1][i] > 0 ? 1 : 0);
    }
    CHECK_EQ(total, 2000u);
    CHECK_EQ(BV_RF_ibgSize[1], drawn);
    CHECK_EQ(BV_RF_ibgSize[1] + BV_RF_oobSize[1], 2000u);
    // The expected share of cases drawn is 1 - 1/e, about 0.632, or roughly 1264 of 2000; the
    // window 1200..1330 allows for sampling noise.
    CHECK(drawn > 1200 && drawn < 1330);
  }
  {
    // Without replacement, a full-size sample is a permutation and a
    // smaller one never repeats a case.
    BootFixture f(50);
    BV_RF_opt = BOOT_MODE_RANDOM << 19;
    BV_RF_optHigh = OPTH_BOOT_SWOR;
    useRequest(0);
    std::vector<unsigned int> s = f.draw(50);
    std::sort(s.begin(), s.end());
    std::vector<unsigned int> all = iota1(50);
    CHECK(s == std::vector<unsigned int>(all.begin() + 1, all.end()));
    s = f.draw(30);
    std::sort(s.begin(), s.end());
    CHECK(std::adjacent_find(s.begin(), s.end()) == s.end());
    // Fifty cases cannot fill 51 draws without replacement, so the draw must end fatally.
    CHECK_FATAL(f.draw(51), "No cases left to select for bootstrap SWOR of size");
  }
}

NATIVE_TEST(grow_bootstrap_weighted_draws) {
  for (char type : {2, 3}) {
    // Weights 1, 2, 3, 0 (integer) or 0.5, 1, 1.5, 0 (real): frequencies
    // proportional to the weights, the zero-weight case never drawn.
    BootFixture f(4);
    BV_RF_opt = BOOT_MODE_RANDOM << 19;
    useRequest(0);
    double scale = type == 2 ? 1.0 : 0.5;
    // Case 4 has weight 0 and comes first in the ascending order. The density size 6 is the
    // integer total 1 + 2 + 3, so case i is expected with frequency i / 6.
    std::vector<double> w = {0, 1 * scale, 2 * scale, 3 * scale, 0};
    std::vector<unsigned int> sorted = {0, 4, 1, 2, 3};
    BV_RF_subjWeight = w.data();
    BV_RF_subjWeightType = type;
    BV_RF_subjWeightSorted = sorted.data();
    BV_RF_subjWeightDensitySize = 6;
    BV_RF_bootstrapSize = 12000;
    std::vector<unsigned int> s;
    {
      std::vector<unsigned int> list = iota1(4), sample(12001);
      // A 12000-draw sample overflows the fixture's membership index row, so a local buffer stands
      // in. The row is restored right after, before that buffer goes out of scope.
      BV_RF_bootMembershipIndex[1] = sample.data();  // room for the large sample
      Node *root = makeNode(1);
      bootstrap(RF_GROW, 1, root, list.data(), 4, sample.data(), 12000);
      freeNodeGeneric(root);
      BV_RF_bootMembershipIndex[1] = f.drawListRows[1];
    }
    CHECK_EQ(BV_RF_bootMembershipCount[1][4], 0u);
    for (unsigned int i = 1; i <= 3; ++i)
      CHECK_NEAR(BV_RF_bootMembershipCount[1][i] / 12000.0, i / 6.0, 0.02);
  }
  {
    // A single case with weight: always drawn; without replacement a second
    // draw finds nothing left.
    BootFixture f(3);
    BV_RF_opt = BOOT_MODE_RANDOM << 19;
    useRequest(0);
    // Only case 2 carries weight, and the zero-weight cases 1 and 3 lead the sorted order, so
    // every draw must be case 2.
    std::vector<double> w = {0, 0, 2.5, 0};
    std::vector<unsigned int> sorted = {0, 1, 3, 2};
    BV_RF_subjWeight = w.data();
    BV_RF_subjWeightType = 3;
    BV_RF_subjWeightSorted = sorted.data();
    std::vector<unsigned int> s = f.draw(3);
    CHECK(s == std::vector<unsigned int>({2, 2, 2}));
    // Without replacement, the one weighted case can be drawn once, and a second draw finds no
    // case left.
    BV_RF_optHigh = OPTH_BOOT_SWOR;
    useRequest(0);
    CHECK(f.draw(1) == std::vector<unsigned int>({2}));
    CHECK_FATAL(f.draw(2), "No cases left to select for bootstrap SWOR of size");
  }
}

NATIVE_TEST(grow_distribution_real_weights_pass_removed_mass_on) {
  GrowFixture f({{1, 2, 3}}, "R", {1, 1, 1}, {0, 0, 0});
  Dist d(3, {1, 2, 3});
  // Real weights 1, 2, 3 give the cumulative values 1, 3, 6, checked exactly (tolerance 0).
  CHECK_EQ(d.obj->cdfCount, 3u);
  CHECK_NEAR(d.obj->cdf[1], 1, 0);
  CHECK_NEAR(d.obj->cdf[2], 3, 0);
  CHECK_NEAR(d.obj->cdf[3], 6, 0);
  // Draw until the entry with weight 2 comes up, then remove it.
  while (sampleFromCDFNew(ran1B, 1, d.obj) != 2) {
  }
  // After entry 2 is removed, cdf[2] equals cdf[1], so entry 2 has zero mass. cdf[3] stays 6, so
  // entry 3 now spans 1..6 and takes the removed mass: 5 of 6.
  updateCDFNew(1, d.obj);
  CHECK_NEAR(d.obj->cdf[1], 1, 0);
  CHECK_NEAR(d.obj->cdf[2], 1, 0);
  CHECK_NEAR(d.obj->cdf[3], 6, 0);
  unsigned int third = 0, trials = 12000;
  for (unsigned int i = 0; i < trials; ++i) {
    unsigned int e = sampleFromCDFNew(ran1B, 1, d.obj);
    CHECK(e == 1 || e == 3);
    if (e == 3) ++third;
  }
  CHECK_NEAR(third / static_cast<double>(trials), 5.0 / 6.0, 0.015);
}

NATIVE_TEST(grow_distribution_integer_weights_remove_every_copy) {
  GrowFixture f({{1, 2, 3}}, "R", {1, 1, 1}, {0, 0, 0});
  {
    // Integer weights {1, 2} expand to three copies in the density table. Slots 1 and 2 hold entry
    // 2 and slot 3 holds entry 1. Removing entry 2 leaves the single copy of entry 1 in slot 1.
    Dist d(2, {1, 2});
    CHECK_EQ(d.obj->densityTop, 3u);
    CHECK_EQ(d.obj->density[1], 2u);
    CHECK_EQ(d.obj->density[2], 2u);
    CHECK_EQ(d.obj->density[3], 1u);
    while (sampleFromCDFNew(ran1B, 1, d.obj) != 2) {
    }
    updateCDFNew(1, d.obj);
    CHECK_EQ(d.obj->densityTop, 1u);
    CHECK_EQ(d.obj->density[1], 1u);
  }
  // Random integer weights, some entries excluded: drawing without
  // replacement yields each eligible positive-weight entry exactly once,
  // and after every removal the table holds exactly the remaining copies,
  // each entry's slot list pointing at its own copies.
  for (unsigned int round = 0; round < 20; ++round) {
    std::vector<double> w;
    std::vector<char> eligible;
    for (unsigned int e = 1; e <= 12; ++e) {
      w.push_back(static_cast<double>(drawIndex(ran1B(1), 6) - 1));
      eligible.push_back(drawIndex(ran1B(1), 4) > 1 ? 1 : 0);
    }
    // Only entries that are eligible and have positive weight can be drawn; remaining[e] starts at
    // each such entry's copy count.
    Dist d(2, w, eligible);
    std::vector<unsigned int> remaining(13, 0);
    unsigned int expected = 0;
    for (unsigned int e = 1; e <= 12; ++e)
      if (eligible[e - 1] && w[e - 1] > 0) {
        remaining[e] = static_cast<unsigned int>(w[e - 1]);
        ++expected;
      }
    std::vector<unsigned int> seen;
    // A draw of 0 means nothing is left. Each pick is removed at once, and zeroing remaining[e]
    // mirrors the removal of every copy of it.
    for (unsigned int e; (e = sampleFromCDFNew(ran1B, 1, d.obj)) != 0;) {
      CHECK(remaining[e] > 0);
      seen.push_back(e);
      updateCDFNew(1, d.obj);
      remaining[e] = 0;
      unsigned int copies = 0;
      for (unsigned int g = 1; g <= 12; ++g) copies += remaining[g];
      // The table top must equal the copies still owed. Each entry's slot list must point inside
      // the table at its own copies, in ascending slot order.
      CHECK_EQ(d.obj->densityTop, copies);
      for (unsigned int g = 1; g <= 12; ++g)
        for (unsigned int c = 1; c <= remaining[g]; ++c) {
          unsigned int slot = d.obj->densityLocation[g][c];
          CHECK(slot >= 1 && slot <= d.obj->densityTop);
          CHECK_EQ(d.obj->density[slot], g);
          if (c > 1) CHECK(d.obj->densityLocation[g][c - 1] < slot);
        }
      // Twelve entries can yield at most twelve picks, so a thirteenth pick ends the loop instead
      // of letting it run on.
      if (seen.size() > 12) break;
    }
    CHECK_EQ(static_cast<unsigned int>(seen.size()), expected);
  }
}

NATIVE_TEST(grow_distribution_uniform_and_vector_picks) {
  GrowFixture f({{1, 2, 3}}, "R", {1, 1, 1}, {0, 0, 0});
  {
    // Uniform type 1 with entries 2 and 5 flagged out: draining the distribution must yield
    // exactly 1, 3 and 4.
    Dist d(1, {1, 1, 1, 1, 1}, {1, 0, 1, 1, 0});
    std::vector<unsigned int> seen;
    for (unsigned int e; (e = sampleFromCDFNew(ran1B, 1, d.obj)) != 0;) {
      seen.push_back(e);
      updateCDFNew(1, d.obj);
    }
    std::sort(seen.begin(), seen.end());
    CHECK(seen == std::vector<unsigned int>({1, 3, 4}));
  }
  {
    Dist d(7, {1, 2});  // unknown type: nothing is ever drawn
    CHECK_EQ(sampleFromCDFNew(ran1B, 1, d.obj), 0u);
  }
  std::vector<unsigned int> v = {0, 10, 20, 30};
  unsigned int slot = 99;
  // For an empty vector (size 0) the call returns 0 and leaves the slot untouched, as the sentinel
  // 99 shows.
  CHECK_EQ(sampleUniformlyFromVector(1, v.data(), 0, &slot), 0u);
  CHECK_EQ(slot, 99u);
  // For size 3, the slot lies in 1..3 and the returned value is the vector entry at that slot.
  unsigned int picked = sampleUniformlyFromVector(1, v.data(), 3, &slot);
  CHECK(slot >= 1 && slot <= 3);
  CHECK_EQ(picked, v[slot]);
}

NATIVE_TEST(grow_node_signature_marks_all_missing_variables) {
  // Case 2 lacks covariate 1, case 3 lacks the time response; the training
  // list is (-1, 1) and the test list (-1, 1, 2).
  BootFixture f(4);
  // Case 2 maps to missing record 1 and case 3 to record 2; a 0 maps to no record.
  std::vector<unsigned int> recordMap = {0, 0, 1, 2, 0};
  // The sign rows are indexed by variable and then by record: record 2 lacks response 1, and
  // record 1 lacks covariate 1.
  std::vector<int> row1 = {0, 0, 1}, row2 = {0, 0, 0}, row3 = {0, 1, 0};  // response 1, response 2, covariate 1
  std::vector<int *> sign = {nullptr, row1.data(), row2.data(), row3.data()};
  // In both lists, -1 names response 1 and positive entries name covariates.
  std::vector<int> list = {0, -1, 1}, testList = {0, -1, 1, 2};
  unsigned int savedSize = BV_RF_mRecordSize, savedF = BV_RF_fmRecordSize, savedIdx = BV_RF_mpIndexSize,
               savedFIdx = BV_RF_fmpIndexSize;
  unsigned int *savedMap = BV_RF_mRecordMap;
  int **savedSign = BV_RF_mpSign;
  int *savedList = BV_RF_mpIndex, *savedFList = BV_RF_fmpIndex;
  BV_RF_mRecordSize = 2;
  BV_RF_mRecordMap = recordMap.data();
  BV_RF_mpSign = sign.data();
  BV_RF_mpIndex = list.data();
  BV_RF_mpIndexSize = 2;
  BV_RF_fmRecordSize = 1;
  BV_RF_fmpIndex = testList.data();
  BV_RF_fmpIndexSize = 3;
  // In the expected signs, 1 means some members lack the variable, 0 means none do, and -1 means
  // every member does. The third case, whose only member lacks the time response, is refused with
  // flag 0. In predict mode, the node also gets one sign per test-list entry.
  struct Case {
    std::vector<unsigned int> members;
    char mode;
    char flag;
    std::vector<int> sign, testSign;
  } cases[] = {
      {{1, 2, 3, 4}, RF_GROW, 1, {1, 1}, {}},
      {{2, 2}, RF_GROW, 1, {0, -1}, {}},
      {{3}, RF_GROW, 0, {-1, 0}, {}},
      {{2, 2}, RF_PRED, 1, {0, -1}, {1, -1, 1}},
  };
  for (const Case &c : cases) {
    std::vector<unsigned int> m(1, 0);
    m.insert(m.end(), c.members.begin(), c.members.end());
    Node *node = makeNode(1);
    CHECK_EQ(static_cast<int>(getNodeSign(c.mode, 1, node, m.data(), static_cast<unsigned int>(c.members.size()))),
             static_cast<int>(c.flag));
    for (unsigned int p = 1; p <= 2; ++p) CHECK_EQ(node->mpSign[p], c.sign[p - 1]);
    CHECK_EQ(node->fmpIndexSize, static_cast<unsigned int>(c.testSign.size()));
    for (unsigned int q = 1; q <= c.testSign.size(); ++q) CHECK_EQ(node->fmpSign[q], c.testSign[q - 1]);
    // A node that already holds a sign vector must refuse a second one fatally.
    CHECK_FATAL(stackMPSign(node, 3), "mpIndexSize has been previously defined:");
    freeNodeGeneric(node);
  }
  // A list made of one covariate missing in every member refuses the node.
  BV_RF_mpIndex = list.data() + 1;
  BV_RF_mpIndexSize = 1;
  std::vector<unsigned int> m = {0, 2};
  Node *node = makeNode(1);
  CHECK_EQ(static_cast<int>(getNodeSign(RF_GROW, 1, node, m.data(), 1)), 0);
  stackNodeLMPIndex(node, 2);
  // Stacking the node's index list twice must fail fatally.
  CHECK_FATAL(stackNodeLMPIndex(node, 2), "lmpIndex has been previously defined:");
  freeNodeGeneric(node);
  // The missing-data globals are put back so later tests see their earlier values.
  BV_RF_mRecordSize = savedSize;
  BV_RF_fmRecordSize = savedF;
  BV_RF_mpIndexSize = savedIdx;
  BV_RF_fmpIndexSize = savedFIdx;
  BV_RF_mRecordMap = savedMap;
  BV_RF_mpSign = savedSign;
  BV_RF_mpIndex = savedList;
  BV_RF_fmpIndex = savedFList;
}
