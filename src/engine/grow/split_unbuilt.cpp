// Rule entries and response-subset routines of the families this build
// does not carry yet.  Rule numbers are refused when the rule object is
// made; reaching one of these anyway is an internal inconsistency.
#include "engine/grow/split_search.h"
#include "host/console.h"
#include "host/fatal_block.h"

namespace {
[[noreturn]] void unavailable(const char *routine) {
  fatalInternal("Routine not available in this build:  %s", routine);
}
}  // namespace

#define UNBUILT_RULE(name) \
  char name(unsigned int, Node *, SplitInfoMax *, char) { unavailable(#name); }

UNBUILT_RULE(customSurvivalSplit)
UNBUILT_RULE(customCompetingRiskSplit)
UNBUILT_RULE(customMultivariateSplit)
