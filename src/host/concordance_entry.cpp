// Registered routines computing the concordance error of caller vectors.
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "host/entry_args.h"
#include "host/fatal.h"
#include "host/output_list.h"
#include "stats/concordance.h"

namespace {
// Observation count and the four response vectors, each pointer shifted so that index 1 is the
// first case.
struct ConcordanceArguments {
  unsigned int n;
  const double *time, *status, *predicted, *denom;
};

// Engine arrays run from 1; an empty vector is never dereferenced.
const double *fromOne(const double *data) { return data - 1; }

// A NULL vector is refused here even when n is 0. Otherwise its length must equal n exactly.
const double *requiredVector(SEXP value, unsigned int n, const char *what) {
  if (value == R_NilValue) fatalParameter("%s must be supplied.", what);
  return fromOne(realVectorArgument(value, n, what));
}

// The count is checked before anything else because every vector's required length comes from it.
// A negative count is refused before the unsigned cast, which would turn -1 into 4294967295.
ConcordanceArguments readResponseArguments(SEXP n, SEXP time, SEXP status, SEXP predicted, SEXP denom) {
  const int size = integerArgument(n, "Observation count");
  if (size < 0) fatalParameter("Observation count must not be negative:  %10d \n", size);
  ConcordanceArguments args;
  args.n = (unsigned int)size;
  args.time = requiredVector(time, args.n, "Time vector");
  args.status = requiredVector(status, args.n, "Status vector");
  args.predicted = requiredVector(predicted, args.n, "Predicted vector");
  args.denom = requiredVector(denom, args.n, "Denominator vector");
  return args;
}

// One-element list holding the error rate.
SEXP errorList(double value) {
  // One output slot is opened in the auxiliary list and closed again before BV_RF_sexpVector[0] is
  // returned. Clearing BV_RF_snpAuxiliaryInfoList afterwards leaves no pointer to the closed list.
  initProtect(1);
  stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, 1);
  double *err = static_cast<double *>(
      stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, 1, NA_REAL, "err", nullptr, 0));
  err[0] = value;
  unstackAuxiliaryInfoAndList(0, BV_RF_snpAuxiliaryInfoList, 1);
  BV_RF_snpAuxiliaryInfoList = nullptr;
  // The guard drops the list's preservation as the call ends.
  return BV_RF_sexpVector[0];
}

}  // namespace

extern "C" SEXP bv_tarnixCIndex(SEXP sexp_traceFlag, SEXP sexp_method, SEXP sexp_n, SEXP sexp_time,
                                SEXP sexp_status, SEXP sexp_predicted, SEXP sexp_denom, SEXP sexp_weight) {
  return tarnixEntry([&]() -> SEXP {
    // The trace flag is set first so that getUserTraceFlag() reports this call's value to
    // everything that runs after it.
    setUserTraceFlag((unsigned int)integerArgument(sexp_traceFlag, "Trace flag"));
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    // Only the low byte carries the method, as a signed code.
    const char method = (char)(signed char)(integerArgument(sexp_method, "Method") & 0xFF);
    const ConcordanceArguments a = readResponseArguments(sexp_n, sexp_time, sexp_status, sexp_predicted, sexp_denom);
    const double *weight = nullptr;
    // Weights are optional here. NULL passes nullptr to getConcordanceIndex, while a supplied
    // vector must hold exactly n values.
    if (sexp_weight != R_NilValue) weight = fromOne(realVectorArgument(sexp_weight, a.n, "Weight vector"));
    const double err = getConcordanceIndex(method, a.n, a.time, a.status, a.predicted, a.denom, weight);
    return errorList(err);
  });
}

// Unlike bv_tarnixCIndex, this routine requires both an event type of at least 1 and a weight
// vector. Both are checked before the response vectors are read, so their refusals come first.
extern "C" SEXP bv_tarnixCIndexFenwick(SEXP sexp_traceFlag, SEXP sexp_eventType, SEXP sexp_n, SEXP sexp_time,
                                       SEXP sexp_status, SEXP sexp_predicted, SEXP sexp_denom,
                                       SEXP sexp_weight) {
  return tarnixEntry([&]() -> SEXP {
    setUserTraceFlag((unsigned int)integerArgument(sexp_traceFlag, "Trace flag"));
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    const int eventType = integerArgument(sexp_eventType, "Event type");
    // These two blocks have always printed their message on the verification
    // line itself.
    if (eventType < 1)
      FatalBlock().line("Parameter verification failed.bv_tarnixCIndexFenwick: eventType must be >= 1").raise();
    if (sexp_weight == R_NilValue)
      FatalBlock().line("Parameter verification failed.bv_tarnixCIndexFenwick: weight must be supplied").raise();
    const ConcordanceArguments a = readResponseArguments(sexp_n, sexp_time, sexp_status, sexp_predicted, sexp_denom);
    const double *weight = fromOne(realVectorArgument(sexp_weight, a.n, "Weight vector"));
    if (getUserTraceFlag())
      printR("bv_tarnixCIndexFenwick: eventType=%u, n=%u (IPCW+Fenwick)\n", (unsigned int)eventType, a.n);
    // With no observations the result is NA, and the Fenwick routine is not called.
    const double err = a.n == 0 ? NA_REAL
                                : getCRConcordanceIndexIPCW_Fenwick(a.n, a.time, a.status, a.predicted, a.denom,
                                                                    weight, (unsigned int)eventType);
    return errorList(err);
  });
}
