// Custom split rule 17: the registry (defaults in slot 1, its two
// messages), the default statistics, and the three search drivers against
// plain computations over every candidate.
#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/family.h"
#include "engine/grow/custom_split.h"
#include "grow_fixture.h"
#include "harness.h"
#include "split_oracle.h"
#include "request_fixture.h"

namespace {

// Rule 17 run state: the slot field, the event types, the targets.
struct CustomSetup {
  // Saved at construction and put back by the destructor, so each test leaves rule, slot field,
  // event types and target counts as it found them.
  unsigned int savedOptHigh = BV_RF_optHigh, savedRule = BV_RF_splitRule;
  int *savedEventType = BV_RF_eventType;
  unsigned int savedFactorTargets = BV_RF_rTargetFactorCount, savedNonFactorTargets = BV_RF_rTargetNonFactorCount;
  // One-based event-type tables handed to the globals by pointer: slot 0 holds 0 and slots
  // 1..causes hold the cause codes, so two causes give {0, 1, 2}.
  std::vector<int> types;
  std::vector<unsigned int> typeIndex;
  // Survival rules read the competing-risk decision of the run's family.
  std::unique_ptr<FamilyScope> family;
  // The slot field sits from bit 8 of BV_RF_optHigh and names slot field plus one: field 0 is slot
  // 1, where the defaults go, and field 2 is slot 3.
  CustomSetup(unsigned int slotField, unsigned int causes) {
    BV_RF_splitRule = 17;
    BV_RF_optHigh = (BV_RF_optHigh & ~OPTH_CUSTOM_SLOT) | (slotField << 8);
    useRequest(0);
    types.assign(1, 0);
    typeIndex.assign(1, 0);
    for (unsigned int j = 1; j <= causes; ++j) types.push_back(static_cast<int>(j)), typeIndex.push_back(j);
    BV_RF_eventType = types.data();
    BV_RF_eventTypeSize = causes;
    BV_RF_eventTypeIndex = typeIndex.data();
    // More than one cause asks for the competing-risk form of the survival family.
    family = std::make_unique<FamilyScope>(makeSurvivalFamily(causes > 1));
  }
  ~CustomSetup() {
    BV_RF_optHigh = savedOptHigh;
    BV_RF_splitRule = savedRule;
    BV_RF_eventType = savedEventType;
    BV_RF_rTargetFactorCount = savedFactorTargets;
    BV_RF_rTargetNonFactorCount = savedNonFactorTargets;
  }
};

using Scorer = std::function<double(const std::vector<char> &left)>;

// largestOverCandidates walks every candidate split and passes its left flags, one per entry of
// members; the largest score is kept whatever covariate produced it.
double plainBest(const GrowFixture &f, const std::vector<unsigned int> &members, const Scorer &score) {
  return largestOverCandidates(f, members, [&](unsigned int, const std::vector<char> &left) { return score(left); });
}

// Only the statistic of the split that the engine's root search chose is returned.
double runEntry(GrowFixture &f, SplitRuleFunc entry, const std::vector<unsigned int> &members) {
  return searchRoot(f, entry, members).stat;
}

// Log-rank statistic per cause summed over causes (the risk set of cause
// j keeping those who failed earlier from another cause), from the
// definitions; with one cause the plain log-rank statistic.
double plainLogRank(const std::vector<unsigned int> &members, const std::vector<char> &left,
                    const std::vector<unsigned int> &time, const std::vector<double> &status, unsigned int causes) {
  // Distinct event times: any positive status is an event, censored members add no time, and
  // bootstrap repeats collapse through sort and unique.
  std::vector<unsigned int> times;
  for (unsigned int m : members)
    if (status[m - 1] > 0) times.push_back(time[m - 1]);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  double U = 0, V = 0;
  // U and V gather over every cause and every event time; the ratio is taken once, after all
  // causes.
  for (unsigned int j = 1; j <= causes; ++j) {
    for (unsigned int t : times) {
      // r counts members at risk by time, R the cause's risk set, RL its left part, and d and dl
      // the cause's events at t, in all and on the left.
      double r = 0, R = 0, RL = 0, d = 0, dl = 0;
      for (size_t i = 0; i < members.size(); ++i) {
        const unsigned int m = members[i] - 1;
        const bool atRisk = time[m] >= t;
        if (atRisk) r += 1;
        // A member that failed earlier from another cause stays in cause j's risk set: with two
        // causes, status 1 at time 2 counts in R of cause 2 at t = 5 but not in R of cause 1. With
        // one cause every event here has status 1, so kept stays false and R equals r.
        const bool kept = status[m] > 0 && status[m] != j && time[m] < t;
        if (atRisk || kept) R += 1, RL += left[i];
        if (time[m] == t && (causes == 1 ? status[m] > 0 : status[m] == j)) d += 1, dl += left[i];
      }
      U += dl - RL * d / R;
      // Added only when more than one member is at risk by time, which also keeps R - 1 at least
      // 1.
      if (r > 1) V += d * (RL / R) * (1 - RL / R) * (R - d) / (R - 1);
    }
  }
  // A split carrying no information scores 0 rather than 0/0.
  if (std::sqrt(V) <= 1e-9 && std::fabs(U) <= 1e-9) return 0;
  return std::fabs(U) / std::sqrt(V);
}

}  // namespace

