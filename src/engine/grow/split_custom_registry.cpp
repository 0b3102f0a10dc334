// The registry of custom split statistics: filled once per rule-17 run on
// R's thread, before any tree grows, and only read by the growing threads.
#include <cstdlib>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/family.h"
#include "engine/grow/custom_split.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "engine/core/split_rule_table.h"

namespace {
// Rows are families from 0 to kCustomCompetingRisk; columns are 0-based slots.
CustomSplitStatistic customFunctionArray[4][kCustomSlots];
unsigned int splitCustomIdx = 0;  // the run's slot, 0-based
}  // namespace

void registerThis(CustomSplitStatistic statistic, unsigned int family, unsigned int slot) {
  // Slots are 1-based; the stored column is slot - 1.
  if (slot < 1 || slot > kCustomSlots)
    FatalBlock()
        .line("Invalid slot for custom split rule:  %10d", slot)
        .line("The slot must be an integer within [1, 16].")
        .raise();
  if (family > kCustomCompetingRisk) fatalInternal("Invalid family for custom split rule:  %10d", family);
  // Registering the same family and slot again overwrites the earlier statistic.
  customFunctionArray[family][slot - 1] = statistic;
}

// Does nothing unless the split rule belongs to the Custom family. Otherwise it clears every entry
// before registering, so no statistic from an earlier run remains. Data with both time and status
// require the survival or competing-risk statistic in the run's slot. Other data require
// classification and/or regression, depending on which kinds of response target are present.
void verifyAndRegisterCustomSplitRules() {
  if (splitRuleOf(BV_RF_splitRule).family != RuleFamily::Custom) return;
  splitCustomIdx = runRequest().customSlot;
  for (auto &family : customFunctionArray)
    for (auto &slot : family) slot = nullptr;
  registerCustomFunctions();
  auto require = [](unsigned int family) {
    if (customFunctionArray[family][splitCustomIdx] == nullptr)
      FatalBlock()
          .line("Custom split rule not registered:  %10d", splitCustomIdx + 1)
          .line("Please register the rule and recompile the package.")
          .raise();
  };
  if (BV_RF_timeIndex > 0 && BV_RF_statusIndex > 0) {
    require(runFamily().competingRisks() ? kCustomCompetingRisk : kCustomSurvival);
  } else {
    if (BV_RF_rTargetFactorCount > 0) require(kCustomClassification);
    if (BV_RF_rTargetNonFactorCount > 0) require(kCustomRegression);
  }
}

// Not checked here: the result is null for a family that the verification above did not require
// and nothing registered.
CustomSplitStatistic customSplitStatistic(unsigned int family) { return customFunctionArray[family][splitCustomIdx]; }

// Allocates n + 1 entries, so 1-based indices 1..n are usable.
unsigned int *alloc_uivector(unsigned int n) {
  return static_cast<unsigned int *>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(unsigned int)));
}
void dealloc_uivector(unsigned int *v) { std::free(v); }
double *alloc_dvector(double *, unsigned int n) {
  return static_cast<double *>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(double)));
}
void dealloc_dvector(double *v) { std::free(v); }
unsigned int **alloc_uimatrix(unsigned int rows, unsigned int cols) {
  // Only row pointers 1..rows are filled; entry 0 is left unset.
  unsigned int **m = static_cast<unsigned int **>(std::malloc((static_cast<size_t>(rows) + 1) * sizeof(unsigned int *)));
  for (unsigned int r = 1; r <= rows; ++r) m[r] = alloc_uivector(cols);
  return m;
}
void dealloc_uimatrix(unsigned int **m, unsigned int rows) {
  // rows must match the count given at allocation.
  for (unsigned int r = 1; r <= rows; ++r) dealloc_uivector(m[r]);
  std::free(m);
}
