#include "host/call_r.h"

#include <R_ext/Utils.h>

namespace {
SEXP token = nullptr;
}

SEXP unwindToken() {
  if (token == nullptr) {
    token = R_MakeUnwindCont();
    R_PreserveObject(token);
  }
  return token;
}

void releaseUnwindToken() {
  if (token != nullptr) {
    R_ReleaseObject(token);
    token = nullptr;
  }
}

void detail::throwOnJump(void *t, Rboolean jump) {
  if (jump) throw RUnwind(static_cast<SEXP>(t));
}

void checkInterrupt() {
  callR([]() {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
}
