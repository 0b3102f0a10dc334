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

std::unique_ptr<Family> selectFamily() {
  if (isSurvivalData()) return makeSurvivalFamily((BV_RF_opt & OPT_COMP_RISK) != 0);
  return makeResponseFamily();
}

Family &runFamily() {
  if (current == nullptr) fatalInternal("Response family of the run is not set.");
  return *current;
}

FamilyScope::FamilyScope(std::unique_ptr<Family> family) : family_(std::move(family)) { current = family_.get(); }

FamilyScope::~FamilyScope() {
  if (current == family_.get()) current = nullptr;
}
