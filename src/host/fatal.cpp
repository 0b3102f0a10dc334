/*
 * Implements the steps tarnixEntry() runs around a routine's body: flushing queued console text,
 * releasing what the call still holds, then returning the result, resuming a caught R condition,
 * or raising an R error.
 */
#include "host/fatal.h"
#include "host/call_r.h"
#include "engine/core/console.h"
#include "host/output_list.h"
#include "engine/numeric/nrutil.h"

#include <cstdio>
#include <cstring>

void openEntry() { unwindToken(); }

void beginEntry() { flushConsole(); }

void recordFailure(EntryOutcome &outcome, const char *message) {
  outcome.failed = true;
  std::snprintf(outcome.message, sizeof outcome.message, "%s", message);
}

void endEntry(EntryOutcome &outcome) {
  flushConsole();
  releaseOutputPreservation();
  releaseOutstandingBlocks();
  // The token is released here only when no R condition is pending. Otherwise finishEntry releases
  // it after protecting it.
  if (outcome.unwindToken == nullptr) releaseUnwindToken();
}

SEXP finishEntry(const EntryOutcome &outcome, SEXP result) {
  if (!outcome.failed) return result;
  if (outcome.unwindToken != nullptr) {
    SEXP token = outcome.unwindToken;
    // Keep the token reachable while it is handed back to R.
    PROTECT(token);
    releaseUnwindToken();
    R_ContinueUnwind(token);
  }
  Rf_error("%s", outcome.message);
  return R_NilValue;
}
