// The split rules by number: name, the data they are made for, and their
// entry.  One table serves the engine (the rule object of a run, the
// check of a rule against the data) and the R front end, which reads it
// through a registered routine and offers rules by name.
#ifndef BRISVANE_CORE_SPLIT_RULE_TABLE_H
#define BRISVANE_CORE_SPLIT_RULE_TABLE_H

#include "engine/core/split_rule_func.h"

// What a rule is made for.  Rule 4 splits at random and suits any data.
enum class RuleFamily { Survival, CompetingRisk, Any, Regression, Classification, Quantile, Unsupervised, Multivariate, Custom };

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
};

// Rows in increasing code; codes without a rule have no row.
const SplitRuleEntry *splitRuleTable(unsigned int *size);
// The row of a code, or null.
const SplitRuleEntry *findSplitRule(unsigned int code);
const char *ruleFamilyName(RuleFamily family);
// Whether the rule may grow a forest on survival data (survival true) or
// on other responses.
bool ruleAcceptsData(const SplitRuleEntry &rule, bool survival);

#endif
