// Survival ensembles over hand-built trees: sums and averages, NA for a
// case that no tree covers, release of terminal estimates, and the
// block-wise performance rows, whatever the rounds and threads the trees
// are added with.
#include "harness.h"

#include "engine/core/family.h"

#include <R_ext/Arith.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/driver/ensemble_round.h"
#include "engine/estimate/estimate_state.h"
#include "engine/estimate/terminal.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "stats/concordance.h"
#include "request_fixture.h"

namespace {

// Every case falls into its own terminal in every tree; leaf[t][i] holds
// the grid survival, cumulative hazard and mortality given by the test.
struct EnsembleFixture {
  unsigned int n, ntree, K;
  std::vector<std::vector<Terminal *>> leaf;  // [t][i], 1-based
  std::vector<Terminal **> leafRows;
  std::vector<std::vector<unsigned int>> oob;  // [t] = {0, cases...}
  std::vector<unsigned int *> oobRows;
  std::vector<std::vector<char>> oobFlag;  // [t][i]
  std::vector<char *> oobFlagRows;
  std::vector<unsigned int> order;  // identity: tree t at position t
  std::vector<unsigned int> oobSize, leafCount, serial;
  std::vector<std::vector<double>> time, status;  // response columns, 1-based
  std::vector<double *> responseCols;
  std::vector<double **> responseRows;
  std::vector<double> perfData;
  std::vector<double *> perfRows;
  // Output element views.
  std::vector<double> srgData, srvData, mrtData, oSrgData, oSrvData, oMrtData;
  std::vector<double *> srgRows, srvRows, mrtRows, oSrgRows, oSrvRows, oMrtRows;
  std::vector<double **> srgOuter, oSrgOuter;

  // The ensembles are the survival family's.
  FamilyScope family{makeSurvivalFamily(false)};
  EnsembleFixture(unsigned int cases, unsigned int trees, unsigned int grid, unsigned int block, unsigned int opt)
      : n(cases), ntree(trees), K(grid) {
    BV_RF_observationSize = n;
    BV_RF_ntree = ntree;
    // A grow run processes every tree; the last of them ends the last block.
    BV_RF_getTreeCount = ntree;
    BV_RF_perfBlock = block;
    BV_RF_eventTypeSize = 1;
    BV_RF_sortedTimeInterestSize = K;
    BV_RF_timeIndex = 1;
    BV_RF_statusIndex = 2;
    BV_RF_ySize = 2;
    BV_RF_mRecordSize = 0;
    BV_RF_unoWeight = nullptr;
    BV_RF_opt = opt;
    BV_RF_optHigh = 0;
    useRequest(0);

    leaf.assign(ntree + 1, std::vector<Terminal *>(n + 1, nullptr));
    leafRows.assign(ntree + 1, nullptr);
    oob.assign(ntree + 1, std::vector<unsigned int>(1, 0));
    oobRows.assign(ntree + 1, nullptr);
    oobFlag.assign(ntree + 1, std::vector<char>(n + 1, 0));
    oobFlagRows.assign(ntree + 1, nullptr);
    order.resize(ntree + 1);
    for (unsigned int t = 0; t <= ntree; ++t) order[t] = t;
    oobSize.assign(ntree + 1, 0);
    leafCount.assign(ntree + 1, n);
    serial.assign(ntree + 1, 0);
    time.assign(ntree + 1, std::vector<double>(n + 1, 0.0));
    status.assign(ntree + 1, std::vector<double>(n + 1, 0.0));
    responseCols.assign(3 * (ntree + 1), nullptr);
    responseRows.assign(ntree + 1, nullptr);
    for (unsigned int t = 1; t <= ntree; ++t) {
      for (unsigned int i = 1; i <= n; ++i) {
        leaf[t][i] = makeTerminal();
        leaf[t][i]->nodeID = i;
        leaf[t][i]->membrSize = 1;
        stackSurvival(leaf[t][i], K);
        stackNelsonAalen(leaf[t][i], K);
        stackMortality(leaf[t][i], 1);
      }
      leafRows[t] = leaf[t].data();
      oobFlagRows[t] = oobFlag[t].data();
      responseRows[t] = &responseCols[3 * t];
    }
    BV_RF_tTermMembership = leafRows.data();
    BV_RF_tTermList = leafRows.data();
    BV_RF_tLeafCount = leafCount.data();
    BV_RF_oobMembershipIndex = oobRows.data();
    BV_RF_oobMembershipFlag = oobFlagRows.data();
    BV_RF_oobSize = oobSize.data();
    BV_RF_serialTreeIndex = serial.data();
    BV_RF_response = responseRows.data();

    perfData.assign(ntree + 1, NA_REAL);
    perfRows.assign(ntree + 1, nullptr);
    for (unsigned int r = 1; r <= ntree; ++r) perfRows[r] = &perfData[r - 1];
    BV_RF_perfMRTptr = perfRows.data();

    view(srgData, srgRows, K), view(srvData, srvRows, K), view(mrtData, mrtRows, 1);
    view(oSrgData, oSrgRows, K), view(oSrvData, oSrvRows, K), view(oMrtData, oMrtRows, 1);
    srgOuter = {nullptr, srgRows.data()};
    oSrgOuter = {nullptr, oSrgRows.data()};
    BV_RF_fullEnsembleSRGptr = srgOuter.data();
    BV_RF_fullEnsembleSRVptr = srvRows.data();
    BV_RF_fullEnsembleMRTptr = mrtRows.data();
    BV_RF_oobEnsembleSRGptr = oSrgOuter.data();
    BV_RF_oobEnsembleSRVptr = oSrvRows.data();
    BV_RF_oobEnsembleMRTptr = oMrtRows.data();

    if (opt & OPT_ENS_OOB) stackEnsembleCompanions(RF_GROW, true, false);
    if (opt & OPT_ENS_ALL) stackEnsembleCompanions(RF_GROW, false, false);
    stackLocksOpenMP(RF_GROW);
    resetSerialBookkeeping();
  }

