/*
 * Picks the response family of a run and publishes it for the run's length. selectFamily returns a
 * survival family for survival data, otherwise a response family. FamilyScope owns the family and
 * points the file-scoped pointer at it. runFamily reads that pointer and fails while no scope is
 * alive.
 */
#include "engine/core/family.h"

#include "engine/data/data_state.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {
// Written on R's thread before any parallel work and cleared when the
// call ends; workers only read it.
Family *current = nullptr;
}  // namespace

std::unique_ptr<Family> selectFamily(char mode, bool competingFound) {
  // Competing risks comes from what growing found, and in other modes from the stored option bit.
  if (isSurvivalData()) return makeSurvivalFamily(mode == RF_GROW ? competingFound : storedCompetingRisks());
  return makeResponseFamily();
}

bool storedCompetingRisks() { return (BV_RF_opt & OPT_COMP_RISK) != 0; }

unsigned int Family::recordedOptions(unsigned int requested) const {
  // The competing-risks bit of the request is replaced by the family's own answer, so a request
  // with the bit set on a plain survival family records it cleared.
  return (requested & ~OPT_COMP_RISK) | (competingRisks() ? OPT_COMP_RISK : 0u);
}

Family &runFamily() {
  if (current == nullptr) fatalInternal("Response family of the run is not set.");
  return *current;
}

FamilyScope::FamilyScope(std::unique_ptr<Family> family) : family_(std::move(family)) { current = family_.get(); }

FamilyScope::~FamilyScope() {
  // The pointer is cleared only while it still names this scope's family, so a pointer set by
  // another scope is left alone.
  if (current == family_.get()) current = nullptr;
}
