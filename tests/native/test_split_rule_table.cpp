// The split-rule table: the constant-time lookup agrees with the rows for
// every code, within the table's range and far beyond it, and the columns
// that pick a statistic's variant agree with the names users choose rules by.
#include "harness.h"

#include <climits>
#include <string>

#include "engine/core/split_rule_table.h"

namespace {
const SplitRuleEntry *scan(unsigned int code) {
  unsigned int size = 0;
  const SplitRuleEntry *rules = splitRuleTable(&size);
  for (unsigned int k = 0; k < size; ++k)
    if (rules[k].code == code) return &rules[k];
  return nullptr;
}

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

NATIVE_TEST(split_rule_table_lookup_matches_rows) {
  unsigned int size = 0;
  const SplitRuleEntry *rules = splitRuleTable(&size);
  CHECK(size > 0);
  const unsigned int largest = rules[size - 1].code;
  unsigned int found = 0;
  for (unsigned int code = 0; code <= largest + 40; ++code) {
    CHECK(findSplitRule(code) == scan(code));
    if (findSplitRule(code) != nullptr) ++found;
  }
  CHECK_EQ(found, size);
  for (unsigned int code : {UINT_MAX, UINT_MAX - 1, 256u, 255u}) CHECK(findSplitRule(code) == nullptr);
  // A code without a rule reads as a rule no data take.
  for (unsigned int code : {kNoSplitRule, largest + 1, UINT_MAX}) {
    const SplitRuleEntry &none = splitRuleOf(code);
    CHECK(none.family == RuleFamily::None);
    CHECK(!ruleAcceptsData(none, true));
    CHECK(!ruleAcceptsData(none, false));
    CHECK(!none.random);
    CHECK(none.quantiles == RuleQuantiles::None);
  }
  CHECK(findSplitRule(kNoSplitRule) == nullptr);
}

NATIVE_TEST(split_rule_table_columns_agree_with_names) {
  unsigned int size = 0;
  const SplitRuleEntry *rules = splitRuleTable(&size);
  unsigned int random = 0;
  for (unsigned int k = 0; k < size; ++k) {
    const SplitRuleEntry &r = rules[k];
    const std::string name = r.name;
    CHECK(&splitRuleOf(r.code) == &r);
    CHECK_EQ(r.weighting == RuleWeighting::Unweighted, endsWith(name, "_unweighted"));
    CHECK_EQ(r.weighting == RuleWeighting::Heavy, endsWith(name, "_heavy"));
    CHECK_EQ(r.quantiles == RuleQuantiles::Required, r.family == RuleFamily::Quantile);
    CHECK_EQ(r.subdistribution, name == "cr_gray");
    // Only the random rule has no default nsplit of its own: it follows
    // the data's default rule.
    CHECK_EQ(r.defaultNsplit == kNsplitOfData, r.random);
    if (r.random) {
      ++random;
      CHECK(r.family == RuleFamily::Any);
    }
    CHECK(r.direct != nullptr || r.variable != nullptr || r.family == RuleFamily::Custom);
  }
  CHECK_EQ(random, 1u);
}
