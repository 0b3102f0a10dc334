// The classification and regression error measures on small hand-made
// ensembles: vote ties, unscored cases, the minority-class threshold, and
// the fixed points of the Brier score and the G-mean.
#include "harness.h"

#include <R_ext/Arith.h>

#include <vector>

#include "engine/data/data_state.h"
#include "engine/ensemble/performance.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "request_fixture.h"

namespace {

// Class probabilities [c][i] from rows of cases, 1-based both ways.
struct Probabilities {
  std::vector<std::vector<double>> rows;
  std::vector<const double *> view;
  Probabilities(std::initializer_list<std::vector<double>> byCase, unsigned int classes)
      : rows(classes + 1, std::vector<double>(byCase.size() + 1, 0.0)), view(classes + 1, nullptr) {
    unsigned int i = 1;
    for (const std::vector<double> &p : byCase) {
      for (unsigned int c = 1; c <= classes; ++c) rows[c][i] = p[c - 1];
      ++i;
    }
    for (unsigned int c = 1; c <= classes; ++c) view[c] = rows[c].data();
  }
  const double *const *data() const { return view.data(); }
};

struct Options {
  unsigned int opt = BV_RF_opt;
  ~Options() { BV_RF_opt = opt; }
};

}  // namespace

NATIVE_TEST(response_vote_ties_unscored_cases_and_per_class_rates) {
  Options keep;
  BV_RF_opt = OPT_PERF;
  useRequest(0);
  // Case 1 ties classes 1 and 2 (the higher wins), case 2 is not scored,
  // cases 3 and 4 are plain; class 3 occurs only at the unscored case, so
  // it has no error of its own.
  Probabilities p({{0.4, 0.4, 0.2}, {0, 0, 0}, {0.7, 0.2, 0.1}, {0.1, 0.3, 0.6}}, 3);
  std::vector<double> den = {0, 3, 0, 2, 1};
  std::vector<double> y = {0, 2, 3, 1, 1};
  std::vector<unsigned int> predicted(5);
  char flag[2] = {0, 0};
  BV_RF_rFactorMinorityFlag = flag;
  getMaxVote(4, 1, 3, p.data(), den.data(), predicted.data());
  CHECK_EQ(predicted[1], 2u);
  CHECK_EQ(predicted[2], 0u);
  CHECK_EQ(predicted[3], 1u);
  CHECK_EQ(predicted[4], 3u);
  std::vector<double> out(5, -1);
  getClassificationIndex(4, 3, y.data(), predicted.data(), den.data(), out.data());
  CHECK_NEAR(out[1], 1.0 / 3.0, 1e-15);  // case 4 wrong out of 3 scored
  CHECK_NEAR(out[2], 0.5, 1e-15);        // class 1: one right of two
  CHECK_NEAR(out[3], 0.0, 1e-15);
  CHECK(ISNA(out[4]));                   // class 3 only among the unscored
  // A case whose class is missing is scored nowhere: case 4 (the wrong
  // one) with its class unknown leaves two right of two.
  std::vector<double> unknown = {0, 2, 3, 1, NA_REAL};
  getClassificationIndex(4, 3, unknown.data(), predicted.data(), den.data(), out.data());
  CHECK_NEAR(out[1], 0.0, 1e-15);
  CHECK_NEAR(out[2], 0.0, 1e-15);
  std::vector<double> none = {0, 0, 0, 0, 0};
  getClassificationIndex(4, 3, y.data(), predicted.data(), none.data(), out.data());
  for (unsigned int k = 1; k <= 4; ++k) CHECK(ISNA(out[k]));
  BV_RF_rFactorMinorityFlag = nullptr;
}

NATIVE_TEST(response_minority_threshold_vote) {
  Options keep;
  BV_RF_opt = OPT_PERF | OPT_CLAS_THRESHOLD;
  useRequest(0);
  char flag[2] = {0, 1};
  unsigned int minority[2] = {0, 2}, majority[2] = {0, 1};
  double threshold[2] = {0, 0.25};
  BV_RF_rFactorMinorityFlag = flag;
  BV_RF_rFactorMinority = minority;
  BV_RF_rFactorMajority = majority;
  BV_RF_rFactorThreshold = threshold;
  Probabilities p({{0.75, 0.25}, {0.8, 0.2}, {0.1, 0.9}}, 2);
  std::vector<double> den = {0, 1, 1, 1};
  std::vector<unsigned int> predicted(4);
  getMaxVote(3, 1, 2, p.data(), den.data(), predicted.data());
  CHECK_EQ(predicted[1], 2u);  // exactly the minority share
  CHECK_EQ(predicted[2], 1u);
  CHECK_EQ(predicted[3], 2u);
  BV_RF_rFactorMinorityFlag = nullptr;
  BV_RF_rFactorMinority = BV_RF_rFactorMajority = nullptr;
  BV_RF_rFactorThreshold = nullptr;
}

NATIVE_TEST(response_brier_gmean_and_mse_fixed_points) {
  std::vector<double> den = {0, 1, 1, 1, 1};
  std::vector<double> y = {0, 1, 2, 1, 2};
  std::vector<double> out(4, -1);
  Probabilities perfect({{1, 0}, {0, 1}, {1, 0}, {0, 1}}, 2);
  getBrierScore(4, 2, y.data(), perfect.data(), den.data(), out.data());
  for (unsigned int k = 1; k <= 3; ++k) CHECK_NEAR(out[k], 0.0, 1e-15);
  Probabilities uniform({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, 2);
  getBrierScore(4, 2, y.data(), uniform.data(), den.data(), out.data());
  CHECK_NEAR(out[1], 1.0, 1e-15);
  // G-mean: class 1 all right, class 2 half right; a class without scored
  // cases counts as 1.
  std::vector<unsigned int> predicted = {0, 1, 2, 1, 1};
  CHECK_NEAR(getGMeanIndex(4, 3, y.data(), predicted.data(), den.data()), 1.0 - std::sqrt(0.5), 1e-15);
  std::vector<double> none = {0, 0, 0, 0, 0};
  CHECK(ISNA(getGMeanIndex(4, 2, y.data(), predicted.data(), none.data())));
  std::vector<double> mean = {0, 1.5, 2, 0, 2};
  CHECK_NEAR(getMeanSquareError(4, y.data(), mean.data(), den.data()), (0.25 + 0 + 1 + 0) / 4, 1e-15);
  CHECK(ISNA(getMeanSquareError(4, y.data(), mean.data(), none.data())));
}
