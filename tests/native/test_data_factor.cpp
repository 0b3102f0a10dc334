// Factor numbering, level counts, targets and the class tables.
#include "harness.h"

#include <Rinternals.h>

#include "test_data_fixture.h"
#include "request_fixture.h"

#define NA NA_REAL

namespace {
// A list of integer level vectors, one per response factor, kept alive for
// the test.
struct LevelList {
  // The list is preserved so R's collector keeps it while engine calls read BV_RF_rLevelsSEXP.
  SEXP list;
  explicit LevelList(const std::vector<std::vector<int>> &levels) {
    list = Rf_allocVector(VECSXP, (R_xlen_t)levels.size());
    R_PreserveObject(list);
    for (size_t f = 0; f < levels.size(); f++) {
      SEXP v = Rf_allocVector(INTSXP, (R_xlen_t)levels[f].size());
      for (size_t j = 0; j < levels[f].size(); j++) INTEGER(v)[j] = levels[f][j];
      SET_VECTOR_ELT(list, (R_xlen_t)f, v);
    }
    BV_RF_rLevelsSEXP = list;
  }
  // In each test this is declared after the DataFixture, so it is released before the fixture puts
  // back the old BV_RF_rLevelsSEXP.
  ~LevelList() { R_ReleaseObject(list); }
};
}  // namespace

NATIVE_TEST(data_factor_numbering) {
  DataFixture d("RCIBt", {{1, 2}, {1, 2}, {1, 3}, {2, 1}, {0, 1}}, "IRCB", {{1, 2}, {3, 4}, {1, 2}, {2, 2}});
  d.rLevelsMax = {0, 0, 2, 3, 2, 0};
  d.xLevelsMax = {0, 0, 0, 7, 2};
  d.xLevelsCnt = {0, 7, 2};
  // The level vectors were replaced, so the views must be laid again before the engine reads them.
  d.install();
  size_t before = outstandingBlockCount();
  stackFactorArrays(RF_GROW);
  initializeFactorArrays(RF_GROW);
  // Responses: I is a factor; covariates: I is numeric.
  CHECK_EQ(BV_RF_rFactorCount, 3u);
  CHECK_EQ(BV_RF_rNonFactorCount, 2u);
  // Each response gets its 1-based rank within its kind and 0 in the other kind: position 4 (B) is
  // the third factor, and position 5 (t) is the second non-factor.
  const unsigned int rMap[] = {0, 0, 1, 2, 3, 0}, rNonMap[] = {0, 1, 0, 0, 0, 2};
  for (int k = 1; k <= 5; k++) {
    CHECK_EQ(BV_RF_rFactorMap[k], rMap[k]);
    CHECK_EQ(BV_RF_rNonFactorMap[k], rNonMap[k]);
  }
  CHECK_EQ(BV_RF_rFactorIndex[3], 4u);
  CHECK_EQ(BV_RF_rNonFactorIndex[2], 5u);
  CHECK_EQ(BV_RF_xFactorCount, 2u);
  CHECK_EQ(BV_RF_xFactorIndex[1], 3u);
  CHECK_EQ(BV_RF_xNonFactorIndex[2], 2u);
  CHECK_EQ(BV_RF_rFactorSize[2], 3u);
  CHECK_EQ(BV_RF_xFactorSize[1], 7u);
  // The response maximum is 3 (I), the covariate maximum is 7 (C), and the overall figure is the
  // larger of the two.
  CHECK_EQ(BV_RF_rMaxFactorLevel, 3u);
  CHECK_EQ(BV_RF_xMaxFactorLevel, 7u);
  CHECK_EQ(BV_RF_maxFactorLevel, 7u);
  // The fixture has 3 trees, and the slot for tree 3 is still empty after initialization.
  CHECK(BV_RF_factorList != nullptr && BV_RF_factorList[BV_RF_ntree] == nullptr);
  // Grow targets every response, split by kind.
  CHECK_EQ(BV_RF_rTargetCount, 5u);
  CHECK_EQ(BV_RF_rTargetFactorCount, 3u);
  CHECK_EQ(BV_RF_rTargetFactor[1], 2u);
  CHECK_EQ(BV_RF_rTargetNonFactorCount, 2u);
  CHECK_EQ(BV_RF_rTargetNonFactor[2], 5u);
  unstackFactorArrays(RF_GROW);
  CHECK_EQ(outstandingBlockCount(), before);

  // Compressed covariate factor 2 is B at covariate position 4. A zero count there is refused, and
  // printedBy keeps the printed block so its text can be matched.
  d.xLevelsCnt[2] = 0;
  CHECK(contains(printedBy([] { stackFactorArrays(RF_GROW); }),
                 "\nTARNIX: *** ERROR *** \nTARNIX: Inconsistent zero-level count in factor:  compressed-index = "
                 "         2, x-index =          4\nTARNIX: Please Contact Technical Support."));
  // This frees the blocks the refused call left and lays the views again.
  d.recover();
}

