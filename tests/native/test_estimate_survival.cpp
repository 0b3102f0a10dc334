// Terminal survival estimates against plain product-limit computations
// written out here, the grid and empty-node edge cases, the O(members +
// grid) at-risk counts against a direct count, and the membership records.
#include "harness.h"

#include <random>
#include <vector>

#include "engine/estimate/terminal.h"
#include "engine/numeric/nrutil.h"
#include "survival_fixture.h"
#include "request_fixture.h"

namespace {

// Direct estimates at time t from a member list (with multiplicity): walk
// every master time up to t, count deaths and the number at risk there.
struct Plain {
  // Survival starts at 1 and the hazards at 0, because the walk below only multiplies and adds;
  // csh and cif are indexed by cause 1..E, and slot 0 is unused.
  double survival = 1.0, hazard = 0.0;
  std::vector<double> csh, cif;
};

// The walk stops at the first master time after t, so t between two master times gets the value of
// the earlier one. Tied members at one position enter as a single step.
Plain plainAt(const SurvivalFixture &f, const std::vector<unsigned int> &members, double t, unsigned int E) {
  Plain p;
  p.csh.assign(E + 1, 0.0);
  p.cif.assign(E + 1, 0.0);
  // Master positions start at 1, as in the engine, so entry 0 of masterTime is never read.
  for (unsigned int pos = 1; pos < f.masterTime.size(); ++pos) {
    if (f.masterTime[pos] > t) break;
    std::vector<double> deaths(E + 1, 0.0);
    double atRisk = 0, all = 0;
    for (unsigned int i : members) {
      // A member whose own position is pos is still at risk there, so deaths at pos are divided by
      // a risk set that includes them.
      if (f.timeIndex[i] >= pos) atRisk += 1;
      if (f.timeIndex[i] == pos && f.status[i] > 0) {
        // With one event type every positive status is counted as cause 1; otherwise the status
        // value itself is the cause index and must lie in 1..E.
        deaths[E == 1 ? 1 : static_cast<unsigned int>(f.status[i])] += 1;
        all += 1;
      }
    }
    // A position with no event leaves every estimate unchanged; skipping it also avoids 0/0 when
    // nobody is left at risk.
    if (all == 0) continue;
    for (unsigned int e = 1; e <= E; ++e) {
      p.csh[e] += deaths[e] / atRisk;
      // The CIF increment uses survival just before this position, so this loop has to run before
      // the survival update below.
      p.cif[e] += p.survival * deaths[e] / atRisk;
    }
    // The hazard follows cause 1 only; with E == 1 that is every event.
    p.hazard += deaths[1] / atRisk;
    // Worked case: 9 at risk and 1 death give a factor of 1 - 1/9 = 8/9.
    p.survival *= 1.0 - all / atRisk;
  }
  return p;
}

// 1-based copy of a member list for the engine.
std::vector<unsigned int> oneBased(const std::vector<unsigned int> &v) {
  // The leading 0 fills index 0, so v[0] lands at index 1 as the engine's 1-based arrays expect.
  std::vector<unsigned int> out(1, 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// The caller owns the returned terminal and releases it with freeTerminal. When rmbr or ambr is
// null, local counters are passed so the engine always gets valid pointers.
Terminal *fillTerminal(const std::vector<unsigned int> &bag, const std::vector<unsigned int> &node,
                       unsigned int nodeID = 1, unsigned int *rmbr = nullptr, unsigned int *ambr = nullptr) {
  Terminal *term = makeTerminal();
  term->nodeID = nodeID;
  std::vector<unsigned int> b = oneBased(bag), a = oneBased(node);
  unsigned int r = 0, m = 0;
  updateTerminalNodeOutcomes(1, 1, term, b.data(), static_cast<unsigned int>(bag.size()), a.data(),
                             static_cast<unsigned int>(node.size()), rmbr ? rmbr : &r, ambr ? ambr : &m);
  return term;
}

// Eight cases on six master times with a tie at 3.5; the bag draws cases
// 3 and 6 twice and leaves case 7 out.
const std::vector<double> kMaster = {1.0, 2.0, 3.5, 4.0, 5.25, 6.0};
// Entry i-1 is case i's master position; cases 3 and 4 share position 3, and cases 2 and 8 share
// position 2.
const std::vector<unsigned int> kPosition = {1, 2, 3, 3, 4, 5, 6, 2};
// A status of 0 marks censoring and 1 marks an event; cases 2, 5 and 7 are censored.
const std::vector<double> kStatus = {1, 0, 1, 1, 0, 1, 0, 1};
// Nine entries in total, so bag-based sizes come out as 9 and not as the 7 distinct cases.
const std::vector<unsigned int> kBag = {1, 3, 3, 4, 5, 6, 6, 8, 2};
const std::vector<unsigned int> kNode = {1, 2, 3, 4, 5, 6, 7, 8};
// Before the first event, on an event time, between, after the last.
const std::vector<double> kGrid = {0.5, 2.0, 2.5, 4.5, 10.0};

}  // namespace

// Each grid point k is compared with plainAt run on the bag list, so repeated draws count once per
// copy. Case 7, which is in the node but not in the bag, takes no part in the estimates. For
// example, at 2.5 the bag has 9 at risk and 1 death at time 1, then 8 at risk and 1 death at time
// 2, so survival is 8/9 × 7/8 = 7/9.
NATIVE_TEST(estimate_survival_matches_plain_product_limit) {
  SurvivalFixture f(kMaster, kPosition, kStatus, kGrid);
  Terminal *term = fillTerminal(kBag, kNode);
  double mortality = 0;
  for (unsigned int k = 1; k <= kGrid.size(); ++k) {
    Plain p = plainAt(f, kBag, kGrid[k - 1], 1);
    CHECK_NEAR(term->survival[k], p.survival, 1e-12);
    CHECK_NEAR(term->nelsonAalen[k], p.hazard, 1e-12);
    mortality += p.hazard;
  }
  // Unweighted sum of the cumulative hazard over the grid points.
  CHECK_NEAR(term->mortality[1], mortality, 1e-12);
  // Grid point 1 is 0.5, before the first event at 1.0, so the values must be exactly the starting
  // values.
  CHECK_EQ(term->survival[1], 1.0);
  CHECK_EQ(term->nelsonAalen[1], 0.0);
  // Every member of the node (in bag or not) maps to the record.
  for (unsigned int i = 1; i <= 8; ++i) CHECK(BV_RF_tTermMembership[1][i] == term);
  // membrSize counts bag entries with repeats (9), not the node's 8 members.
  CHECK_EQ(term->membrSize, 9u);
  // There is one survival value per grid point, 5 in all.
  CHECK_EQ(term->sTimeSize, 5u);
  // Counts and local estimates are gone once the grid values exist.
  CHECK(term->atRiskCount == nullptr && term->eventCount == nullptr && term->eventTimeIndex == nullptr);
  CHECK(term->localRatio == nullptr && term->localSurvival == nullptr && term->localNelsonAalen == nullptr);
  freeTerminal(term);
}

// At time 1 the risk set is both copies of case 1 plus case 2, which is 3, with 2 deaths; this
// gives S = 1/3 and H = 2/3.
NATIVE_TEST(estimate_bootstrap_copies_count_twice) {
  // Case 1 dies at 1 and is drawn twice; case 2 is censored at 2.
  SurvivalFixture f({1.0, 2.0}, {1, 2}, {1, 0}, {1.0});
  Terminal *term = fillTerminal({1, 1, 2}, {1, 2});
  CHECK_NEAR(term->survival[1], 1.0 - 2.0 / 3.0, 1e-15);
  CHECK_NEAR(term->nelsonAalen[1], 2.0 / 3.0, 1e-15);
  freeTerminal(term);
}

// Both cases have no event times, so every grid value stays at its start. In the second case, an
// empty node is accepted only with OPT_EMPTY_NODE_OK.
NATIVE_TEST(estimate_nodes_without_events_and_empty_nodes) {
  SurvivalFixture f(kMaster, kPosition, kStatus, kGrid);
  struct Case {
    const char *what;
    std::vector<unsigned int> bag;
    bool emptyAllowed;
  } cases[] = {{"censored only", {2, 5, 7}, false}, {"empty, allowed", {}, true}};
  for (const Case &c : cases) {
    // Each change to BV_RF_opt is followed by useRequest(0) before the engine runs.
    BV_RF_opt = OPT_ENS_ALL | (c.emptyAllowed ? OPT_EMPTY_NODE_OK : 0);
    useRequest(0);
    // The same list serves as both the bag and the node members.
    Terminal *term = fillTerminal(c.bag, c.bag);
    CHECK_EQ(term->eTimeSize, 0u);
    for (unsigned int k = 1; k <= kGrid.size(); ++k) {
      CHECK_EQ(term->survival[k], 1.0);
      CHECK_EQ(term->nelsonAalen[k], 0.0);
    }
    CHECK_EQ(term->mortality[1], 0.0);
    freeTerminal(term);
  }
  BV_RF_opt = OPT_ENS_ALL;
  useRequest(0);
  // Without OPT_EMPTY_NODE_OK an empty node is fatal. The message gives tree 1 and node ID 7, each
  // in a width of 10.
  CHECK_FATAL(fillTerminal({}, {}, 7),
              "Zero node count encountered in (tree, leaf) = (         1,          7)");
}

NATIVE_TEST(estimate_no_bootstrap_uses_every_node_member_once) {
  SurvivalFixture f(kMaster, kPosition, kStatus, kGrid);
  // These bits select bootstrap mode 2, which bootstrapMode reads back below; |= keeps the bits
  // already set.
  BV_RF_opt |= 2u << 19;
  useRequest(0);
  CHECK_EQ(bootstrapMode(BV_RF_opt), 2u);
  Terminal *term = fillTerminal(kBag, kNode);
  // In this mode the size is the node's 8 members and the bag is ignored, each member counted
  // once.
  CHECK_EQ(term->membrSize, 8u);
  for (unsigned int k = 1; k <= kGrid.size(); ++k)
    CHECK_NEAR(term->survival[k], plainAt(f, kNode, kGrid[k - 1], 1).survival, 1e-12);
  freeTerminal(term);
}

// Cases 3 and 4 share time 3.5 with causes 2 and 1, so one position carries both causes.
NATIVE_TEST(estimate_competing_risks_match_aalen_johansen) {
  // Event codes 1 and 2, with a tie of both causes at 3.5.
  const std::vector<double> status = {1, 0, 2, 1, 0, 2, 0, 1};
  const std::vector<double> grid = {0.5, 2.0, 3.5, 5.0, 10.0};
  SurvivalFixture f(kMaster, kPosition, status, grid, 2, true);
  Terminal *term = fillTerminal(kBag, kNode);
  std::vector<double> area(3, 0.0);
  for (unsigned int k = 1; k <= grid.size(); ++k) {
    Plain p = plainAt(f, kBag, grid[k - 1], 2);
    for (unsigned int e = 1; e <= 2; ++e) {
      CHECK_NEAR(term->CSH[e][k], p.csh[e], 1e-12);
      CHECK_NEAR(term->CIF[e][k], p.cif[e], 1e-12);
      // Each CIF value is held over the interval up to the next grid point, a left step integral;
      // the last grid point adds nothing.
      if (k < grid.size()) area[e] += (grid[k] - grid[k - 1]) * p.cif[e];
    }
  }
  for (unsigned int e = 1; e <= 2; ++e) CHECK_NEAR(term->mortality[e], area[e], 1e-12);
  // With competing risks the single-event arrays are never set, and the local arrays are released.
  CHECK(term->survival == nullptr && term->nelsonAalen == nullptr);
  CHECK(term->localCSH == nullptr && term->localCIF == nullptr);
  freeTerminal(term);

  // A single grid time leaves no interval to integrate over.
  SurvivalFixture g(kMaster, kPosition, status, {10.0}, 2, true);
  term = fillTerminal(kBag, kNode);
  // Events occur before 10, so the CIF is positive, yet one grid point gives zero width.
  CHECK(term->CIF[1][1] > 0.0);
  CHECK_EQ(term->mortality[1], 0.0);
  CHECK_EQ(term->mortality[2], 0.0);
  freeTerminal(term);
}

// Every master position is checked, including those without events, against a count taken straight
// from the bag with its repeats.
NATIVE_TEST(estimate_at_risk_counts_equal_direct_count_on_tied_random_data) {
  std::mt19937 rng(20261213);
  for (unsigned int trial = 0; trial < 20; ++trial) {
    // There are 1..60 cases on 1..12 integer times, so ties are frequent; E alternates between 1
    // and 2 from trial to trial.
    const unsigned int n = 1 + rng() % 60, M = 1 + rng() % 12, E = 1 + trial % 2;
    std::vector<double> master(M);
    for (unsigned int m = 0; m < M; ++m) master[m] = m + 1.0;
    std::vector<unsigned int> position(n);
    std::vector<double> status(n);
    for (unsigned int i = 0; i < n; ++i) {
      position[i] = 1 + rng() % M;  // few distinct times: many ties
      status[i] = (rng() % 3 == 0) ? 0.0 : 1.0 + rng() % E;
    }
    SurvivalFixture f(master, position, status, {1.0}, E);
    std::vector<unsigned int> bag;
    // Drawing n + trial cases with replacement gives repeats and a bag that can be larger than n.
    for (unsigned int d = 0; d < n + trial; ++d) bag.push_back(1 + rng() % n);
    std::vector<unsigned int> b = oneBased(bag);
    Terminal *term = makeTerminal();
    unsigned int r = 0;
    // No second member list is given (nullptr, size 0); only the bag is counted.
    getAtRiskAndEventCount(1, term, b.data(), static_cast<unsigned int>(bag.size()), nullptr, 0, &r);
    std::vector<unsigned int> expectedEventTimes;
    for (unsigned int k = 1; k <= M; ++k) {
      unsigned int atRisk = 0, any = 0;
      std::vector<unsigned int> events(E + 1, 0);
      for (unsigned int i : bag) {
        // The comparison adds 1 when the member is still at risk at position k.
        atRisk += f.timeIndex[i] >= k;
        if (f.timeIndex[i] == k && f.status[i] > 0) events[static_cast<unsigned int>(f.status[i])]++, any++;
      }
      CHECK_EQ(term->atRiskCount[k], atRisk);
      for (unsigned int e = 1; e <= E; ++e) CHECK_EQ(term->eventCount[e][k], events[e]);
      // eventTimeIndex must list, in increasing order, the positions that have an event of any
      // cause.
      if (any) expectedEventTimes.push_back(k);
    }
    CHECK_EQ(term->eTimeSize, static_cast<unsigned int>(expectedEventTimes.size()));
    // The bound on both sizes keeps this loop inside both arrays even when the size check above
    // fails.
    for (unsigned int j = 1; j <= term->eTimeSize && j <= expectedEventTimes.size(); ++j)
      CHECK_EQ(term->eventTimeIndex[j], expectedEventTimes[j - 1]);
    freeTerminal(term);
  }
}

// Without grid arrays a terminal keeps its estimates at its grid steps
// only; spread over the grid they must give the arrays exactly, and the
// mortality their sum (survival) or integral (competing risks).  Coarse
// random grids put several event times on one grid position and leave
// positions before the first and after the last.
NATIVE_TEST(estimate_grid_steps_equal_the_grid_arrays) {
  std::mt19937 rng(7);
  for (unsigned int trial = 0; trial < 40; ++trial) {
    const unsigned int E = 1 + trial % 2, n = 1 + rng() % 40, M = 1 + rng() % 15;
    std::vector<double> master(M);
    for (unsigned int m = 0; m < M; ++m) master[m] = m + 1.0;
    std::vector<unsigned int> position(n);
    std::vector<double> status(n);
    for (unsigned int i = 0; i < n; ++i) {
      position[i] = 1 + rng() % M;
      status[i] = rng() % 3 == 0 ? 0.0 : 1.0 + rng() % E;
    }
    std::vector<double> grid;
    // The start is 0.25..1.75 and each step is 0.5..4.5, running past M + 1. This puts points
    // before time 1, after time M, and several event times between two points.
    for (double t = 0.25 + (rng() % 4) * 0.5; t < M + 2.0; t += 0.5 + (rng() % 5)) grid.push_back(t);
    SurvivalFixture f(master, position, status, grid, E, E == 2);
    std::vector<unsigned int> bag;
    for (unsigned int d = 0; d < n; ++d) bag.push_back(1 + rng() % n);
    Terminal *full = fillTerminal(bag, bag);
    // The stepped terminal is built with grid arrays off, then the global is set back to 1 for
    // later runs.
    BV_RF_terminalGridArrays = 0;
    Terminal *stepped = fillTerminal(bag, bag);
    BV_RF_terminalGridArrays = 1;
    CHECK(stepped->survival == nullptr && stepped->CIF == nullptr);
    // The first step begins at grid point 1, so every grid point is covered by some step.
    CHECK(stepped->gridStep != nullptr && stepped->gridStep[1] == 1);
    // There are two series per cause: Nelson-Aalen and survival when E is 1, CSH and CIF per cause
    // when E is 2.
    CHECK_EQ(stepped->gridStepSeries, 2 * E);
    const unsigned int K = static_cast<unsigned int>(grid.size());
    unsigned int s = 1;
    // s advances to the last step that begins at or before grid point k; values stay constant
    // until the next step.
    for (unsigned int k = 1; k <= K; ++k) {
      while (s < stepped->gridStepSize && stepped->gridStep[s + 1] <= k) ++s;
      // Each step stores 2E values in one row, plus 1 for the 1-based layout. For example, step s
      // = 2 with E = 2 starts at offset 5.
      const double *v = stepped->gridStepValue + (s - 1) * 2 * E + 1;
      if (E == 1) {
        // Exact equality is required, since the stepped values have to reproduce the grid arrays
        // bit for bit.
        CHECK_EQ(v[0], full->nelsonAalen[k]);
        CHECK_EQ(v[1], full->survival[k]);
      } else {
        for (unsigned int e = 1; e <= E; ++e) {
          CHECK_EQ(v[2 * e - 2], full->CSH[e][k]);
          CHECK_EQ(v[2 * e - 1], full->CIF[e][k]);
        }
      }
    }
    // The tolerance is relative because mortality, summed or integrated, can grow large.
    for (unsigned int e = 1; e <= E; ++e)
      CHECK_NEAR(stepped->mortality[e], full->mortality[e], 1e-12 * (1.0 + full->mortality[e]));
    freeTerminal(full);
    freeTerminal(stepped);
  }
}

NATIVE_TEST(estimate_membership_records_round_trip) {
  SurvivalFixture f(kMaster, kPosition, kStatus, kGrid);
  // The records are 1-based with one slot per list entry; row 0 of each table is null, so row 1
  // serves tree 1.
  std::vector<int> rmbr(1 + kBag.size(), 0), ambr(1 + kNode.size(), 0);
  std::vector<int *> rmbrRows = {nullptr, rmbr.data()}, ambrRows = {nullptr, ambr.data()};
  BV_RF_RMBR_ID_ptr = rmbrRows.data();
  BV_RF_AMBR_ID_ptr = ambrRows.data();
  BV_RF_optHigh = OPTH_MEMBR_SAVE;
  useRequest(0);
  unsigned int r = 0, a = 0;
  Terminal *saved = fillTerminal(kBag, kNode, 1, &r, &a);
  CHECK_EQ(r, 9u);
  CHECK_EQ(a, 8u);
  // The saved records keep the given lists in their order, repeats included.
  for (unsigned int i = 1; i <= kBag.size(); ++i) CHECK_EQ(rmbr[i], static_cast<int>(kBag[i - 1]));
  for (unsigned int i = 1; i <= kNode.size(); ++i) CHECK_EQ(ambr[i], static_cast<int>(kNode[i - 1]));

  // Read back: the lists given are ignored in favour of the records.
  for (auto &t : f.membership) t = nullptr;
  // The membership table was cleared just above, so the check further down can pass only through
  // the restore path.
  BV_RF_optHigh = OPTH_MEMBR_RESTORE;
  useRequest(0);
  r = a = 0;
  // The junk lists have the right lengths but name case 2 everywhere; a restore that read them
  // would give other estimates.
  std::vector<unsigned int> junk(kBag.size(), 2);
  Terminal *restored = fillTerminal(junk, std::vector<unsigned int>(kNode.size(), 2), 1, &r, &a);
  CHECK_EQ(r, 9u);
  CHECK_EQ(a, 8u);
  for (unsigned int i = 1; i <= 8; ++i) CHECK(BV_RF_tTermMembership[1][i] == restored);
  for (unsigned int k = 1; k <= kGrid.size(); ++k) CHECK_EQ(restored->survival[k], saved->survival[k]);
  freeTerminal(saved);
  freeTerminal(restored);
  // The tables point into this test's vectors, so they are reset to null before those vectors go
  // away.
  BV_RF_RMBR_ID_ptr = BV_RF_AMBR_ID_ptr = nullptr;
}

NATIVE_TEST(estimate_restored_terminal_values_are_copied_without_counting) {
  SurvivalFixture f(kMaster, kPosition, kStatus, {1.0, 2.0});
  std::vector<double> surv = {0, 0.9, 0.4}, nlsn = {0, 0.1, 0.8}, mort = {0, 3.5};
  // The tables are indexed by tree, then node ID, then grid point; only node 2 of tree 1 is
  // filled, matching nodeID 2 below.
  std::vector<double *> survLeaf = {nullptr, nullptr, surv.data()}, nlsnLeaf = {nullptr, nullptr, nlsn.data()},
                        mortLeaf = {nullptr, nullptr, mort.data()};
  std::vector<double **> survTree = {nullptr, survLeaf.data()}, nlsnTree = {nullptr, nlsnLeaf.data()},
                         mortTree = {nullptr, mortLeaf.data()};
  BV_RF_TN_SURV_ptr = survTree.data();
  BV_RF_TN_NLSN_ptr = nlsnTree.data();
  BV_RF_TN_MORT_ptr = mortTree.data();
  BV_RF_optHigh = OPTH_TNVAL_RESTORE;
  useRequest(0);
  Terminal *term = fillTerminal(kBag, kNode, 2);
  // mTimeSize is 0 because no counts are taken; 0.9 is not what the data would give, which shows
  // the values are copied.
  CHECK_EQ(term->mTimeSize, 0u);
  CHECK_EQ(term->survival[1], 0.9);
  CHECK_EQ(term->survival[2], 0.4);
  CHECK_EQ(term->nelsonAalen[2], 0.8);
  CHECK_EQ(term->mortality[1], 3.5);
  freeTerminal(term);
  BV_RF_TN_SURV_ptr = BV_RF_TN_NLSN_ptr = BV_RF_TN_MORT_ptr = nullptr;
}

NATIVE_TEST(estimate_terminal_sizes_are_fixed_once_and_freed_whole) {
  // The block count has to return to this value, so every array stacked below is released by
  // freeTerminal even after fatal calls.
  const size_t before = outstandingBlockCount();
  Terminal *term = makeTerminal();
  stackSurvival(term, 3);
  // Survival and Nelson-Aalen share sTimeSize; once it is set to 3, a request for 4 is fatal.
  CHECK_FATAL(stackNelsonAalen(term, 4), "sTimeSize has been previously defined:           3 vs          4");
  stackAtRiskAndEventCount(term, 2, 5);
  stackLocalRatio(term, 2, 4);
  stackCIF(term, 2, 3);
  stackMortality(term, 2);
  // The earlier calls have fixed eTypeSize at 2, so a different type count is fatal.
  CHECK_FATAL(stackMortality(term, 1), "eTypeSize has been previously defined:           2 vs          1");
  // An array whose size is 0 is never allocated.
  stackEventTimeIndex(term, 4);
  Terminal *empty = makeTerminal();
  stackEventTimeIndex(empty, 0);
  CHECK(empty->eventTimeIndex == nullptr);
  freeTerminal(empty);
  freeTerminal(term);
  CHECK_EQ(outstandingBlockCount(), before);
}
