// Classification of incoming data, the refusals of a grow request, weight
// tables, the importance list check and the forest-wide vectors.
#include "harness.h"

#include <functional>
#include <memory>

#include "engine/numeric/nrutil.h"
#include "test_data_fixture.h"
#include "request_fixture.h"

namespace {
// R_NaReal is set when R starts, after static initialisation.
#define NA NA_REAL

// Survival data: time, status; two covariates.
struct SurvivalData : DataFixture {
  SurvivalData()
      : DataFixture("TS", {{5, 3, 4, 3, 7}, {1, 0, 1, 1, 0}}, "RR", {{1, 2, 3, 4, 5}, {2, 2, 1, 1, 3}}) {}
};

// Regression data: two numeric responses; three covariates.
struct RegressionData : DataFixture {
  RegressionData()
      : DataFixture("RR", {{1, 2, 3, 4}, {4, 3, 2, 1}}, "RRR", {{1, 2, 3, 4}, {1, 1, 2, 2}, {0, 1, 0, 1}}) {
    // Split rule 5 passes the checks for these non-survival responses; the survival cases below
    // show the same rule refused for time and status data.
    BV_RF_splitRule = 5;
  }
};
}  // namespace

NATIVE_TEST(data_incoming_classifies_responses) {
  DataFixture d("RTtSC", {{1, 2}, {3, 4}, {5, 6}, {0, 1}, {1, 2}}, "R", {{1, 2}});
  stackIncomingResponseArrays(RF_GROW);
  // With types R, T, t, S, C at positions 1 to 5, the time index is 2 and the status index is 4.
  // The other three positions, 1, 3 and 5, fill yIndex in order and give ySizeProxy 3, so 't'
  // counts here as an ordinary response.
  CHECK_EQ(BV_RF_timeIndex, 2u);
  CHECK_EQ(BV_RF_statusIndex, 4u);
  CHECK_EQ(BV_RF_ySizeProxy, 3u);
  CHECK_EQ(BV_RF_yIndex[1], 1u);
  CHECK_EQ(BV_RF_yIndex[2], 3u);
  CHECK_EQ(BV_RF_yIndex[3], 5u);
  unstackIncomingResponseArrays(RF_GROW);

  // An anonymous forest restored without training data keeps no performance.
  BV_RF_opt |= OPT_ANONYMOUS | OPT_VIMP;
  // Each test calls useRequest(0) after changing option bits and before the next run.
  useRequest(0);
  stackIncomingResponseArrays(RF_REST);
  // In restore mode an anonymous forest runs neither importance nor performance, even though
  // OPT_VIMP was just set.
  CHECK(!runVimp() && !runPerf());
  unstackIncomingResponseArrays(RF_REST);
}

NATIVE_TEST(data_incoming_refuses_bad_grow_requests) {
  struct Case {
    const char *needle;
    std::function<void()> change;
    bool survival;
  };
  // Each needle only has to appear somewhere in the fatal text, so a case may match just the tail
  // of a long message. The padded numbers follow the message formatting.
  const std::vector<Case> cases = {
      {"Minimum node size must be greater than zero:           0", [] { BV_RF_nodeSize = 0; }, true},
      {"Bootstrap size must be greater than zero:             0", [] { BV_RF_bootstrapSize = 0; }, true},
      {"Invalid split rule:          29", [] { BV_RF_splitRule = 29; }, true},
      {"Number of covariates must be greater than or equal to two (2) with specified split rule:           1",
       [] { BV_RF_splitRule = 12; BV_RF_xSize = 1; }, false},
      {"ytry and mtry must be within range:           2          1",
       [] { BV_RF_splitRule = 11; BV_RF_ytry = 2; BV_RF_mtry = 1; BV_RF_xSize = 2; }, false},
      {"Number of response variables must be greater than zero:           0",
       [] { BV_RF_ySize = 0; BV_RF_splitRule = 5; }, false},
      {"Number of random covariate parameters must be greater\nthan zero and less than or equal to the total "
       "number of covariates:           0",
       [] { BV_RF_mtry = 0; }, true},
      {"than zero and less than or equal to the total number of covariates:           3", [] { BV_RF_mtry = 3; },
       true},
      {"ytry must be within range:           3", [] { BV_RF_ytry = 3; }, false},
      {"Split statistical weight elements must be greater than or equal to zero:       -1.5000",
       [] { BV_RF_xWeightStat[2] = -1.5; }, true},
      {"X-weight elements must be greater than or equal to zero:       -0.2500", [] { BV_RF_xWeight[1] = -0.25; },
       true},
      {"SURV data and split rule specified are incompatible.", [] { BV_RF_splitRule = 5; }, true},
      {"Invalid split rule:          25", [] { BV_RF_splitRule = 25; }, false},
      {"Invalid split rule:          23", [] { BV_RF_splitRule = 23; }, true},
      {"Invalid split rule:          24", [] { BV_RF_splitRule = 24; }, false},
      {"Invalid split rule:          28", [] { BV_RF_splitRule = 28; }, true},
      {"Invalid split rule:           0", [] { BV_RF_splitRule = 0; }, true},
      {"Invalid split rule:           0", [] { BV_RF_splitRule = 0; }, false},
      {"!SURV data and split rule specified are incompatible.", [] { BV_RF_splitRule = 2; }, false},
      {"Quantile regression split rules require the presence of a probability vector.",
       [] { BV_RF_splitRule = 18; }, false},
  };
  // A fresh fixture is built for every case and destroyed at the end of the iteration, so one
  // case's change never carries into the next.
  for (const Case &c : cases) {
    std::unique_ptr<DataFixture> d;
    if (c.survival)
      d.reset(new SurvivalData());
    else
      d.reset(new RegressionData());
    c.change();
    // Per the cases above, mtry 3 is refused for the two survival covariates, ytry 3 for the two
    // regression responses, and rule 12 needs at least two covariates. Split rules 0, 23, 24, 25,
    // 28 and 29 are refused for the data they are paired with.
    CHECK_FATAL(startRun(RF_GROW), c.needle);
  }
}

