// Per-tree outputs that this build does not make, refused before the first
// tree is grown rather than after.
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/partial_dependence.h"

#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/request.h"
#include "engine/core/run_state.h"

namespace {
[[noreturn]] void refuse(const char *what) { fatalInternal("%s are not available in this build.", what); }
}  // namespace

void refuseUnavailableTreeOutputs() {
  // Partial dependence is made from a stored forest only.
  if (runRequest().partial && BV_RF_partial == nullptr) refuse("Partial dependence outputs");
}