  // rows x n view over one flat block, zero-filled as the output list
  // makes its elements: the grid sums are kept in them.
  void view(std::vector<double> &data, std::vector<double *> &rows, unsigned int count) {
    data.assign(count * n, 0.0);
    rows.assign(count + 1, nullptr);
    for (unsigned int r = 1; r <= count; ++r) rows[r] = &data[(r - 1) * n] - 1;
  }

  // Adds trees first..last in one round.
  void add(unsigned int first, unsigned int last) { updateEnsembleRound(RF_GROW, first, last, order.data()); }

  void setOob(unsigned int t, const std::vector<unsigned int> &cases) {
    std::fill(oobFlag[t].begin(), oobFlag[t].end(), 0);
    for (unsigned int i : cases) oobFlag[t][i] = 1;
    oob[t] = {0};
    oob[t].insert(oob[t].end(), cases.begin(), cases.end());
    oobRows[t] = oob[t].data();
    oobSize[t] = static_cast<unsigned int>(cases.size());
  }

  void setLeaf(unsigned int t, unsigned int i, std::vector<double> surv, std::vector<double> chf, double mort) {
    for (unsigned int k = 1; k <= K; ++k) {
      leaf[t][i]->survival[k] = surv[k - 1];
      leaf[t][i]->nelsonAalen[k] = chf[k - 1];
    }
    leaf[t][i]->mortality[1] = mort;
  }

  void setResponse(const std::vector<double> &times, const std::vector<double> &statuses) {
    for (unsigned int t = 1; t <= ntree; ++t) {
      for (unsigned int i = 1; i <= n; ++i) time[t][i] = times[i - 1], status[t][i] = statuses[i - 1];
      responseCols[3 * t + 1] = time[t].data();
      responseCols[3 * t + 2] = status[t].data();
    }
  }

