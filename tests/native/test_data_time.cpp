// Master time grid, time points of interest, grid positions of the case
// times, event types and the per-type case lists, and the value checks on
// survival responses.
#include "harness.h"

#include "engine/numeric/nrutil.h"
#include "test_data_fixture.h"
#include "request_fixture.h"

namespace {
// R_NaReal is set when R starts, after static initialisation.
#define NA NA_REAL

struct Survival : DataFixture {
  explicit Survival(const std::vector<double> &time, const std::vector<double> &status)
      : DataFixture("TS", {time, status}, "R", {std::vector<double>(time.size(), 1.0)}) {}
};
}  // namespace

NATIVE_TEST(data_master_time_grid) {
  // Times 5, 3, NA, 3, 7 give the grid 3, 5, 7: the repeated 3 is merged, the missing time is
  // dropped, and censored times count as well as events.
  Survival d({5, 3, NA, 3, 7}, {1, 0, 1, 1, 0});
  size_t before = outstandingBlockCount();
  startRun(RF_GROW);
  stackAndInitializeTimeAndSubjectArrays(RF_GROW);
  // The grid is 1-based, and the slots past its three entries read as zero.
  CHECK_EQ(BV_RF_masterTimeSize, 3u);
  const double expected[] = {0, 3, 5, 7, 0, 0};
  for (int i = 1; i <= 5; i++) CHECK_EQ(BV_RF_masterTime[i], expected[i]);
  // Each case's grid position, made with the missing-data tables; a missing
  // time has none.
  stackMissingArraysPhase1(RF_GROW);
  // Case 1 (time 5) sits at position 2, cases 2 and 4 (time 3) at position 1, case 5 (time 7) at
  // position 3, and case 3 has no position because its time is missing.
  const unsigned int position[] = {0, 2, 1, 0, 1, 3};
  for (int i = 1; i <= 5; i++) CHECK_EQ(BV_RF_masterTimeIndexIn[i], position[i]);
  // Only case 3 has a missing value, so the missing-data tables hold a single record, and its time
  // flag is set.
  CHECK_EQ(BV_RF_mRecordSize, 1u);
  CHECK_EQ((int)BV_RF_mTimeFlag, 1);
  // Arrays are released in the reverse order of stacking, and the block count afterwards must
  // equal the count taken before.
  unstackMissingArrays(RF_GROW);
  unstackTimeAndSubjectArrays();
  unstackIncomingArrays(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);

  // A grid built from one non-missing value, from nothing but NA, or from one repeated value has
  // exactly one entry, with zero after it.
  for (const auto &times : std::vector<std::vector<double>>{{NA, 4, NA}, {NA, NA, NA}, {2, 2, 2}}) {
    Survival one(times, {1, 1, 1});
    startRun(RF_GROW);
    stackAndInitializeTimeAndSubjectArrays(RF_GROW);
    CHECK_EQ(BV_RF_masterTimeSize, 1u);
    CHECK_EQ(BV_RF_masterTime[2], 0.0);
    unstackTimeAndSubjectArrays();
    unstackIncomingArrays(RF_GROW);
  }
}