NATIVE_TEST(data_incoming_refuses_bad_types_and_shapes) {
  {
    DataFixture d("XR", {{1, 2}, {1, 2}}, "R", {{1, 2}});
    // Response letters are limited to B, R, I, C, t, T and S, so X at position 1 is refused.
    CHECK_FATAL(startRun(RF_GROW), "Invalid type:  [         1] =  X\nVariables must be [B], [R], [I], [C], [t], [T], [S].");
  }
  {
    DataFixture d("R", {{1, 2}}, "RT", {{1, 2}, {1, 2}});
    CHECK_FATAL(startRun(RF_GROW), "Invalid type:  [         2] =  T\nVariables must be [B], [R], [I] or [C].");
  }
  {
    // A time response without a status response.
    DataFixture d("TR", {{1, 2}, {1, 2}}, "R", {{1, 2}});
    BV_RF_splitRule = 4;
    CHECK_FATAL(startRun(RF_GROW), "Data set contains mixed outcomes with no comatible split rule.");
  }
  {
    DataFixture d("T", {{1, 2}}, "R", {{1, 2}});
    BV_RF_splitRule = 5;
    // With the single response typed T, the check finds no response outside S and C and stops.
    CHECK_FATAL(startRun(RF_GROW), "No non-[S] and non-[C] responses found.");
  }
  {
    RegressionData d;
    // Weight arrays are indexed from 1, so element 0 is ignored and element 2, at -2, is the one
    // reported.
    std::vector<double> yw = {0, 1, -2};
    BV_RF_yWeight = yw.data();
    CHECK_FATAL(startRun(RF_GROW), "Y-weight elements must be greater than or equal to zero:       -2.0000");
  }
  {
    SurvivalData d;
    d.setTestData({{1}}, {{1}, {2}});
    // The first argument holds the test responses. One test response column against the two
    // training responses gives "2 vs 1".
    CHECK_FATAL(startRun(RF_PRED), "train vs test:           2 vs          1");
    d.setTestData({}, {{1}, {2}});
    CHECK_FATAL(startRun(RF_PRED), "test outcome/response matrix must be present when PERF or VIMP is requested.");
    BV_RF_opt &= ~OPT_PERF;
    useRequest(0);
    // Once OPT_PERF is cleared, prediction without test responses raises nothing, and the run's
    // arrays are released straight away.
    CHECK_EQ(harness::fatalText([] { startRun(RF_PRED); unstackIncomingArrays(RF_PRED); }), std::string());
  }
}

NATIVE_TEST(data_incoming_accepts_what_it_should) {
  {
    RegressionData d;
    BV_RF_splitRule = 26;
    std::vector<double> q = {0, 0.5, 1.0};
    BV_RF_quantile = q.data();
    // quantileSize 2 means only q[1] = 0.5 and q[2] = 1.0 are read; q[0] is skipped.
    BV_RF_quantileSize = 2;
    CHECK_EQ(harness::fatalText([] { startRun(RF_GROW); }), std::string());
    unstackIncomingArrays(RF_GROW);
    q[2] = 0.0;
    BV_RF_opt &= ~OPT_PERF;
    useRequest(0);
    // In prediction, changing q[2] to 0.0 makes the quantile check refuse it as outside (0, 1).
    CHECK_FATAL(startRun(RF_PRED), "Quantile value is out of range (0, 1):  0.0000000000e+00");
  }
  {
    // Unsupervised rules run without responses.
    DataFixture d("", {}, "RRC", {{1, 2}, {2, 1}, {1, 1}});
    BV_RF_splitRule = 12;
    BV_RF_ytry = 2;
    // Rule 12 runs with no response columns; ytry 2 and mtry 3 pass with three covariates.
    BV_RF_mtry = 3;
    CHECK_EQ(harness::fatalText([] { startRun(RF_GROW); }), std::string());
    // With no responses, the type and response arrays stay null rather than being allocated empty.
    CHECK(BV_RF_rType == nullptr && BV_RF_responseIn == nullptr);
    unstackIncomingArrays(RF_GROW);
  }
}