  ~EnsembleFixture() {
    unstackLocksOpenMP(RF_GROW);
    if (BV_RF_opt & OPT_ENS_ALL) unstackEnsembleCompanions(RF_GROW, false);
    if (BV_RF_opt & OPT_ENS_OOB) unstackEnsembleCompanions(RF_GROW, true);
    for (unsigned int t = 1; t <= ntree; ++t)
      for (unsigned int i = 1; i <= n; ++i) freeTerminal(leaf[t][i]);
    BV_RF_tTermMembership = BV_RF_tTermList = nullptr;
    BV_RF_tLeafCount = nullptr;
    BV_RF_oobMembershipIndex = nullptr;
    BV_RF_oobMembershipFlag = nullptr;
    BV_RF_oobSize = nullptr;
    BV_RF_numThreads = 1;
    BV_RF_serialTreeIndex = nullptr;
    BV_RF_response = nullptr;
    BV_RF_perfMRTptr = nullptr;
    BV_RF_fullEnsembleSRGptr = BV_RF_oobEnsembleSRGptr = nullptr;
    BV_RF_fullEnsembleSRVptr = BV_RF_oobEnsembleSRVptr = nullptr;
    BV_RF_fullEnsembleMRTptr = BV_RF_oobEnsembleMRTptr = nullptr;
    BV_RF_observationSize = BV_RF_ntree = BV_RF_perfBlock = BV_RF_getTreeCount = 0;
    BV_RF_sortedTimeInterestSize = 0;
    BV_RF_timeIndex = BV_RF_statusIndex = 0;
    BV_RF_ySize = 0;
    BV_RF_opt = BV_RF_optHigh = 0;
    useRequest(0);
  }
};

}  // namespace

NATIVE_TEST(ensemble_sums_average_over_contributing_trees_and_na_elsewhere) {
  // Case 1 is out of bag in both trees, case 2 in tree 2 only, case 3
  // falls into an empty terminal everywhere, case 4 is never out of bag.
  EnsembleFixture f(4, 2, 2, 2, OPT_ENS_ALL | OPT_ENS_OOB | OPT_EMPTY_NODE_OK);
  f.setOob(1, {1, 3});
  f.setOob(2, {1, 2, 3});
  for (unsigned int t = 1; t <= 2; ++t) {
    for (unsigned int i = 1; i <= 4; ++i) {
      const double s = 0.1 * t + 0.01 * i;
      f.setLeaf(t, i, {1.0 - s, 0.5 - s}, {s, 2 * s}, 10 * t + i);
    }
    f.leaf[t][3]->membrSize = 0;
  }
  BV_RF_optHigh = OPTH_TNVAL_SAVE;  // keep the leaves' values for the second check below
  useRequest(0);
  f.add(1, 2);

  CHECK_EQ(BV_RF_oobEnsembleDen[1], 2.0);
  CHECK_EQ(BV_RF_oobEnsembleDen[2], 1.0);
  CHECK_EQ(BV_RF_oobEnsembleDen[3], 0.0);
  CHECK_EQ(BV_RF_oobEnsembleDen[4], 0.0);
  CHECK_EQ(BV_RF_fullEnsembleDen[4], 2.0);

  // An intermediate normalisation refreshes mortality only: the survival
  // element still holds the sum of the trees' first steps.
  normalizeEnsembleEstimates(RF_GROW, 0);
  CHECK_NEAR(BV_RF_oobEnsembleMRTptr[1][1], (11.0 + 21.0) / 2, 1e-12);
  CHECK_NEAR(BV_RF_oobEnsembleSRVptr[1][1], (1.0 - 0.11) + (1.0 - 0.21), 1e-12);

  normalizeEnsembleEstimates(RF_GROW, 1);
  CHECK_NEAR(BV_RF_oobEnsembleMRTptr[1][2], 22.0, 1e-12);
  CHECK_NEAR(BV_RF_oobEnsembleSRVptr[2][1], ((0.5 - 0.11) + (0.5 - 0.21)) / 2, 1e-12);
  CHECK_NEAR(BV_RF_oobEnsembleSRGptr[1][2][2], 2 * 0.22, 1e-12);
  CHECK_NEAR(BV_RF_fullEnsembleSRGptr[1][1][4], (0.14 + 0.24) / 2, 1e-12);
  CHECK_NEAR(BV_RF_fullEnsembleMRTptr[1][4], (14.0 + 24.0) / 2, 1e-12);
  for (unsigned int i : {3u, 4u}) {
    CHECK(ISNA(BV_RF_oobEnsembleMRTptr[1][i]));
    CHECK(ISNA(BV_RF_oobEnsembleSRVptr[1][i]) && ISNA(BV_RF_oobEnsembleSRVptr[2][i]));
    CHECK(ISNA(BV_RF_oobEnsembleSRGptr[1][2][i]));
  }
  CHECK(ISNA(BV_RF_fullEnsembleMRTptr[1][3]));
  CHECK(!ISNA(BV_RF_fullEnsembleMRTptr[1][4]));
  CHECK(f.leaf[1][1]->survival != nullptr && f.leaf[1][1]->mortality != nullptr);
}

