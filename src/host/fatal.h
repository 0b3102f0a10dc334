// Fatal conditions and the guarded entry protocol.
//
// Engine code never longjmps: a fatal condition prints its block and throws
// TarnixFatal (engine/core/fatal_block.h).  Every registered routine runs its body through tarnixEntry(),
// which catches the exception once all C++ frames of the body are gone, frees
// what the call made, and only then raises the R error (or resumes an R
// condition that was caught while R code ran on our behalf).
#ifndef BRISVANE_HOST_FATAL_H
#define BRISVANE_HOST_FATAL_H

#include "engine/core/fatal_block.h"

#include <exception>
#include <string>
#include <Rinternals.h>

// An R longjmp (error or interrupt) intercepted by callR(); carries the
// continuation token that resumes it once the C++ frames are unwound.
struct RUnwind : public std::exception {
  SEXP token;
  explicit RUnwind(SEXP t) : token(t) {}
  const char *what() const noexcept override { return "R unwind"; }
};

struct EntryOutcome {
  bool failed;
  SEXP unwindToken;      // non-NULL: resume this R condition
  char message[1024];    // otherwise: raise an R error with this text
};

// Before any C++ object of the call exists: what the guard needs made in R
// (an allocation failure here longjmps over plain frames only).
void openEntry();
void beginEntry();
// Releases every block, lock and preserved object the call still holds.
void endEntry(EntryOutcome &outcome);
void recordFailure(EntryOutcome &outcome, const char *message);
// Raises the R error for a failed call; returns result otherwise.
SEXP finishEntry(const EntryOutcome &outcome, SEXP result);

template <class Body>
void runGuarded(EntryOutcome &outcome, Body &&body) {
  outcome.failed = false;
  outcome.unwindToken = nullptr;
  outcome.message[0] = '\0';
  try {
    beginEntry();
    body();
  } catch (const RUnwind &u) {
    outcome.failed = true;
    outcome.unwindToken = u.token;
  } catch (const TarnixFatal &f) {
    recordFailure(outcome, f.what());
  } catch (const std::bad_alloc &) {
    recordFailure(outcome, "memory allocation failed");
  } catch (const std::exception &e) {
    recordFailure(outcome, e.what());
  } catch (...) {
    recordFailure(outcome, "unknown internal failure");
  }
  endEntry(outcome);
}

// Run body, then return its SEXP or raise the R error.  The body's closure
// and every object it made are destroyed before finishEntry() can longjmp.
template <class Body>
SEXP tarnixEntry(Body &&body) {
  EntryOutcome outcome;
  SEXP result = R_NilValue;
  openEntry();
  runGuarded(outcome, [&]() { result = body(); });
  return finishEntry(outcome, result);
}

#endif
