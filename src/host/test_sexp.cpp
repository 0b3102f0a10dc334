// Diagnostic: one-element output list with a character element "dummy".
#include "host/fatal.h"
#include "host/output_list.h"

extern "C" SEXP tarnixTestSEXP(SEXP sexp_size) {
  return tarnixEntry([&]() -> SEXP {
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    // The size arrives as an R double and is truncated toward zero, so 3.7 gives 3.
    unsigned long long size = (unsigned long long)(long long)REAL(sexp_size)[0];
    initProtect(1);
    stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, 1);
    stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_CHARACTER, size, 0.0, "dummy", nullptr, 0);
    unstackAuxiliaryInfoAndList(0, BV_RF_snpAuxiliaryInfoList, 1);
    // Cleared once unstacked, so the global keeps no stale pointer between calls.
    BV_RF_snpAuxiliaryInfoList = nullptr;
    // The result is the first slot of the global output vector filled by the stacking calls above.
    return BV_RF_sexpVector[0];
  });
}