NATIVE_TEST(data_weight_tables) {
  struct Case {
    std::vector<double> w;
    char type;
    unsigned int density;
  };
  const std::vector<Case> cases = {
      {{0, 2, 2, 2}, 1, 0}, {{0, 1, 2, 2}, 2, 5}, {{0, 0.5, 1}, 3, 0}, {{0, 3, 0, 1}, 2, 4}, {{0, 2.5, -0.5}, 3, 0}};
  for (const Case &c : cases) {
    std::vector<double> w = c.w;
    unsigned int size = (unsigned int)w.size() - 1;
    char type = 0;
    unsigned int *sorted = nullptr, density = 99;
    size_t before = outstandingBlockCount();
    stackWeights(w.data(), size, &type, &sorted, &density);
    CHECK_EQ(type, c.type);
    CHECK_EQ(density, c.density);
    CHECK_EQ(sorted == nullptr, c.type == 1);
    // sorted holds weight indices in ascending order of weight, read from position 1 to size.
    for (unsigned int i = 2; sorted && i <= size; i++) CHECK(w[sorted[i - 1]] <= w[sorted[i]]);
    unstackWeights(type, size, sorted);
    // unstackWeights must release exactly what stackWeights took, so the outstanding block count
    // returns to its starting value.
    CHECK_EQ(outstandingBlockCount(), before);
  }
  char type = 0;
  unsigned int *sorted = nullptr, density = 7;
  // A null weight array is handled like equal weights: type 1, no order and density 0.
  stackWeights(nullptr, 3, &type, &sorted, &density);
  CHECK(type == 1 && sorted == nullptr && density == 0);
}

NATIVE_TEST(data_importance_list_is_checked) {
  SurvivalData d;
  // xSize is raised to 3 so that the list limits below are measured against three predictors.
  BV_RF_xSize = 3;
  struct Case {
    std::vector<int> list;
    const char *needle;
  };
  // Lists are read from index 1, with the size one less than the vector length. The first cases
  // show these rules: a size of 0, or 4 against 3 predictors, is refused on the count alone; an
  // index above 3 is refused; a repeat is refused. {3, 1} passes.
  const std::vector<Case> cases = {
      {{0, 1, 1, 3}, "Interaction terms are not unique.\nOnly          2 of          3 are unique."},
      {{0, 1, 5}, "Interaction terms are not coherent.\nPredictor encountered is          5, maximum allowable is          3."},
      {{0}, "Number of predictors to be perturbed must be greater than zero and less than or equal to          3:           0"},
      {{0, 1, 2, 3, 1}, "less than or equal to          3:           4"},
      {{0, 3, 1}, ""},
  };
  for (const Case &c : cases) {
    std::vector<int> list = c.list;
    BV_RF_intrPredictor = list.data();
    BV_RF_intrPredictorSize = (unsigned int)list.size() - 1;
    if (*c.needle)
      CHECK_FATAL(checkInteraction(), c.needle);
    else
      CHECK_EQ(harness::fatalText([] { checkInteraction(); }), std::string());
  }
}

