// The request a test's stages read, decoded from the option words the test
// has set, as an entry decodes them before a run.  It lasts until the next
// useRequest() or the end of the test case.
#ifndef BRISVANE_NATIVE_REQUEST_FIXTURE_H
#define BRISVANE_NATIVE_REQUEST_FIXTURE_H

#include <optional>

#include "engine/core/request.h"
#include "engine/data/data_prep.h"
#include "engine/core/run_state.h"

namespace harness {
std::optional<RequestScope> &requestSlot();
}  // namespace harness

inline void useRequest(char mode) {
  harness::requestSlot().reset();
  harness::requestSlot().emplace(decodeRequest(mode, BV_RF_opt, BV_RF_optHigh));
}

// A run's first stage, with the request of the words as they are now.
inline void startRun(char mode) {
  useRequest(mode);
  stackIncomingArrays(mode);
}

#endif
