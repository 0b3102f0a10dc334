/*
 * Holds the fixed table of split rules, one row per rule code, giving each rule's family, its
 * routine (named directly or read through a pointer), default nsplit, weighting and flags. A byte
 * table built at compile time maps a code to its row, so a lookup is one read. findSplitRule
 * returns null for an unknown code, while splitRuleOf substitutes an empty entry. The name
 * functions give printable names for the enum values, and ruleAcceptsData matches a rule's family
 * against survival or other data.
 */
#include "engine/core/split_rule_table.h"

#include "engine/grow/split_search.h"

#include <array>

namespace {
constexpr RuleWeighting kStandard = RuleWeighting::Standard, kUnweighted = RuleWeighting::Unweighted,
                        kHeavy = RuleWeighting::Heavy;
constexpr RuleQuantiles kNoQuantiles = RuleQuantiles::None;

// The custom rule has one row: its routine depends on the response and is
// chosen when the rule object is made.  The log-rank score rule shares
// the log-rank rule's family but has its own search.
constexpr SplitRuleEntry kRules[] = {
    // code, name, family, direct, variable, built,
    //   default nsplit, weighting, random, quantiles, subdistribution
    {1, "logrank", RuleFamily::Survival, logRankNCR, nullptr, true, 10, kStandard, false, kNoQuantiles, false},
    {2, "logrankscore", RuleFamily::Survival, logRankScoreNCR, nullptr, true, 10, kStandard, false, kNoQuantiles,
     false},
    {3, "cr_gray", RuleFamily::CompetingRisk, logRankCR, nullptr, true, 10, kStandard, false, kNoQuantiles, true},
    {4, "random", RuleFamily::Any, nullptr, &randomSplit, true, kNsplitOfData, kStandard, true, kNoQuantiles, false},
    {5, "variance", RuleFamily::Regression, nullptr, &regressionXwghtSplit, true, 0, kStandard, false, kNoQuantiles,
     false},
    {6, "variance_unweighted", RuleFamily::Regression, nullptr, &regressionXwghtSplit, true, 0, kUnweighted, false,
     kNoQuantiles, false},
    {7, "variance_heavy", RuleFamily::Regression, nullptr, &regressionXwghtSplit, true, 0, kHeavy, false, kNoQuantiles,
     false},
    {8, "gini", RuleFamily::Classification, nullptr, &classificationXwghtSplit, true, 0, kStandard, false, kNoQuantiles,
     false},
    {9, "gini_unweighted", RuleFamily::Classification, nullptr, &classificationXwghtSplit, true, 0, kUnweighted, false,
     kNoQuantiles, false},
    {10, "gini_heavy", RuleFamily::Classification, nullptr, &classificationXwghtSplit, true, 0, kHeavy, false,
     kNoQuantiles, false},
    {11, "unsupervised", RuleFamily::Unsupervised, nullptr, &unsupervisedSplit, true, 0, kStandard, false, kNoQuantiles,
     false},
    {12, "unsupervised_unweighted", RuleFamily::Unsupervised, nullptr, &unsupervisedSplit, true, 0, kUnweighted, false,
     kNoQuantiles, false},
    {13, "unsupervised_heavy", RuleFamily::Unsupervised, nullptr, &unsupervisedSplit, true, 0, kHeavy, false,
     kNoQuantiles, false},
    {14, "multivariate", RuleFamily::Multivariate, nullptr, &multivariateSplit, true, 0, kStandard, false, kNoQuantiles,
     false},
    {15, "multivariate_unweighted", RuleFamily::Multivariate, nullptr, &multivariateSplit, true, 0, kUnweighted, false,
     kNoQuantiles, false},
    {16, "multivariate_heavy", RuleFamily::Multivariate, nullptr, &multivariateSplit, true, 0, kHeavy, false,
     kNoQuantiles, false},
    {17, "custom", RuleFamily::Custom, nullptr, nullptr, true, 10, kStandard, false, kNoQuantiles, false},
    {18, "quantile", RuleFamily::Quantile, quantileRegrSplit, nullptr, true, 0, kStandard, false,
     RuleQuantiles::Required, false},
    {19, "quantile_local", RuleFamily::Quantile, locallyAdaptiveQuantileRegrSplit, nullptr, true, 0, kStandard, false,
     RuleQuantiles::Required, false},
    {20, "brier", RuleFamily::Survival, brierScoreGradient1, nullptr, true, 10, kStandard, false,
     RuleQuantiles::Optional, false},
    {21, "auc", RuleFamily::Classification, classificationAreaUnderROCSplit, nullptr, true, 0, kStandard, false,
     kNoQuantiles, false},
    {22, "entropy", RuleFamily::Classification, classificationEntropySplit, nullptr, true, 0, kStandard, false,
     kNoQuantiles, false},
    {26, "mahalanobis", RuleFamily::Multivariate, mahalanobis, nullptr, true, 0, kStandard, false, kNoQuantiles, false},
    {27, "cr_logrank", RuleFamily::CompetingRisk, logRankCR, nullptr, true, 10, kStandard, false, kNoQuantiles, false},
};
// Twenty-four rows; codes 23 to 25 have none.
constexpr unsigned int kRuleCount = sizeof kRules / sizeof kRules[0];

// What splitRuleOf gives for an unknown code: an empty name, family None and not built, so
// ruleAcceptsData refuses it, and its weighting reads as standard and its random flag as false.
constexpr SplitRuleEntry kNoRule = {
    kNoSplitRule, "", RuleFamily::None, nullptr, nullptr, false, 0, kStandard, false, kNoQuantiles, false};

// Row of each code below the limit, kRuleCount where a code has none, so
// that a lookup in the split search costs one read.
constexpr unsigned int kCodeLimit = kRules[kRuleCount - 1].code + 1;
// kCodeLimit is 28, so the map has 28 bytes. Every slot starts at kRuleCount (24), and each row
// writes its index at its own code: code 26 gets 22 and code 27 gets 23, while code 0 and codes 23
// to 25 keep 24.
constexpr std::array<unsigned char, kCodeLimit> kRowOfCode = [] {
  std::array<unsigned char, kCodeLimit> row{};
  for (unsigned int c = 0; c < kCodeLimit; ++c) row[c] = kRuleCount;
  for (unsigned int k = 0; k < kRuleCount; ++k) row[kRules[k].code] = static_cast<unsigned char>(k);
  return row;
}();

// Strictly increasing codes mean the last row holds the largest code, so kCodeLimit bounds every
// code written into kRowOfCode. They also mean no code is listed twice, since a repeated code
// would overwrite the first row's slot.
constexpr bool increasingCodes() {
  for (unsigned int k = 1; k < kRuleCount; ++k)
    if (kRules[k].code <= kRules[k - 1].code) return false;
  // The first row's code must also differ from kNoSplitRule.
  return kRules[0].code != kNoSplitRule;
}
static_assert(increasingCodes(), "rows in increasing code, none for the code of no rule");
// Row indices are stored as unsigned char, and kRuleCount itself serves as the no-row marker, so
// it must fit as well.
static_assert(kRuleCount < 255, "rows indexed by a byte");
}  // namespace

