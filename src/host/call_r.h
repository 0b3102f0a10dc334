// Calls into R that may longjmp (allocation failure, interrupt) made safe for
// C++ frames: the jump is turned into an RUnwind exception and resumed by the
// entry guard once the frames are gone.
#ifndef BRISVANE_HOST_CALL_R_H
#define BRISVANE_HOST_CALL_R_H

#include "host/fatal.h"
#include <Rinternals.h>

SEXP unwindToken();
void releaseUnwindToken();

namespace detail {
template <class F>
SEXP invokeSexp(void *data) {
  return (*static_cast<F *>(data))();
}
void throwOnJump(void *token, Rboolean jump);
}  // namespace detail

// f must return a SEXP (use R_NilValue for none).
template <class F>
SEXP callR(F f) {
  return R_UnwindProtect(detail::invokeSexp<F>, &f, detail::throwOnJump, unwindToken(), unwindToken());
}

// Throws RUnwind when the user asked R to interrupt.
void checkInterrupt();

#endif
