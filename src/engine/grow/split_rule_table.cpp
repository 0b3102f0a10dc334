#include "engine/core/split_rule_table.h"

#include "engine/grow/split_search.h"

namespace {
// Rule 17 has one row: its routine depends on the response and is chosen
// when the rule object is made.
const SplitRuleEntry kRules[] = {
    {1, "logrank", RuleFamily::Survival, logRankNCR, nullptr, true},
    {2, "logrankscore", RuleFamily::Survival, logRankNCR, nullptr, true},
    {3, "cr_gray", RuleFamily::CompetingRisk, logRankCR, nullptr, true},
    {4, "random", RuleFamily::Any, nullptr, &randomSplit, true},
    {5, "variance", RuleFamily::Regression, nullptr, &regressionXwghtSplit, true},
    {6, "variance_unweighted", RuleFamily::Regression, nullptr, &regressionXwghtSplit, true},
    {7, "variance_heavy", RuleFamily::Regression, nullptr, &regressionXwghtSplit, true},
    {8, "gini", RuleFamily::Classification, nullptr, &classificationXwghtSplit, true},
    {9, "gini_unweighted", RuleFamily::Classification, nullptr, &classificationXwghtSplit, true},
    {10, "gini_heavy", RuleFamily::Classification, nullptr, &classificationXwghtSplit, true},
    {11, "unsupervised", RuleFamily::Unsupervised, nullptr, &unsupervisedSplit, true},
    {12, "unsupervised_unweighted", RuleFamily::Unsupervised, nullptr, &unsupervisedSplit, true},
    {13, "unsupervised_heavy", RuleFamily::Unsupervised, nullptr, &unsupervisedSplit, true},
    {14, "multivariate", RuleFamily::Multivariate, nullptr, &multivariateSplit, true},
    {15, "multivariate_unweighted", RuleFamily::Multivariate, nullptr, &multivariateSplit, true},
    {16, "multivariate_heavy", RuleFamily::Multivariate, nullptr, &multivariateSplit, true},
    {17, "custom", RuleFamily::Custom, nullptr, nullptr, true},
    {18, "quantile", RuleFamily::Quantile, quantileRegrSplit, nullptr, true},
    {19, "quantile_local", RuleFamily::Quantile, locallyAdaptiveQuantileRegrSplit, nullptr, true},
    {20, "brier", RuleFamily::Survival, brierScoreGradient1, nullptr, true},
    {21, "auc", RuleFamily::Classification, classificationAreaUnderROCSplit, nullptr, true},
    {22, "entropy", RuleFamily::Classification, classificationEntropySplit, nullptr, true},
    {26, "mahalanobis", RuleFamily::Multivariate, mahalanobis, nullptr, true},
    {27, "cr_logrank", RuleFamily::CompetingRisk, logRankCR, nullptr, true},
};
constexpr unsigned int kRuleCount = sizeof kRules / sizeof kRules[0];
}  // namespace

const SplitRuleEntry *splitRuleTable(unsigned int *size) {
  *size = kRuleCount;
  return kRules;
}

const SplitRuleEntry *findSplitRule(unsigned int code) {
  for (const SplitRuleEntry &rule : kRules)
    if (rule.code == code) return &rule;
  return nullptr;
}

const char *ruleFamilyName(RuleFamily family) {
  switch (family) {
    case RuleFamily::Survival: return "survival";
    case RuleFamily::CompetingRisk: return "competing risks";
    case RuleFamily::Any: return "any";
    case RuleFamily::Regression: return "regression";
    case RuleFamily::Classification: return "classification";
    case RuleFamily::Quantile: return "quantile regression";
    case RuleFamily::Unsupervised: return "unsupervised";
    case RuleFamily::Multivariate: return "multivariate";
    case RuleFamily::Custom: return "custom";
  }
  return "unknown";
}

// Survival data take the survival, competing-risk, random and custom
// rules (a competing-risk rule on one cause is refused later, where the
// causes are counted); other responses every other rule.
bool ruleAcceptsData(const SplitRuleEntry &rule, bool survival) {
  switch (rule.family) {
    case RuleFamily::Survival:
    case RuleFamily::CompetingRisk: return survival;
    case RuleFamily::Any:
    case RuleFamily::Custom: return true;
    default: return !survival;
  }
}
