/*
 * Keeps one R continuation token per call, protected from R's garbage collector until released,
 * and supplies the jump-back callback and the interrupt check that callR() runs through.
 */
#include "host/call_r.h"

#include <R_ext/Utils.h>

namespace {
SEXP token = nullptr;
}

SEXP unwindToken() {
  if (token == nullptr) {
    SEXP made = PROTECT(R_MakeUnwindCont());
    R_PreserveObject(made);
    UNPROTECT(1);
    token = made;
  }
  return token;
}

void releaseUnwindToken() {
  if (token != nullptr) {
    R_ReleaseObject(token);
    token = nullptr;
  }
}

void detail::returnOnJump(void *trap, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpTrap *>(trap)->target, 1);
}

void checkInterrupt() {
  callR([]() {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
}