NATIVE_TEST(data_forest_wide_vectors) {
  SurvivalData d;
  size_t before = outstandingBlockCount();
  BV_RF_ntree = 4;
  stackPreDefinedCommonArrays(RF_GROW, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList, &BV_RF_root);
  CHECK_EQ(BV_RF_getTreeCount, 4u);
  // Per-tree pointers are indexed by tree from 1 and stay null until a tree fills them.
  CHECK(BV_RF_root[4] == nullptr && BV_RF_nodeMembership[1] == nullptr && BV_RF_bootMembershipIndex[2] == nullptr);
  CHECK_EQ(BV_RF_nodeCount[3] + BV_RF_oobSize[4] + BV_RF_maxDepth[1], 0u);
  // In grow mode orderedTreeIndex maps each tree to itself, so entry 4 is 4, and with no subject
  // weights the weight type is 1.
  CHECK_EQ(BV_RF_orderedTreeIndex[4], 4u);
  CHECK_EQ((int)BV_RF_subjWeightType, 1);
  unstackPreDefinedCommonArrays(RF_GROW, BV_RF_nodeMembership, BV_RF_tTermMembership, BV_RF_tTermList, BV_RF_root);
  CHECK_EQ(outstandingBlockCount(), before);

  // Restore mode takes the flagged trees in increasing order; pruning and
  // weighted subjects add their own vectors, all released.
  d.selectTrees({0, 3, 0, 1});
  BV_RF_ptnCount = 2;
  // The five subject weights are whole numbers and not all equal, so they give type 2 with density
  // 1+2+2+1+1 = 7, as stackWeights does.
  std::vector<double> sw = {0, 1, 2, 2, 1, 1};
  BV_RF_subjWeight = sw.data();
  stackPreDefinedCommonArrays(RF_REST, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList, &BV_RF_root);
  CHECK_EQ(BV_RF_getTreeCount, 2u);
  CHECK_EQ(BV_RF_getTreeIndex[1], 2u);
  CHECK_EQ(BV_RF_getTreeIndex[2], 4u);
  CHECK(BV_RF_pLeafCount != nullptr && BV_RF_pNodeMembership[1] == nullptr);
  CHECK_EQ((int)BV_RF_subjWeightType, 2);
  CHECK_EQ(BV_RF_subjWeightDensitySize, 7u);
  unstackPreDefinedCommonArrays(RF_REST, BV_RF_nodeMembership, BV_RF_tTermMembership, BV_RF_tTermList, BV_RF_root);
  CHECK_EQ(outstandingBlockCount(), before);

  sw[3] = -1;
  // This check sits in stackPreDefinedCommonArrays; stackWeights on its own accepted a negative
  // weight above.
  CHECK_FATAL(stackPreDefinedCommonArrays(RF_GROW, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList,
                                          &BV_RF_root),
              "Subject-weight elements must be greater than or equal to zero:       -1.0000");
  // The refused call leaves blocks allocated, and these are freed here before the next case.
  releaseOutstandingBlocks();

  // User-given in-bag counts must sum to the bootstrap size in every tree.
  BV_RF_ntree = 2;
  BV_RF_opt |= OPT_BOOT_FIELD;
  useRequest(0);
  // The in-bag counts are indexed from 1 per tree. Tree 1 sums to 5 and tree 2 to 2+2 = 4, so tree
  // 2 misses the bootstrap size of 5.
  std::vector<int> t1 = {0, 1, 1, 1, 1, 1}, t2 = {0, 2, 0, 2, 0, 0};
  std::vector<int *> boot = {nullptr, t1.data(), t2.data()};
  BV_RF_bootstrapIn = boot.data();
  CHECK_FATAL(stackPreDefinedCommonArrays(RF_GROW, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList,
                                          &BV_RF_root),
              "Bootstrap size implied by samp matrix inconsistent:             4 found vs.            5 specified");
  releaseOutstandingBlocks();
  // Setting t2[5] to 1 brings tree 2 to 5, and both trees now agree with the bootstrap size.
  t2[5] = 1;
  CHECK_EQ(harness::fatalText([] {
             stackPreDefinedCommonArrays(RF_GROW, &BV_RF_nodeMembership, &BV_RF_tTermMembership, &BV_RF_tTermList,
                                         &BV_RF_root);
             unstackPreDefinedCommonArrays(RF_GROW, BV_RF_nodeMembership, BV_RF_tTermMembership, BV_RF_tTermList,
                                           BV_RF_root);
           }),
           std::string());
}

NATIVE_TEST(data_growth_arrays) {
  RegressionData d;
  // Response 1 has weight 0 and response 2 weight 1. The zero puts response 1 in yIndexZero, and
  // the unequal whole weights give type 2.
  std::vector<double> yw = {0, 0, 1};
  BV_RF_yWeight = yw.data();
  BV_RF_opt |= OPT_VIMP;
  useRequest(0);
  size_t before = outstandingBlockCount();
  startRun(RF_GROW);
  stackPreDefinedGrowthArrays();
  // With importance requested and no list given, the list is filled with all three covariates and
  // each one is flagged.
  CHECK_EQ(BV_RF_intrPredictorSize, 3u);
  CHECK_EQ(BV_RF_intrPredictor[3], 3);
  CHECK_EQ((int)BV_RF_importanceFlag[2], 1);
  CHECK_EQ(BV_RF_yIndexZeroSize, 1u);
  CHECK_EQ(BV_RF_yIndexZero[1], 1u);
  CHECK_EQ((int)BV_RF_yWeightType, 2);
  CHECK_EQ((int)BV_RF_xWeightType, 1);
  unstackPreDefinedGrowthArrays();
  unstackIncomingArrays(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);
  // Unstacking resets the importance list to null as well as releasing it.
  CHECK(BV_RF_intrPredictor == nullptr);
}
