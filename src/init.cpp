// Library initialisation: the .Call routine table.  It sits at the top of
// src/ where R looks for a package's sources; everything else is in the
// subsystem folders.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "engine/core/console.h"
#include "host/routines.h"

static const R_CallMethodDef callMethods[] = {
    {"bv_tarnixDistance", (DL_FUNC)&bv_tarnixDistance, 9},
    {"bv_svm_rank", (DL_FUNC)&bv_svm_rank, 3},
    {"bv_gehan_fit", (DL_FUNC)&bv_gehan_fit, 8},
    {"bv_tarnixCIndex", (DL_FUNC)&bv_tarnixCIndex, 8},
    {"bv_tarnixCIndexFenwick", (DL_FUNC)&bv_tarnixCIndexFenwick, 8},
    {"bv_tarnixGrow", (DL_FUNC)&bv_tarnixGrow, 38},
    {"bv_tarnixPredict", (DL_FUNC)&bv_tarnixPredict, 63},
    {"bv_splitRules", (DL_FUNC)&bv_splitRules, 0},
    {"bv_scoreIPCW", (DL_FUNC)&bv_scoreIPCW, 5},
    {nullptr, nullptr, 0}};

extern "C" void R_init_brisvane(DllInfo *dll) {
  rememberMainThread();
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