NATIVE_TEST(data_factor_targets) {
  DataFixture d("RRCR", {{1}, {1}, {1}, {1}}, "R", {{1}});
  // This is a 1-based list: response 3 (C, a factor) and response 1 (R, not a factor).
  std::vector<int> target = {0, 3, 1};
  BV_RF_rTarget = target.data();
  BV_RF_rTargetCount = 2;
  size_t before = outstandingBlockCount();
  // In restore mode the handed-in list is used rather than every response, as grow does.
  stackFactorArrays(RF_REST);
  CHECK_EQ(BV_RF_rTargetFactorCount, 1u);
  CHECK_EQ(BV_RF_rTargetFactor[1], 3u);
  CHECK_EQ(BV_RF_rTargetNonFactor[1], 1u);
  unstackFactorArrays(RF_REST);
  CHECK_EQ(outstandingBlockCount(), before);
  CHECK(BV_RF_rTarget == target.data());  // a handed-in list stays the caller's

  // There are only four responses, so target 5 stops the stage.
  target = {0, 2, 5};
  BV_RF_rTarget = target.data();
  CHECK_FATAL(stackFactorArrays(RF_PRED), "Target response is out of range for [C+], [R+], [M+]:           2          5");
  d.recover();

  // Survival data have no targets.
  DataFixture s("TS", {{1}, {1}}, "R", {{1}});
  // Two fixtures are alive here. s is destroyed first and puts back d's values, and then d puts
  // back the originals.
  BV_RF_rTarget = target.data();
  BV_RF_rTargetCount = 2;
  stackIncomingResponseArrays(RF_REST);
  stackFactorArrays(RF_REST);
  CHECK(BV_RF_rTarget == nullptr && BV_RF_rTargetCount == 0);
  unstackFactorArrays(RF_REST);
  unstackIncomingResponseArrays(RF_REST);
}

NATIVE_TEST(data_class_tables) {
  struct Case {
    std::vector<double> y;
    unsigned int classes;
    std::vector<int> levels;
    unsigned int minority, majority;
    double threshold;
  };
  // In case 1 there are 13 non-missing values, with class 1 seen 4 times, so the threshold is
  // 4/13. In case 2, 5 of 10 values are class 1, giving 0.5. In case 3, class 1 is absent, so its
  // share is 0.
  const std::vector<Case> cases = {
      {{1, 3, 3, 1, 3, 3, 1, 3, 3, NA, 1, 3, 3, 3}, 3, {1, 3}, 1, 3, 4.0 / 13},
      {{2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, 2, {1, 2}, 1, 2, 0.5},
      {{2, 2, 3, 3, 3, 3}, 3, {2, 3}, 1, 3, 0.0},
  };
  for (const Case &c : cases) {
    std::vector<double> x(c.y.size(), 1.0);
    DataFixture d("C", {c.y}, "R", {x});
    // classes is the level maximum, and rLevelsCnt is how many levels the data hold.
    d.rLevelsMax = {0, (int)c.classes};
    d.rLevelsCnt = {0, (int)c.levels.size()};
    d.install();
    LevelList levels({c.levels});
    BV_RF_opt |= OPT_CLAS_THRESHOLD;
    // The request is decoded from the words as they are now, so it must be decoded again after the
    // option is added.
    useRequest(0);
    size_t before = outstandingBlockCount();
    stackFactorArrays(RF_GROW);
    initializeFactorArrays(RF_GROW);
    stackClassificationArrays(RF_GROW);
    CHECK_EQ(BV_RF_classLevelSize[1], (unsigned int)c.levels.size());
    // A code maps to its 1-based position in the present levels, or 0 if absent. In case 1, code 3
    // maps to 2 and code 2 maps to 0.
    for (unsigned int code = 1; code <= c.classes; code++) {
      unsigned int at = 0;
      for (size_t j = 0; j < c.levels.size(); j++)
        if (c.levels[j] == (int)code) at = (unsigned int)j + 1;
      CHECK_EQ(BV_RF_classLevelIndex[1][code], at);
    }
    CHECK_EQ(BV_RF_rFactorMinority[1], c.minority);
    CHECK_EQ(BV_RF_rFactorMajority[1], c.majority);
    CHECK_NEAR(BV_RF_rFactorThreshold[1], c.threshold, 1e-12);
    CHECK_EQ((int)BV_RF_rFactorMinorityFlag[1], c.classes == 2 ? 1 : 0);
    unstackClassificationArrays(RF_GROW);
    unstackFactorArrays(RF_GROW);
    CHECK_EQ(outstandingBlockCount(), before);
  }
}

NATIVE_TEST(data_class_tables_for_test_data_and_refusals) {
  DataFixture d("C", {{1, 2, 3, 2}}, "R", {{1, 2, 3, 4}});
  d.rLevelsMax = {0, 3};
  d.rLevelsCnt = {0, 3};
  d.install();
  LevelList levels({{1, 2, 3}});
  d.setTestData({{2, 5, NA}}, {{1, 2, 3}});
  size_t before = outstandingBlockCount();
  stackFactorArrays(RF_PRED);
  initializeFactorArrays(RF_PRED);
  stackClassificationArrays(RF_PRED);
  // The test response holds 5, above the 3 levels of the training data, and the size follows that
  // larger value.
  CHECK_EQ(BV_RF_rFactorSizeTest[1], 5u);
  // The constructor's words do not include OPT_CLAS_THRESHOLD.
  CHECK(BV_RF_rFactorMinority == nullptr || !(BV_RF_opt & OPT_CLAS_THRESHOLD));
  unstackClassificationArrays(RF_PRED);
  unstackFactorArrays(RF_PRED);
  CHECK_EQ(outstandingBlockCount(), before);

  d.rLevelsCnt[1] = 0;
  stackFactorArrays(RF_GROW);
  initializeFactorArrays(RF_GROW);
  CHECK_FATAL(stackClassificationArrays(RF_GROW),
              "Inconsistent zero-level count in factor:  compressed-index =          1, y-index =          1");
  d.recover();

  DataFixture r("R", {{1, 2}}, "R", {{1, 2}});
  stackFactorArrays(RF_GROW);
  // printedBy returns the message whether or not the call goes on to stop.
  CHECK(contains(printedBy([] { stackClassificationArrays(RF_GROW); }),
                 "\nTARNIX: Attempt to stack classification structures in the absence of CLAS data."));
  r.recover();
}
