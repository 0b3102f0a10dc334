// The split rules by number, with every property of a rule the code asks:
// name, the data they are made for, how they weigh the daughters, whether
// they draw their split point at random or need quantiles, their default
// nsplit, and their entry.  One table serves the engine (the rule object
// of a run, the check of a rule against the data, each statistic's
// variant) and the R front end, which reads it through a registered
// routine and offers rules by name: no rule number is written anywhere
// else.
#ifndef BRISVANE_CORE_SPLIT_RULE_TABLE_H
#define BRISVANE_CORE_SPLIT_RULE_TABLE_H

#include "engine/core/split_rule_func.h"

// What a rule is made for.  The random rule suits any data; None is the
// family of a number without a rule.
enum class RuleFamily { Survival, CompetingRisk, Any, Regression, Classification, Quantile, Unsupervised, Multivariate, Custom, None };

// How the statistic of a regression, classification, multivariate or
// unsupervised rule weighs the two daughters: by their sizes (Standard),
// not by their sizes (Unweighted), or more heavily than by their sizes
// (Heavy).
enum class RuleWeighting { Standard, Unweighted, Heavy };

// Whether a rule reads quantile probabilities: never, optionally (the
// front end supplies defaults when none are given), or always.
enum class RuleQuantiles { None, Optional, Required };

// The code of no rule: that of a run that grows nothing.
constexpr unsigned int kNoSplitRule = 0;

// The default nsplit of a rule that has none of its own: that of the
// default rule of the data it grows on.
constexpr int kNsplitOfData = -1;

struct SplitRuleEntry {
  unsigned int code;
  const char *name;
  RuleFamily family;
  // The rule's routine: a fixed one, or the routine variable that the
  // driver points at the run's variant.
  SplitRuleFunc direct;
  SplitRuleFunc *variable;
  // Whether this build carries the statistic.
  bool built;
  // Candidate split points per covariate the front end asks for when the
  // user gives none (0: every one).
  int defaultNsplit;
  RuleWeighting weighting;
  // One split point drawn at random per covariate; no response is scored.
  bool random;
  RuleQuantiles quantiles;
  // Competing risks: Gray's subdistribution test rather than the
  // cause-specific log-rank test.
  bool subdistribution;
};

// Rows in increasing code; codes without a rule have no row.
const SplitRuleEntry *splitRuleTable(unsigned int *size);
// The row of a code, or null.
const SplitRuleEntry *findSplitRule(unsigned int code);
// The row of a code, or a row of family None that no data accept and
// whose other columns are those of a plain rule.
const SplitRuleEntry &splitRuleOf(unsigned int code);
const char *ruleFamilyName(RuleFamily family);
const char *ruleWeightingName(RuleWeighting weighting);
const char *ruleQuantilesName(RuleQuantiles quantiles);
// Whether the rule may grow a forest on survival data (survival true) or
// on other responses.
bool ruleAcceptsData(const SplitRuleEntry &rule, bool survival);

#endif