NATIVE_TEST(data_time_points_of_interest) {
  struct Case {
    std::vector<double> given;
    // For the empty input this copy holds one zero, so it is not always as long as the given
    // vector.
    std::vector<double> sorted;  // the whole copy, zeros after the distinct values
    unsigned int distinct;
    bool warns;
  };
  const std::vector<Case> cases = {
      {{2, 1, 2}, {1, 2, 0}, 2, true},
      {{1, 2}, {1, 2}, 2, false},
      {{3}, {3}, 1, false},
      {{4, 4, 4}, {4, 0, 0}, 1, true},
      {{9, 0.5, 3, 1, 7, 2, 8, 6, 5, 4}, {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, false},
      {{}, {0}, 1, true},
  };
  // A fresh fixture each pass keeps the time points of one case out of the next.
  for (const Case &c : cases) {
    Survival d({1, 2}, {1, 0});
    d.setTimeInterest(c.given);
    startRun(RF_GROW);
    // printedBy collects what stacking prints, so the warning about repeated points can be
    // checked.
    std::string printed = printedBy([] { stackAndInitializeTimeAndSubjectArrays(RF_GROW); });
    CHECK_EQ(BV_RF_sortedTimeInterestSize, c.distinct);
    for (size_t i = 0; i < c.sorted.size(); i++) CHECK_EQ(BV_RF_sortedTimeInterest[i + 1], c.sorted[i]);
    CHECK_EQ(contains(printed, "\nTARNIX:  *** WARNING *** \nTARNIX:  Time points of interest are not unique."), c.warns);
    // The caller's vector is read, never rewritten.
    for (size_t i = 0; i < c.given.size(); i++) CHECK_EQ(BV_RF_timeInterest[i + 1], c.given[i]);
    // The working pointer is the fixture's own storage and not a copy.
    CHECK(BV_RF_timeInterest == d.timeInterest.data());
    unstackTimeAndSubjectArrays();
    unstackIncomingArrays(RF_GROW);
  }

  // An imputation-only run has no time points of interest.
  Survival d({1, 2}, {1, 0});
  // The changed options word is applied through useRequest(0) before the run starts.
  BV_RF_opt |= OPT_IMPUTE_ONLY;
  useRequest(0);
  size_t before = outstandingBlockCount();
  startRun(RF_GROW);
  stackAndInitializeTimeAndSubjectArrays(RF_GROW);
  CHECK_EQ(BV_RF_sortedTimeInterestSize, 0u);
  // The master grid is still built from times 1 and 2.
  CHECK_EQ(BV_RF_masterTimeSize, 2u);
  unstackTimeAndSubjectArrays();
  unstackIncomingArrays(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(data_time_index_off_grid_and_missing) {
  Survival d({1, 2, 4}, {1, 1, 1});
  startRun(RF_GROW);
  stackAndInitializeTimeAndSubjectArrays(RF_GROW);
  // Against the grid 1, 2, 4, case 1 (time 4) lies on the grid, case 2 is missing, and case 3
  // (time 3) lies between grid points.
  std::vector<double> t = {0, 4, NA, 3};
  std::vector<unsigned int> idx(4, 99), list = {0, 3, 1};
  // With both allowing flags set, the call returns false; a case that cannot be placed gets index
  // 0, which overwrites the 99 filler.
  CHECK(!updateTimeIndexArray(1, nullptr, 3, t.data(), true, true, idx.data()));
  CHECK_EQ(idx[1], 3u);
  CHECK_EQ(idx[2], 0u);
  CHECK_EQ(idx[3], 0u);
  // With the last flag cleared, the time that lies off the grid becomes fatal for case 3.
  CHECK_FATAL(updateTimeIndexArray(1, nullptr, 3, t.data(), true, false, idx.data()),
              "Invalid event time encountered for individual:           3,       3.0000");
  // With the flag before it cleared, the missing time becomes fatal, and case 2 is reported first.
  CHECK_FATAL(updateTimeIndexArray(1, nullptr, 3, t.data(), false, true, idx.data()),
              "Missing event time encountered for individual:           2,");
  t[3] = 2;
  // The list {0, 3, 1} visits only cases 3 and 1, both now on the grid, so the call returns true;
  // case 3 at time 2 lands at position 2.
  CHECK(updateTimeIndexArray(1, list.data(), 2, t.data(), false, false, idx.data()));
  CHECK_EQ(idx[3], 2u);
}

NATIVE_TEST(data_survival_value_checks) {
  struct Case {
    std::vector<double> time, status;
    const char *needle;
  };
  // Both signs of infinity are made by dividing by zero.
  const double inf = 1.0 / 0.0;
  // The lines that name the values come first, then the error block.
  const std::vector<Case> cases = {
      {{1, 2, 3}, {NA, NA, NA},
       "\nTARNIX:  All train status elements are censored or missing. \n"
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Missingness verification failed."},
      {{1, 2, 3}, {0, 0, 0}, ""},
      {{1, -2, 3}, {1, 0, 1},
       "\nTARNIX:  train time elements must be greater than or equal to zero or NA:  [         2] =      -2.0000 \n"
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Missingness verification failed."},
      {{1, 2, 3}, {1, -1, -3},
       "zero or NA:  [         2] =      -1.0000 \n"
       "\nTARNIX:  train status elements must be greater than or equal to zero or NA:  [         3] =      -3.0000 \n"
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Missingness verification failed."},
      {{1, inf, -inf}, {1, 0, 1},
       "\nTARNIX:  train response elements must not be plus or minus infinity:  [         1,          2] =          inf \n"
       "\nTARNIX:  train response elements must not be plus or minus infinity:  [         1,          3] =         -inf \n"
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Plus or Minus Infinity detected."},
  };
  // The all-censored case (status 0 everywhere) passes, while an all-NA status column fails; the
  // empty needle marks the passing case.
  for (const Case &c : cases) {
    Survival d(c.time, c.status);
    startRun(RF_GROW);
    stackAndInitializeTimeAndSubjectArrays(RF_GROW);
    std::string fatal;
    // The printed text gathers the lines naming each bad value together with the error block,
    // while fatalText holds only the fatal message.
    std::string printed = printedBy([&] { fatal = harness::fatalText([] { stackMissingArraysPhase1(RF_GROW); }); });
    CHECK(contains(printed, c.needle));
    // A fatal message appears exactly when an error is expected.
    CHECK_EQ(fatal.empty(), *c.needle == 0);
    // recover restores the fixture after a fatal stop, so the next case starts clean.
    d.recover();
  }
  // Trusted training data are not checked.
  Survival d({1, -2, 3}, {NA, NA, NA});
  // The trusted-training bit lets a negative time and an all-NA status column through without any
  // fatal message.
  BV_RF_optHigh |= OPTH_TRUST_TRAIN;
  useRequest(0);
  startRun(RF_GROW);
  stackAndInitializeTimeAndSubjectArrays(RF_GROW);
  CHECK_EQ(harness::fatalText([] { stackMissingArraysPhase1(RF_GROW); }), std::string());
  d.recover();
}

NATIVE_TEST(data_competing_risks) {
  // Event types handed in unsorted; a censored case belongs to every list.
  Survival d({1, 2, 3, 4, 5, 6}, {2, 0, 1, NA, 2, 0});
  d.setEventTypes({2, 1});
  // Split rule 3 is the rule that reads the competing-risk weights, which are indexed from 1, one
  // per event type.
  BV_RF_splitRule = 3;
  std::vector<double> weight = {0, 1, 1};
  BV_RF_crWeight = weight.data();
  BV_RF_crWeightSize = 2;
  size_t before = outstandingBlockCount();
  CHECK(prepareData(RF_GROW));
  CHECK_EQ(BV_RF_eventType[1], 1);
  CHECK_EQ(BV_RF_eventType[2], 2);
  CHECK_EQ(d.eventType[1], 2);  // the caller's vector keeps its order
  CHECK_EQ(BV_RF_eventTypeIndex[2], 2u);
  CHECK_EQ(BV_RF_mStatusSize, 1u);
  // The censored cases 2 and 6 join both lists: type 1 gets {2, 3, 6} and type 2 gets {1, 2, 5,
  // 6}, while case 4, whose status is missing, joins neither.
  CHECK_EQ(BV_RF_eIndividualSize[1], 3u);
  CHECK_EQ(BV_RF_eIndividualSize[2], 4u);
  const unsigned int type1[] = {0, 2, 3, 6}, type2[] = {0, 1, 2, 5, 6};
  for (int i = 1; i <= 3; i++) CHECK_EQ(BV_RF_eIndividualIn[1][i], type1[i]);
  for (int i = 1; i <= 4; i++) CHECK_EQ(BV_RF_eIndividualIn[2][i], type2[i]);
  releaseData(RF_GROW);
  // After release, the event-type pointer is back on the caller's storage.
  CHECK(BV_RF_eventType == d.eventType.data());
  CHECK_EQ(outstandingBlockCount(), before);

  weight[1] = weight[2] = 0;
  CHECK_FATAL(prepareData(RF_GROW), "Competing risk weight elements are all zero.");
  d.recover();
  weight[2] = -1;
  CHECK_FATAL(prepareData(RF_GROW), "Competing risk weight elements must be greater than or equal to zero:       -1.0000");
  d.recover();
  // The weights are now {0, 0, -1} and the size is 1, and the size error is the one reported.
  BV_RF_crWeightSize = 1;
  CHECK_FATAL(prepareData(RF_GROW), "Competing risk weight vector must be of size equal to number of event types:             1 !=            2");
  d.recover();

  // One event type: rule 3 is refused before its weights are looked at;
  // rule 1 runs without competing risks, whatever the options word says.
  d.setEventTypes({1});
  CHECK_FATAL(prepareData(RF_GROW), "Competing Risk analysis has been requested.\nThe train data set does not contain competing risks.");
  d.recover();
  BV_RF_splitRule = 1;
  BV_RF_opt |= OPT_COMP_RISK;
  // Without competing risks, prepareData returns false and builds no per-type case lists.
  CHECK(!prepareData(RF_GROW));
  CHECK(BV_RF_eIndividualIn == nullptr);
  releaseData(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);

  // No events at all.
  d.setEventTypes({});
  CHECK_FATAL(prepareData(RF_GROW), "Performance or vimp has been requested.\nThe train or pseudo-train data set does not contain any events.");
  d.recover();
  // Allowing empty nodes and dropping performance lets a run with no events prepare, and it then
  // requests neither ensemble.
  BV_RF_opt = (BV_RF_opt | OPT_EMPTY_NODE_OK) & ~OPT_PERF;
  useRequest(0);
  prepareData(RF_GROW);
  CHECK(!runEnsembleAll() && !runEnsembleOob());
  releaseData(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(data_competing_risks_in_prediction) {
  Survival d({1, 2, 3, 4}, {2, 0, 1, 1});
  d.setEventTypes({1, 2});
  BV_RF_opt |= OPT_COMP_RISK;
  // Test status 3 is not among the training types 1 and 2, which is what triggers the unknown-type
  // error.
  d.setTestData({{1, 2, 3}, {3, 0, 1}}, {{1, 1, 1}});
  CHECK(contains(printedBy([] { prepareData(RF_PRED); }),
                 "\nTARNIX: *** ERROR *** \nTARNIX: Unknown event type encountered in PRED mode. "
                 "\nTARNIX: Please Contact Technical Support."));
  d.recover();

  // fy[1] is the test status column, so setting case 1 to type 2 leaves cases 2 and 3 in the type
  // 1 list and puts case 1 first in the type 2 list.
  d.fy[1][1] = 2;
  size_t before = outstandingBlockCount();
  prepareData(RF_PRED);
  CHECK_EQ(BV_RF_feventTypeSize, 2u);
  CHECK_EQ(BV_RF_eIndividualSize[1], 2u);
  CHECK_EQ(BV_RF_eIndividualIn[2][1], 1u);
  releaseData(RF_PRED);
  CHECK_EQ(outstandingBlockCount(), before);

  // Test statuses of all zero leave no events, which is fatal in prediction mode.
  d.fy[1][1] = d.fy[1][3] = 0;
  CHECK_FATAL(prepareData(RF_PRED), "The test or pseudo-train data set does not contain any events.");
  d.recover();

  d.setEventTypes({1});
  // With one event type, a restore run that carries the competing-risk bit is refused.
  CHECK_FATAL(prepareData(RF_REST), "CR analysis has been specified in !GROW mode.");
  d.recover();
}
