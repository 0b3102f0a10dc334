// Calls into R that may longjmp (allocation failure, interrupt, an R error)
// made safe for C++ frames.  R_UnwindProtect stops the jump in its own C
// frame; its cleanup callback returns to callR() by a longjmp over C frames
// only, and callR() throws RUnwind there.  The entry guard resumes the jump
// with R_ContinueUnwind once every C++ frame of the call is gone.
#ifndef BRISVANE_HOST_CALL_R_H
#define BRISVANE_HOST_CALL_R_H

#include "engine/core/interrupt.h"
#include "host/fatal.h"
#include <Rinternals.h>

#include <csetjmp>
#include <exception>

// The continuation token of the running call, made on first use and kept
// until the entry guard is done with it.
SEXP unwindToken();
void releaseUnwindToken();

namespace detail {
template <class F>
struct RCall {
  F *f;
  std::exception_ptr failure;
};

// No C++ exception may cross R_UnwindProtect's C frame: one thrown by the
// callable is kept and thrown again once R_UnwindProtect has returned.
template <class F>
SEXP invokeRCall(void *data) noexcept {
  auto *call = static_cast<RCall<F> *>(data);
  try {
    return (*call->f)();
  } catch (...) {
    call->failure = std::current_exception();
    return R_NilValue;
  }
}

struct JumpTrap {
  std::jmp_buf target;
};
// The cleanup callback: after a jump it goes back to the setjmp in callR(),
// leaving only R_UnwindProtect's own C frame behind.
void returnOnJump(void *trap, Rboolean jump);
}  // namespace detail

// f must return a SEXP (use R_NilValue for none) and must keep no object
// with a destructor alive while it calls R.
template <class F>
SEXP callR(F f) {
  SEXP token = unwindToken();
  detail::RCall<F> call{&f, nullptr};
  detail::JumpTrap trap;
  if (setjmp(trap.target) != 0) throw RUnwind(token);
  SEXP result = R_UnwindProtect(detail::invokeRCall<F>, &call, detail::returnOnJump, &trap, token);
  if (call.failure) std::rethrow_exception(call.failure);
  return result;
}

// checkInterrupt() (engine/core/interrupt.h) throws RUnwind when the user
// asked R to interrupt.

#endif