NATIVE_TEST(ensemble_releases_grid_estimates_of_added_trees) {
  EnsembleFixture f(3, 1, 2, 1, OPT_ENS_ALL);
  f.add(1, 1);
  for (unsigned int i = 1; i <= 3; ++i) {
    CHECK(f.leaf[1][i]->survival == nullptr && f.leaf[1][i]->nelsonAalen == nullptr);
    CHECK(f.leaf[1][i]->mortality == nullptr);
  }
}

namespace {

// Harrell's error over the cases with den > 0, for distinct times and
// predictions: among pairs whose earlier time is an event, the share where
// the earlier case has the lower predicted risk.
double plainHarrellError(const std::vector<double> &time, const std::vector<double> &status,
                         const std::vector<double> &risk, const std::vector<double> &den) {
  double pairs = 0, concordant = 0;
  for (size_t i = 0; i < time.size(); ++i)
    for (size_t j = 0; j < time.size(); ++j) {
      if (den[i] == 0 || den[j] == 0 || !(time[i] < time[j]) || status[i] == 0) continue;
      pairs += 1;
      concordant += risk[i] > risk[j];
    }
  return pairs == 0 ? NA_REAL : 1.0 - concordant / pairs;
}

}  // namespace

NATIVE_TEST(ensemble_performance_rows_at_block_ends_and_last_tree) {
  // Three trees in blocks of two: rows 2 and 3 are written, row 1 stays NA.
  EnsembleFixture f(5, 3, 1, 2, OPT_ENS_OOB | OPT_PERF);
  f.setResponse({1, 2, 3, 4, 5}, {1, 1, 0, 1, 0});
  f.setOob(1, {1, 2, 3, 4, 5});
  f.setOob(2, {1, 2, 3, 4, 5});
  f.setOob(3, {1, 2, 3, 4, 5});
  // Tree 1 ranks perfectly, tree 2 inverts cases 1 and 2, tree 3 inverts
  // everything strongly enough to dominate the three-tree average.
  const double mort[4][6] = {{0}, {0, 5, 4, 3, 2, 1}, {0, 4.2, 5.4, 3, 2, 1}, {0, -30, -20, 0, 10, 20}};
  for (unsigned int t = 1; t <= 3; ++t)
    for (unsigned int i = 1; i <= 5; ++i) f.setLeaf(t, i, {1}, {0}, mort[t][i]);
  // Rows 2 and 3 fall into different rounds; row 2 ends the first.
  f.add(1, 2);
  f.add(3, 3);

  std::vector<double> time = {1, 2, 3, 4, 5}, status = {1, 1, 0, 1, 0}, den(5, 1.0), risk2(5), risk3(5);
  for (unsigned int i = 1; i <= 5; ++i) {
    risk2[i - 1] = (mort[1][i] + mort[2][i]) / 2;
    risk3[i - 1] = (mort[1][i] + mort[2][i] + mort[3][i]) / 3;
  }
  CHECK(ISNA(BV_RF_perfMRTptr[1][1]));
  CHECK_NEAR(BV_RF_perfMRTptr[2][1], plainHarrellError(time, status, risk2, den), 1e-12);
  CHECK_NEAR(BV_RF_perfMRTptr[3][1], plainHarrellError(time, status, risk3, den), 1e-12);
  CHECK(BV_RF_perfMRTptr[2][1] != BV_RF_perfMRTptr[3][1]);
  CHECK_EQ(BV_RF_serialTreeID, 3u);
  CHECK_EQ(f.serial[1] * 100 + f.serial[2] * 10 + f.serial[3], 123u);
}