// Hands out the whole constant table with its row count.
const SplitRuleEntry *splitRuleTable(unsigned int *size) {
  *size = kRuleCount;
  return kRules;
}

// An out-of-range code such as 40, or a gap such as 25, gives null.
const SplitRuleEntry *findSplitRule(unsigned int code) {
  if (code >= kCodeLimit || kRowOfCode[code] == kRuleCount) return nullptr;
  return &kRules[kRowOfCode[code]];
}

// Never returns null, so callers may read fields such as weighting or random for any code.
const SplitRuleEntry &splitRuleOf(unsigned int code) {
  const SplitRuleEntry *rule = findSplitRule(code);
  return rule != nullptr ? *rule : kNoRule;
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
    case RuleFamily::None: return "none";
  }
  // Reached only for a value outside the named enumerators.
  return "unknown";
}

const char *ruleWeightingName(RuleWeighting weighting) {
  switch (weighting) {
    case RuleWeighting::Standard: return "standard";
    case RuleWeighting::Unweighted: return "unweighted";
    case RuleWeighting::Heavy: return "heavy";
  }
  return "unknown";
}

const char *ruleQuantilesName(RuleQuantiles quantiles) {
  switch (quantiles) {
    case RuleQuantiles::None: return "none";
    case RuleQuantiles::Optional: return "optional";
    case RuleQuantiles::Required: return "required";
  }
  return "unknown";
}

// Survival data take the survival, competing-risk, random and custom
// rules (a competing-risk rule on one cause is refused later, where the
// causes are counted); other responses every other rule; a number without
// a rule no data.
bool ruleAcceptsData(const SplitRuleEntry &rule, bool survival) {
  // The default branch covers the regression, classification, quantile, unsupervised and
  // multivariate families.
  switch (rule.family) {
    case RuleFamily::Survival:
    case RuleFamily::CompetingRisk: return survival;
    case RuleFamily::Any:
    case RuleFamily::Custom: return true;
    case RuleFamily::None: return false;
    default: return !survival;
  }
}