NATIVE_TEST(grow_custom_registry_defaults_and_messages) {
  GrowFixture f({{1, 2, 3, 4}}, "R", {1, 2, 3, 4}, {1, 0, 1, 1});
  {
    CustomSetup s(0, 1);
    verifyAndRegisterCustomSplitRules();
    CHECK(customSplitStatistic(kCustomSurvival) == &getCustomSplitStatisticSurvival);
    CHECK(customSplitStatistic(kCustomCompetingRisk) == &getCustomSplitStatisticCompetingRisk);
    CHECK(customSplitStatistic(kCustomRegression) == &getCustomSplitStatisticMultivariateRegression);
    CHECK(customSplitStatistic(kCustomClassification) == &getCustomSplitStatisticMultivariateClassification);
    // Slot 17 and slot 0 both fall outside 1 to 16; each call is checked for its own message.
    CHECK_FATAL(registerThis(&getCustomSplitStatisticSurvival, kCustomSurvival, 17),
                "Invalid slot for custom split rule:          17");
    CHECK_FATAL(registerThis(&getCustomSplitStatisticSurvival, kCustomSurvival, 0),
                "The slot must be an integer within [1, 16].");
  }
  {
    // Slot field 5 is slot 6, which holds nothing.
    CustomSetup s(5, 1);
    // The same failing call runs twice so that each of the two messages of the missing-slot error
    // is checked.
    CHECK_FATAL(verifyAndRegisterCustomSplitRules(), "Custom split rule not registered:           6");
    CHECK_FATAL(verifyAndRegisterCustomSplitRules(), "Please register the rule and recompile the package.");
  }
  {
    // A multivariate run needs the slot of each kind of target it has.
    CustomSetup s(2, 1);
    // Time and status indexes of 0 make the run non-survival; one factor target and no real one
    // then need slot 3, which is empty.
    BV_RF_timeIndex = BV_RF_statusIndex = 0;
    BV_RF_rTargetFactorCount = 1;
    BV_RF_rTargetNonFactorCount = 0;
    CHECK_FATAL(verifyAndRegisterCustomSplitRules(), "Custom split rule not registered:           3");
  }
}

NATIVE_TEST(grow_custom_default_statistics) {
  // Pure daughters of sizes 2 and 3: nL + nR.
  char membership[] = {0, 1, 1, 2, 2, 2};
  double classes[] = {0, 1, 1, 2, 2, 2};
  CHECK_EQ(getCustomSplitStatisticMultivariateClassification(5, membership, nullptr, nullptr, 0, 0, nullptr, classes,
                                                             0, 0, 2, nullptr, 0),
           5.0);
  // No event in either daughter: 0.
  double time[] = {0, 1, 2, 3, 4, 5}, none[] = {0, 0, 0, 0, 0, 0};
  CHECK_EQ(getCustomSplitStatisticSurvival(5, membership, time, none, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0),
           0.0);
  // Regression: (sum_left (y - mean))^2 / (nL s^2) + ...; NaN for no member.
  double y[] = {0, 1, 3, 5, 7, 9};
  // Worked numbers: y over the members is 1, 3, 5, 7, 9, with mean 5 and variance (16+4+0+4+16)/5
  // = 8; deviations sum to -6 on the left and 6 on the right, so 36/(2*8) + 36/(3*8) = 3.75.
  const double mean = 5, variance = 8;
  CHECK_NEAR(getCustomSplitStatisticMultivariateRegression(5, membership, nullptr, nullptr, 0, 0, nullptr, y, mean,
                                                           variance, 0, nullptr, 0),
             36.0 / 16.0 + 36.0 / 24.0, 1e-12);
  CHECK(ISNAN(getCustomSplitStatisticMultivariateRegression(0, membership, nullptr, nullptr, 0, 0, nullptr, y, mean,
                                                            variance, 0, nullptr, 0)));
}