NATIVE_TEST(ensemble_rejected_tree_adds_nothing_but_completes_its_block) {
  EnsembleFixture f(3, 2, 1, 2, OPT_ENS_OOB | OPT_PERF);
  f.setResponse({1, 2, 3}, {1, 1, 0});
  f.setOob(1, {1, 2, 3});
  for (unsigned int i = 1; i <= 3; ++i) f.setLeaf(1, i, {1}, {0}, 4.0 - i);
  // Tree 2 grew no terminal node: its membership is empty.
  f.leafCount[2] = 0;
  std::vector<Terminal *> none(4, nullptr);
  f.leafRows[2] = none.data();
  f.setOob(2, {1, 2, 3});
  f.add(1, 2);
  for (unsigned int i = 1; i <= 3; ++i) CHECK_EQ(BV_RF_oobEnsembleDen[i], 1.0);
  CHECK_EQ(BV_RF_perfMRTptr[2][1], 0.0);
  f.leafRows[2] = f.leaf[2].data();
}

namespace {

// Everything the ensembles leave after adding every tree of a forest of
// random trees in the given rounds with the given threads: out-of-bag
// error rows, then the full and out-of-bag sums and averages.
std::vector<double> addRandomForest(unsigned int threads, const std::vector<unsigned int> &roundEnds,
                                    std::vector<std::vector<double>> *mortality = nullptr,
                                    std::vector<std::vector<char>> *outOfBag = nullptr,
                                    std::vector<double> *times = nullptr, std::vector<double> *statuses = nullptr) {
  // Enough cases for several case blocks, a grid long enough to matter.
  const unsigned int n = 300, ntree = 24, block = 1, K = 40;
  EnsembleFixture f(n, ntree, K, block, OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> t(n), d(n);
  for (unsigned int i = 0; i < n; ++i) t[i] = i + 1 + u(rng) * 0.5, d[i] = rng() % 3 != 0;
  f.setResponse(t, d);
  for (unsigned int tree = 1; tree <= ntree; ++tree) {
    std::vector<unsigned int> out;
    for (unsigned int i = 1; i <= n; ++i)
      if (rng() % 3 == 0) out.push_back(i);
    f.setOob(tree, out);
    for (unsigned int i = 1; i <= n; ++i) {
      std::vector<double> surv(K), chf(K);
      double s = 1.0, h = 0.0;
      for (unsigned int k = 0; k < K; ++k) {
        if (rng() % 4 == 0) {
          const double step = 0.3 * u(rng);
          s *= 1.0 - step, h += step;
        }
        surv[k] = s, chf[k] = h;
      }
      f.setLeaf(tree, i, surv, chf, 1e3 * u(rng));
    }
  }
  if (mortality != nullptr) {
    mortality->assign(ntree + 1, std::vector<double>(n + 1));
    for (unsigned int tree = 1; tree <= ntree; ++tree)
      for (unsigned int i = 1; i <= n; ++i) (*mortality)[tree][i] = f.leaf[tree][i]->mortality[1];
    *outOfBag = f.oobFlag;
    *times = t, *statuses = d;
  }
  BV_RF_numThreads = static_cast<int>(threads);
  unsigned int first = 1;
  for (unsigned int last : roundEnds) f.add(first, last), first = last + 1;
  normalizeEnsembleEstimates(RF_GROW, 1);
  std::vector<double> all(f.perfData);
  for (const auto *v : {&f.srgData, &f.srvData, &f.mrtData, &f.oSrgData, &f.oSrvData, &f.oMrtData})
    all.insert(all.end(), v->begin(), v->end());
  for (unsigned int i = 1; i <= n; ++i) all.push_back(BV_RF_oobEnsembleDen[i]), all.push_back(BV_RF_fullEnsembleDen[i]);
  return all;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t j = 0; j < a.size(); ++j)
    if (!(a[j] == b[j] || (ISNAN(a[j]) && ISNAN(b[j])))) return false;
  return true;
}

}  // namespace

