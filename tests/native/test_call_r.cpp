// Calls into R from C++ frames: an R error or interrupt raised inside
// callR() ends the entry as the same R condition, once every C++ object of
// the call is destroyed and every block it took is freed; a C++ exception
// raised inside it comes back out as itself.
#include "harness.h"

#include <R_ext/GraphicsEngine.h>  // R_interrupts_pending
#include <Rinternals.h>

#include <stdexcept>
#include <string>

#include "engine/numeric/nrutil.h"
#include "host/call_r.h"

namespace {
int destroyed = 0;
struct Probe {
  ~Probe() { destroyed++; }
};

// An entry that holds a C++ object and an engine block when R jumps.
SEXP entryJumpingInR(void *kind) {
  return tarnixEntry([&]() -> SEXP {
    Probe probe;
    dvector(1, 1000);
    if (std::string(static_cast<const char *>(kind)) == "interrupt") {
      R_interrupts_pending = 1;
      checkInterrupt();
    } else {
      callR([]() -> SEXP { Rf_error("raised in R"); });
    }
    return Rf_ScalarInteger(1);
  });
}

SEXP conditionClass(SEXP condition, void *) {
  return Rf_ScalarString(STRING_ELT(Rf_getAttrib(condition, R_ClassSymbol), 0));
}
}  // namespace

NATIVE_TEST(r_conditions_inside_call_r_resume_after_the_cpp_frames) {
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("error"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("interrupt"));
  const char *kinds[] = {"error", "interrupt"};
  for (const char *kind : kinds) {
    destroyed = 0;
    SEXP caught = PROTECT(R_tryCatch(entryJumpingInR, (void *)kind, classes, conditionClass, nullptr, nullptr,
                                     nullptr));
    CHECK_EQ(std::string(CHAR(STRING_ELT(caught, 0))), std::string(kind == kinds[0] ? "simpleError" : "interrupt"));
    CHECK_EQ(destroyed, 1);
    CHECK_EQ(outstandingBlockCount(), (size_t)0);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  // The session goes on calling R.
  SEXP value = callR([]() { return Rf_ScalarInteger(7); });
  CHECK_EQ(INTEGER(value)[0], 7);
  releaseUnwindToken();
}

NATIVE_TEST(cpp_exceptions_inside_call_r_come_back_as_themselves) {
  std::string what;
  try {
    callR([]() -> SEXP { throw std::length_error("thrown inside"); });
  } catch (const std::length_error &e) {
    what = e.what();
  }
  CHECK_EQ(what, std::string("thrown inside"));
  releaseUnwindToken();
}