NATIVE_TEST(grow_custom_survival_drivers_match_plain_log_rank) {
  // One cause: the plain log-rank statistic; two causes: the per-cause
  // statistics of the default competing-risk routine.
  std::mt19937 gen(53);
  auto pick = [&](unsigned int k) { return static_cast<unsigned int>(gen() % k) + 1; };
  for (unsigned int causes : {1u, 2u}) {
    for (unsigned int round = 0; round < 20; ++round) {
      const unsigned int n = 6 + pick(24);
      std::vector<std::vector<double>> x(3);
      std::vector<unsigned int> time;
      std::vector<double> status;
      for (unsigned int i = 0; i < n; ++i) {
        x[0].push_back(pick(5));
        x[1].push_back((gen() % 1000) / 10.0);
        x[2].push_back(pick(4));
        // Even rounds draw times from 1..5, so ties are common; odd rounds spread them over 1..n.
        time.push_back(pick(round % 2 ? n : 5));
        // About three in ten members are censored; the rest get a cause drawn from 1..causes.
        status.push_back(gen() % 10 < 3 ? 0 : pick(causes));
      }
      // Forcing these guarantees at least one event of each cause.
      status[0] = 1;
      if (causes > 1) status[1] = 2;
      std::vector<unsigned int> members;
      for (unsigned int i = 1; i <= n; ++i) members.push_back(i);
      // n/3 repeats are appended as bootstrap duplicates, each counted again by the plain
      // log-rank.
      for (unsigned int k = 0; k < n / 3; ++k) members.push_back(pick(n));
      GrowFixture f(x, "RRC", time, status);
      CustomSetup s(0, causes);
      verifyAndRegisterCustomSplitRules();
      const double expected = plainBest(f, members, [&](const std::vector<char> &left) {
        return plainLogRank(members, left, time, status, causes);
      });
      const double got = runEntry(f, causes > 1 ? customCompetingRiskSplit : customSurvivalSplit, members);
      CHECK_NEAR(got, expected, 1e-9 * std::max(1.0, expected));
      // With one cause the built-in log-rank rule agrees.
      if (causes == 1) {
        // The built-in entry is run under rule 1 on the same node.
        BV_RF_splitRule = 1;
        CHECK_NEAR(runEntry(f, logRankNCR, members), expected, 1e-9 * std::max(1.0, expected));
      }
    }
  }
}

NATIVE_TEST(grow_custom_multivariate_driver) {
  // One numeric response: the default regression statistic is that of
  // rule 14; one factor: n times rule 14's.  Weights of 0 everywhere: no
  // split.
  std::mt19937 gen(59);
  for (unsigned int round = 0; round < 10; ++round) {
    const unsigned int n = 8 + static_cast<unsigned int>(gen() % 20);
    std::vector<std::vector<double>> x(2);
    std::vector<double> real, cls;
    for (unsigned int i = 0; i < n; ++i) {
      x[0].push_back(gen() % 6 + 1);
      x[1].push_back((gen() % 1000) / 10.0);
      real.push_back((gen() % 100) / 7.0);
      cls.push_back(gen() % 3 + 1);
    }
    std::vector<unsigned int> members;
    for (unsigned int i = 1; i <= n; ++i) members.push_back(i);
    for (unsigned int factor : {0u, 1u}) {
      GrowFixture f(x, "RR", std::vector<unsigned int>(n, 1), std::vector<double>(n, 0.0));
      CustomSetup s(0, 1);
      std::vector<double> column = factor ? cls : real;
      column.insert(column.begin(), 0.0);
      std::vector<double *> columns = {nullptr, column.data()};
      std::vector<double **> rows(2, columns.data());
      // Response 1 maps to factor 1 when it holds classes and to 0 when it is real; the factor has
      // 3 levels, and the identity index maps each code to itself.
      std::vector<unsigned int> factorMap = {0, factor}, levels = {0, 3}, identity = {0, 1, 2, 3};
      std::vector<unsigned int *> levelIndex = {nullptr, identity.data()};
      unsigned int *savedMap = BV_RF_rFactorMap, *savedLevels = BV_RF_classLevelSize;
      unsigned int **savedIndex = BV_RF_classLevelIndex;
      double *savedWeight = BV_RF_yWeight;
      BV_RF_timeIndex = BV_RF_statusIndex = 0;
      BV_RF_ySize = 1;
      BV_RF_response = rows.data();
      BV_RF_rFactorMap = factorMap.data();
      BV_RF_classLevelSize = levels.data();
      BV_RF_classLevelIndex = levelIndex.data();
      BV_RF_rTargetFactorCount = factor;
      BV_RF_rTargetNonFactorCount = 1 - factor;
      BV_RF_yWeight = nullptr;
      verifyAndRegisterCustomSplitRules();
      const double custom = runEntry(f, customMultivariateSplit, members);
      BV_RF_splitRule = 14;
      BV_RF_ytry = 0;
      auto selectSaved = selectRandomResponses;
      auto stackSaved = stackRandomResponses;
      auto unstackSaved = unstackRandomResponses;
      selectRandomResponses = selectRandomResponsesSimpleVector;
      stackRandomResponses = stackRandomResponsesSimple;
      unstackRandomResponses = unstackRandomResponsesSimple;
      const double rule14 = runEntry(f, multivariateSplitNew3, members);
      // For a factor response the custom statistic is n times rule 14's: with n = 10, a rule 14
      // value of 0.3 must match 3.
      CHECK_NEAR(custom, factor ? n * rule14 : rule14, 1e-9 * std::max(1.0, std::fabs(custom)));
      BV_RF_splitRule = 17;
      std::vector<double> zero = {0.0, 0.0};
      // A weight of 0 on the only response leaves nothing to score, so no split is found and the
      // statistic is NaN.
      BV_RF_yWeight = zero.data();
      CHECK(ISNAN(runEntry(f, customMultivariateSplit, members)));
      selectRandomResponses = selectSaved;
      stackRandomResponses = stackSaved;
      unstackRandomResponses = unstackSaved;
      BV_RF_rFactorMap = savedMap;
      BV_RF_classLevelSize = savedLevels;
      BV_RF_classLevelIndex = savedIndex;
      BV_RF_yWeight = savedWeight;
    }
  }
}