NATIVE_TEST(ensemble_rounds_and_threads_leave_identical_sums_and_error_rows) {
  // One tree per round on one thread is the reference; several threads
  // with rounds of other sizes must agree to the last bit.
  std::vector<unsigned int> oneByOne;
  for (unsigned int t = 1; t <= 24; ++t) oneByOne.push_back(t);
  const std::vector<double> reference = addRandomForest(1, oneByOne);
  CHECK(sameBits(reference, addRandomForest(4, {24})));
  CHECK(sameBits(reference, addRandomForest(2, {5, 6, 17, 24})));
  CHECK(sameBits(reference, addRandomForest(3, oneByOne)));
}

NATIVE_TEST(ensemble_error_rows_score_the_first_trees_in_tree_order) {
  std::vector<std::vector<double>> mort;
  std::vector<std::vector<char>> oob;
  std::vector<double> times, statuses;
  const std::vector<double> rows = addRandomForest(2, {7, 24}, &mort, &oob, &times, &statuses);
  const unsigned int n = 300;
  std::vector<double> sum(n + 1, 0.0), den(n + 1, 0.0), risk(n + 1);
  std::vector<double> t1(times), s1(statuses);
  t1.insert(t1.begin(), 0.0);
  s1.insert(s1.begin(), 0.0);
  for (unsigned int row = 1; row <= 24; ++row) {
    for (unsigned int i = 1; i <= n; ++i)
      if (oob[row][i]) sum[i] += mort[row][i], den[i] += 1;
    for (unsigned int i = 1; i <= n; ++i) risk[i] = den[i] > 0 ? sum[i] / den[i] : NA_REAL;
    const double expected = getConcordanceIndex(-1, n, t1.data(), s1.data(), risk.data(), den.data(), nullptr);
    CHECK_NEAR(rows[row], expected, 1e-12);  // element [row][1] of the rows
  }
}

NATIVE_TEST(ensemble_atomic_update_loses_no_addition) {
  double cell = 0.0;
#pragma omp parallel for num_threads(4)
  for (int k = 0; k < 40000; ++k) tarnix_omp_atomic_update(&cell, 0.5);
  CHECK_EQ(cell, 20000.0);
}

