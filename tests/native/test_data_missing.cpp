// Missing-data records, signatures and per-tree tables; phase 2 option
// adjustments; whole preparation cycles release all they make.
#include "harness.h"

#include "test_data_fixture.h"
#include "request_fixture.h"

// Being a macro, NA reads NA_REAL wherever it is used, at run time.
#define NA NA_REAL

NATIVE_TEST(data_missing_signatures) {
  // Case 2 lacks covariate 2, case 4 lacks response 1.
  DataFixture d("RR", {{1, 2, 3, NA, 5}, {1, 1, 2, 2, 3}}, "RRR",
                {{1, 2, 3, 4, 5}, {1, NA, 1, 2, 2}, {0, 0, 1, 1, 1}});
  BV_RF_splitRule = 5;
  BV_RF_optHigh |= OPTH_MEMBR_RESTORE | OPTH_TNVAL_RESTORE;
  useRequest(0);
  size_t before = outstandingBlockCount();
  startRun(RF_GROW);
  stackMissingArraysPhase1(RF_GROW);
  CHECK_EQ(BV_RF_mRecordSize, 2u);
  // Cases 2 and 4 become missing records 1 and 2; complete cases map to 0.
  const unsigned int map[] = {0, 0, 1, 0, 2, 0};
  for (int i = 1; i <= 5; i++) CHECK_EQ(BV_RF_mRecordMap[i], map[i]);
  CHECK_EQ(BV_RF_mRecordIndex[1], 2u);
  CHECK_EQ(BV_RF_mRecordIndex[2], 4u);
  CHECK_EQ(BV_RF_mpIndexSize, 2u);
  // Negative entries name responses and positive entries name covariates: -1 is response 1 and 2
  // is covariate 2.
  CHECK_EQ(BV_RF_mpIndex[1], -1);
  CHECK_EQ(BV_RF_mpIndex[2], 2);
  // Rows: responses 1..2, then covariates as 3..5.
  for (unsigned int v = 1; v <= 5; v++) {
    // Record 1, case 2, lacks covariate 2, which is row 2 + 2 = 4. Record 2, case 4, lacks
    // response 1, which is row 1.
    CHECK_EQ(BV_RF_mpSign[v][1], v == 4 ? 1 : 0);
    CHECK_EQ(BV_RF_mpSign[v][2], v == 1 ? 1 : 0);
  }
  CHECK_EQ((int)BV_RF_mResponseFlag, 1);
  CHECK_EQ((int)BV_RF_mPredictorFlag, 1);
  CHECK_EQ((int)BV_RF_mTimeFlag, 0);
  // After phase 1 of a grow run the per-tree response and observation pointers are still null.
  for (unsigned int t = 1; t <= BV_RF_ntree; t++) CHECK(BV_RF_response[t] == nullptr && BV_RF_observation[t] == nullptr);
  // A grow run recomputes membership and terminal values.
  CHECK(!runMembersRestore() && !runValuesRestore());
  stackMissingArraysPhase2(RF_GROW);
  // With missing training values, a grow run imputes them for output.
  CHECK(runImputeOut());
  CHECK_EQ((int)BV_RF_dmRecordBootFlag[BV_RF_ntree][2], 0);
  unstackMissingArrays(RF_GROW);
  unstackIncomingArrays(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(data_missing_replay_recomputes_membership) {
  // Replaying a stored forest on incomplete training data imputes them
  // again as growth did (each tree in its own copies, made as the tree is
  // replayed): the saved membership and terminal values are not read.
  DataFixture d("RR", {{1, 2, 3, NA, 5}, {1, 1, 2, 2, 3}}, "RRR",
                {{1, 2, 3, 4, 5}, {1, NA, 1, 2, 2}, {0, 0, 1, 1, 1}});
  BV_RF_splitRule = 5;
  BV_RF_optHigh |= OPTH_MEMBR_RESTORE | OPTH_TNVAL_RESTORE;
  useRequest(0);
  size_t before = outstandingBlockCount();
  startRun(RF_REST);
  stackMissingArraysPhase1(RF_REST);
  CHECK_EQ(BV_RF_mRecordSize, 2u);
  for (unsigned int t = 1; t <= BV_RF_ntree; t++)
    CHECK(BV_RF_response[t] == BV_RF_responseIn && BV_RF_observation[t] == BV_RF_observationIn);
  CHECK(!runMembersRestore() && !runValuesRestore());
  stackMissingArraysPhase2(RF_REST);
  CHECK_EQ((int)BV_RF_dmRecordBootFlag[BV_RF_ntree][2], 0);
  unstackMissingArrays(RF_REST);
  unstackIncomingArrays(RF_REST);
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(data_missing_none_or_trusted) {
  for (bool trusted : {false, true}) {
    // Both passes give a complete case count for missingness: the first has no NA at all, and the
    // second has an NA but sets OPTH_TRUST_TRAIN, so it is not recorded.
    DataFixture d("TS", {{1, 2, 3}, {1, 0, 1}}, "RR", {{1, 2, 3}, {1, trusted ? NA : 2.0, 3}});
    d.setEventTypes({1});
    if (trusted) BV_RF_optHigh |= OPTH_TRUST_TRAIN;
    useRequest(0);
    BV_RF_nImpute = 4;
    size_t before = outstandingBlockCount();
    prepareData(RF_GROW);
    CHECK_EQ(BV_RF_mRecordSize, 0u);
    CHECK_EQ((int)BV_RF_mPredictorFlag, 0);
    CHECK(!runImputeOut());
    // With nothing recorded missing, the four requested imputation passes drop to one, and no boot
    // flag table is made.
    CHECK_EQ(BV_RF_nImpute, 1u);
    CHECK(BV_RF_dmRecordBootFlag == nullptr);
    // Every tree reads the caller's columns.
    CHECK(BV_RF_observation[2] == BV_RF_observationIn);
    CHECK(BV_RF_response[3] == BV_RF_responseIn);
    CHECK(BV_RF_time[1] == BV_RF_responseIn[1] && BV_RF_status[1] == BV_RF_responseIn[2]);
    CHECK(BV_RF_masterTimeIndex[2] == BV_RF_masterTimeIndexIn);
    // Case 3's time of 3 is the third of the distinct times 1, 2 and 3.
    CHECK_EQ(BV_RF_masterTimeIndexIn[3], 3u);
    releaseData(RF_GROW);
    CHECK_EQ(outstandingBlockCount(), before);
  }
}

NATIVE_TEST(data_missing_survival_time) {
  // Case 2 lacks its time and case 3 its status, so records -1 and -2 name the time and status
  // responses.
  DataFixture d("TS", {{2, NA, 1, 2}, {1, 1, NA, 0}}, "R", {{1, 2, 3, 4}});
  d.setEventTypes({1});
  prepareData(RF_GROW);
  CHECK_EQ(BV_RF_mRecordSize, 2u);
  CHECK_EQ((int)BV_RF_mTimeFlag, 1);
  CHECK_EQ((int)BV_RF_mPredictorFlag, 0);
  CHECK_EQ(BV_RF_mpIndexSize, 2u);
  CHECK_EQ(BV_RF_mpIndex[1], -1);
  CHECK_EQ(BV_RF_mpIndex[2], -2);
  // A missing time leaves the per-tree time, status and master index pointers null, while the
  // complete covariates are still shared with the caller.
  CHECK(BV_RF_time[1] == nullptr && BV_RF_status[2] == nullptr && BV_RF_masterTimeIndex[3] == nullptr);
  CHECK(BV_RF_observation[1] == BV_RF_observationIn);
  // Case 2 has no time, so its master index is 0. Case 4's time 2 is the second distinct value
  // after 1.
  CHECK_EQ(BV_RF_masterTimeIndexIn[2], 0u);
  CHECK_EQ(BV_RF_masterTimeIndexIn[4], 2u);
  CHECK_EQ(BV_RF_mStatusSize, 1u);
  releaseData(RF_GROW);
}

NATIVE_TEST(data_missing_test_data) {
  DataFixture d("TS", {{1, 2, 3}, {1, 0, 1}}, "RR", {{1, 2, 3}, {1, 2, 3}});
  d.setEventTypes({1});
  // Test case 2 lacks its time and test case 1 lacks covariate 1. In the sign table, row 3 is
  // covariate 1, coming after the two responses.
  d.setTestData({{1, NA}, {1, 0}}, {{NA, 1}, {2, 2}});
  size_t before = outstandingBlockCount();
  prepareData(RF_PRED);
  CHECK_EQ(BV_RF_mRecordSize, 0u);
  CHECK_EQ(BV_RF_fmRecordSize, 2u);
  CHECK_EQ(BV_RF_fmpIndexSize, 2u);
  CHECK_EQ(BV_RF_fmpIndex[1], -1);
  CHECK_EQ(BV_RF_fmpIndex[2], 1);
  CHECK_EQ(BV_RF_fmpSign[3][1], 1);
  CHECK_EQ(BV_RF_fmpSign[1][2], 1);
  CHECK_EQ((int)BV_RF_fmResponseFlag + (int)BV_RF_fmPredictorFlag, 2);
  CHECK(BV_RF_fobservation[1] == BV_RF_fobservationIn && BV_RF_ftime[2] == BV_RF_fresponseIn[1]);
  CHECK_EQ((int)BV_RF_dmRecordBootFlag[1][2], 2);
  CHECK(BV_RF_testMembershipFlag[2] == 2 && BV_RF_fidentityMembershipIndex[2] == 2);
  releaseData(RF_PRED);
  CHECK_EQ(outstandingBlockCount(), before);

  // Anonymous forests keep no training data; missing test covariates need
  // the JIT family.
  BV_RF_opt |= OPT_ANONYMOUS;
  useRequest(0);
  // An anonymous forest with missing test covariates is refused unless OPTH_JIT is set.
  CHECK(contains(printedBy([] { prepareData(RF_PRED); }),
                 "\nTARNIX:  *** ERROR *** \nTARNIX:  An anonymous forest with missingness in the test data requires "
                 "the JIT flag to be asserted\nTARNIX:  Please adjust your script accordingly."));
  // The fixture is restored after the printed error so the same data can be prepared again.
  d.recover();
  BV_RF_optHigh |= OPTH_JIT;
  useRequest(0);
  prepareData(RF_PRED);
  CHECK(!runPerf() && !runImputeOut());
  // The anonymous run keeps no training responses and no missing-record map.
  CHECK(BV_RF_response == nullptr && BV_RF_mRecordMap == nullptr);
  releaseData(RF_PRED);
  CHECK_EQ(outstandingBlockCount(), before);

  // Test values are checked too.
  BV_RF_opt &= ~OPT_ANONYMOUS;
  useRequest(0);
  d.fy[0][1] = -1;
  // A negative test time is refused, and that refusal fails the whole missingness verification.
  CHECK(contains(printedBy([] { prepareData(RF_PRED); }),
                 "\nTARNIX:  PRED time elements must be greater than or equal to zero or NA:  [         1] =      -1.0000 \n"
                 "\nTARNIX:  *** ERROR *** \nTARNIX:  Missingness verification failed."));
  d.recover();
}

NATIVE_TEST(data_preparation_cycles_release_everything) {
  // Grow, restore and predict on survival data with missing values, with
  // pruning, subject weights and importance; and a classification grow.
  for (char mode : {RF_GROW, RF_REST, RF_PRED}) {
    DataFixture d("TS", {{5, 3, NA, 3, 7, 2}, {1, 0, 2, 1, NA, 2}}, "RCR",
                  {{1, 2, 3, 4, 5, 6}, {1, 2, 1, 2, NA, 1}, {NA, 1, 1, 1, 1, 1}});
    d.setEventTypes({2, 1});
    d.xLevelsMax = {0, 0, 2, 0};
    d.xLevelsCnt = {0, 2};
    d.install();
    d.selectTrees({1, 0, 1});
    d.setTimeInterest({4, 2, 4});
    std::vector<double> sw = {0, 1, 2, 1, 1, 1, 1};
    BV_RF_subjWeight = sw.data();
    // The two event types make the grow run competing risk under rule 4; restore and predict use
    // rule 1.
    BV_RF_splitRule = mode == RF_GROW ? 4 : 1;
    BV_RF_opt |= OPT_VIMP;
    useRequest(0);
    std::vector<int> intr = {0, 3, 1};
    if (mode != RF_GROW) {
      BV_RF_intrPredictor = intr.data();
      BV_RF_intrPredictorSize = 2;
      BV_RF_opt |= OPT_COMP_RISK;
      BV_RF_ptnCount = 2;
    }
    if (mode == RF_PRED) d.setTestData({{1, 2}, {2, 0}}, {{1, NA}, {1, 2}, {1, 1}});
    size_t before = outstandingBlockCount();
    const bool competing = prepareData(mode);
    if (mode == RF_GROW) CHECK(competing);
    // The times of interest 4, 2 and 4 sort to the two distinct values 2 and 4.
    CHECK_EQ(BV_RF_sortedTimeInterestSize, 2u);
    CHECK(BV_RF_eIndividualIn != nullptr);
    CHECK(BV_RF_factorList != nullptr);
    CHECK(BV_RF_importanceFlag != nullptr);
    releaseData(mode);
    CHECK_EQ(outstandingBlockCount(), before);
    // Releasing leaves the caller's event type array in place and the caller's time-of-interest
    // order untouched.
    CHECK(BV_RF_eventType == d.eventType.data());
    CHECK_EQ(d.eventType[1], 2);
    CHECK_EQ(d.timeInterest[1], 4.0);
  }
  {
    DataFixture d("CR", {{1, 2, 2, NA}, {0.5, 1, 2, 3}}, "RR", {{1, 2, 3, 4}, {NA, 1, 1, 2}});
    d.rLevelsMax = {0, 2, 0};
    d.rLevelsCnt = {0, 2};
    d.install();
    SEXP levels = Rf_allocVector(VECSXP, 1);
    // The preserved level list is protected from R's garbage collector until R_ReleaseObject at
    // the end.
    R_PreserveObject(levels);
    SET_VECTOR_ELT(levels, 0, Rf_allocVector(REALSXP, 2));
    REAL(VECTOR_ELT(levels, 0))[0] = 1;
    REAL(VECTOR_ELT(levels, 0))[1] = 2;
    BV_RF_rLevelsSEXP = levels;
    BV_RF_splitRule = 5;
    BV_RF_opt |= OPT_CLAS_THRESHOLD;
    useRequest(0);
    size_t before = outstandingBlockCount();
    prepareData(RF_GROW);
    CHECK_EQ(BV_RF_classLevel[1][2], 2);
    // Level 1 appears once and level 2 twice, so level 1 is the minority class.
    CHECK_EQ(BV_RF_rFactorMinority[1], 1u);
    // Case 4 lacks response 1 and case 1 lacks covariate 2, giving two records.
    CHECK_EQ(BV_RF_mRecordSize, 2u);
    releaseData(RF_GROW);
    CHECK_EQ(outstandingBlockCount(), before);
    R_ReleaseObject(levels);
  }
}

NATIVE_TEST(data_value_checks_of_other_responses_and_test_data) {
  {
    DataFixture d("RR", {{1, 2, 3}, {NA, NA, NA}}, "R", {{1, 2, 3}});
    startRun(RF_REST);
    // Response 2 has no observed value in any case, so verification fails for it.
    CHECK(contains(printedBy([] { stackMissingArraysPhase1(RF_REST); }),
                   "\nTARNIX:  All train outcome/response elements are missing for:           2 \n"
                   "\nTARNIX:  *** ERROR *** \nTARNIX:  Missingness verification failed."));
    d.recover();
  }
  {
    DataFixture d("R", {{1, 2, 3}}, "RR", {{1, 2, 3}, {1, 2, 3}});
    BV_RF_opt &= ~OPT_PERF;
    useRequest(0);
    // 0.0 / 0.0 is a NaN that differs from R's NA.
    d.setTestData({}, {{1, 2}, {0.0 / 0.0, 1}});
    startRun(RF_PRED);
    std::string printed = printedBy([] { stackMissingArraysPhase1(RF_PRED); });
    // A NaN that is not R's NA is refused by name, not read as missing.
    CHECK(contains(printed, "\nTARNIX:  test x-variable elements must not be NaN:  [         2,          1] = "));
    CHECK(contains(printed, "\nTARNIX:  *** ERROR *** \nTARNIX:  NaN (not a number) detected:  give missing values as NA."));
    d.recover();
    // The same values are let through when the caller vouches for them.
    BV_RF_optHigh |= OPTH_TRUST_TEST;
    useRequest(0);
    startRun(RF_PRED);
    stackMissingArraysPhase1(RF_PRED);
    CHECK_EQ(BV_RF_fmRecordSize, 0u);
    unstackMissingArrays(RF_PRED);
    unstackIncomingArrays(RF_PRED);
  }
}
