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

UNBUILT_RULE(unsupervisedSplitMiss)
UNBUILT_RULE(unsupervisedSplitNew)
UNBUILT_RULE(multivariateSplitNew)
UNBUILT_RULE(multivariateSplitNew3)
UNBUILT_RULE(customSurvivalSplit)
UNBUILT_RULE(customCompetingRiskSplit)
UNBUILT_RULE(customMultivariateSplit)
UNBUILT_RULE(mahalanobis)

DistributionObj *stackRandomResponsesGeneric(unsigned int, Node *) { unavailable("stackRandomResponsesGeneric"); }
void unstackRandomResponsesGeneric(unsigned int, DistributionObj *) { unavailable("unstackRandomResponsesGeneric"); }
char selectRandomResponsesGenericVector(unsigned int, Node *, DistributionObj *, unsigned int *, unsigned int *) {
  unavailable("selectRandomResponsesGenericVector");
}
DistributionObj *stackRandomResponsesSimple(unsigned int, Node *) { unavailable("stackRandomResponsesSimple"); }
void unstackRandomResponsesSimple(unsigned int, DistributionObj *) { unavailable("unstackRandomResponsesSimple"); }
char selectRandomResponsesSimpleVector(unsigned int, Node *, DistributionObj *, unsigned int *, unsigned int *) {
  unavailable("selectRandomResponsesSimpleVector");
}