NATIVE_TEST(ensemble_grid_averages_match_plain_sums_for_step_estimates) {
  // Step-shaped leaf estimates with flat stretches, a jump at the first
  // and at the last grid time, constant leaves, and a case that shares a
  // leaf with another: every grid element must equal the plain average.
  const unsigned int n = 5, ntree = 3, K = 7;
  EnsembleFixture f(n, ntree, K, ntree, OPT_ENS_ALL | OPT_ENS_OOB);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> coin(0, 2);
  std::uniform_real_distribution<double> step(0.0, 0.2);
  for (unsigned int t = 1; t <= ntree; ++t) {
    f.setOob(t, t == 2 ? std::vector<unsigned int>{2, 5} : std::vector<unsigned int>{1, 3, 4});
    for (unsigned int i = 1; i <= n; ++i) {
      std::vector<double> surv(K), chf(K);
      double s = 1.0, h = 0.0;
      for (unsigned int k = 0; k < K; ++k) {
        if (i != 4 && (coin(gen) == 0 || k == K - 1)) {
          double d = step(gen);
          s *= 1.0 - d;
          h += d;
        }
        surv[k] = s, chf[k] = h;
      }
      f.setLeaf(t, i, surv, chf, 10.0 * t + i);
    }
  }
  // Case 5 falls into case 2's leaf in tree 3.
  Terminal *own = f.leaf[3][5];
  f.leafRows[3][5] = f.leaf[3][2];
  BV_RF_optHigh = OPTH_TNVAL_SAVE;
  useRequest(0);
  std::vector<std::vector<double>> fullS(n + 1, std::vector<double>(K + 1, 0.0)), fullH = fullS, oobS = fullS, oobH = fullS;
  std::vector<double> oobDen(n + 1, 0.0);
  for (unsigned int t = 1; t <= ntree; ++t) {
    for (unsigned int i = 1; i <= n; ++i)
      for (unsigned int k = 1; k <= K; ++k) {
        fullS[i][k] += f.leafRows[t][i]->survival[k];
        fullH[i][k] += f.leafRows[t][i]->nelsonAalen[k];
      }
    for (unsigned int c = 1; c <= f.oobSize[t]; ++c) {
      unsigned int i = f.oob[t][c];
      oobDen[i] += 1.0;
      for (unsigned int k = 1; k <= K; ++k) {
        oobS[i][k] += f.leafRows[t][i]->survival[k];
        oobH[i][k] += f.leafRows[t][i]->nelsonAalen[k];
      }
    }
    f.add(t, t);
  }
  normalizeEnsembleEstimates(RF_GROW, 1);
  for (unsigned int i = 1; i <= n; ++i)
    for (unsigned int k = 1; k <= K; ++k) {
      CHECK_NEAR(BV_RF_fullEnsembleSRVptr[k][i], fullS[i][k] / ntree, 1e-14);
      CHECK_NEAR(BV_RF_fullEnsembleSRGptr[1][k][i], fullH[i][k] / ntree, 1e-14);
      CHECK_NEAR(BV_RF_oobEnsembleSRVptr[k][i], oobS[i][k] / oobDen[i], 1e-14);
      CHECK_NEAR(BV_RF_oobEnsembleSRGptr[1][k][i], oobH[i][k] / oobDen[i], 1e-14);
    }
  f.leafRows[3][5] = own;
}

// The competing-risk decision: a grow run takes what its data preparation
// found, whatever the options word handed in says; a run on a stored
// forest takes the forest's recorded grow options; the record written
// keeps the decision and nothing else of the bit.
NATIVE_TEST(family_owns_the_competing_risk_decision) {
  const unsigned int saveOpt = BV_RF_opt, saveTime = BV_RF_timeIndex, saveStatus = BV_RF_statusIndex;
  BV_RF_timeIndex = 1;
  BV_RF_statusIndex = 2;
  BV_RF_opt = OPT_COMP_RISK;
  CHECK(!selectFamily(RF_GROW, false)->competingRisks());
  CHECK(selectFamily(RF_PRED, false)->competingRisks());
  BV_RF_opt = 0;
  CHECK(selectFamily(RF_GROW, true)->competingRisks());
  CHECK(!selectFamily(RF_REST, true)->competingRisks());
  CHECK_EQ(makeSurvivalFamily(true)->recordedOptions(OPT_ENS_ALL), OPT_ENS_ALL | OPT_COMP_RISK);
  CHECK_EQ(makeSurvivalFamily(false)->recordedOptions(OPT_ENS_ALL | OPT_COMP_RISK), OPT_ENS_ALL);
  BV_RF_opt = saveOpt;
  BV_RF_timeIndex = saveTime;
  BV_RF_statusIndex = saveStatus;
}
