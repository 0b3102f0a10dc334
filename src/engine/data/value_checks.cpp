#include "engine/data/value_checks.h"

#include <R_ext/Arith.h>
#include <cmath>
#include <cstdio>

#include "engine/data/data_state.h"
#include "engine/core/fatal_block.h"
#include "engine/core/console.h"

namespace {
// R's NA is a NaN with its own payload; any other NaN is not a missing
// value the engine knows, and is refused by name rather than read as one.
bool isUnreadableNaN(double value) { return std::isnan(value) && !R_IsNA(value); }
bool isInfiniteValue(double value) { return std::isinf(value); }

// Prints every value of each column that fails `bad`; stops after the first
// column that had one.
template <class Bad>
void refuseColumns(double **columns, unsigned int columnCount, unsigned int n, const char *format, Bad bad,
                   const char *message) {
  if (columns == nullptr) return;
  for (unsigned int j = 1; j <= columnCount; j++) {
    bool found = false;
    for (unsigned int i = 1; i <= n; i++) {
      if (bad(columns[j][i])) {
        printR(format, j, i, columns[j][i]);
        found = true;
      }
    }
    if (found) fatalError("%s", message);
  }
}

// `what` names the elements in the printed lines ("train response", ...).
void refuseInfiniteColumns(double **columns, unsigned int columnCount, unsigned int n, const char *what) {
  char format[160];
  std::snprintf(format, sizeof format, "\nTARNIX:  %s elements must not be NaN:  [%%10d, %%10d] = %%12.4f \n", what);
  refuseColumns(columns, columnCount, n, format, isUnreadableNaN,
                "NaN (not a number) detected:  give missing values as NA.");
  std::snprintf(format, sizeof format,
                "\nTARNIX:  %s elements must not be plus or minus infinity:  [%%10d, %%10d] = %%12.4f \n", what);
  refuseColumns(columns, columnCount, n, format, isInfiniteValue, "Plus or Minus Infinity detected.");
}

// Squared errors and the sums of squares of the split rules stay finite
// for regression responses of at most this magnitude.
constexpr double kLargestResponse = 1e150;

void refuseHugeResponses(double **columns, unsigned int columnCount, unsigned int n, const char *format) {
  // Checked before the family is chosen: survival times are not regression responses.
  if (columns == nullptr || BV_RF_rType == nullptr || isSurvivalData()) return;
  for (unsigned int j = 1; j <= columnCount; j++) {
    if (BV_RF_rType[j] != 'R') continue;
    bool found = false;
    for (unsigned int i = 1; i <= n; i++) {
      const double v = columns[j][i];
      if (!std::isnan(v) && std::fabs(v) > kLargestResponse) {
        printR(format, j, i, v);
        found = true;
      }
    }
    if (found)
      fatalError("Regression responses must lie within plus or minus 1e150:  their squared errors would overflow.");
  }
}

bool printNegatives(const double *column, unsigned int n, const char *format) {
  bool found = false;
  for (unsigned int i = 1; i <= n; i++) {
    if (!R_IsNA(column[i]) && column[i] < 0) {
      printR(format, i, column[i]);
      found = true;
    }
  }
  return found;
}

[[noreturn]] void refuseMissingness() { fatalError("Missingness verification failed."); }
}  // namespace

void checkTrainingValues() {
  const unsigned int n = BV_RF_observationSize;
  refuseInfiniteColumns(BV_RF_responseIn, BV_RF_ySize, n, "train response");
  refuseHugeResponses(BV_RF_responseIn, BV_RF_ySize, n,
                      "\nTARNIX:  train response elements must lie within plus or minus 1e150:  [%10d, %10d] = %12.4e \n");
  refuseInfiniteColumns(BV_RF_observationIn, BV_RF_xSize, n, "train x-variable");
  if (BV_RF_responseIn == nullptr) return;
  for (unsigned int j = 1; j <= BV_RF_ySize; j++) {
    const double *y = BV_RF_responseIn[j];
    bool stop = false;
    // Checked before the family is chosen: time and status have their own ranges.
    if (isSurvivalData()) {
      if (j == BV_RF_timeIndex)
        stop = printNegatives(y, n, "\nTARNIX:  train time elements must be greater than or equal to zero or NA:  [%10d] = %12.4f \n");
      if (j == BV_RF_statusIndex) {
        stop = printNegatives(y, n, "\nTARNIX:  train status elements must be greater than or equal to zero or NA:  [%10d] = %12.4f \n");
        bool usable = false;
        for (unsigned int i = 1; i <= n && !usable; i++) usable = !R_IsNA(y[i]) && y[i] >= 0;
        if (!usable) {
          printR("\nTARNIX:  All train status elements are censored or missing. \n");
          stop = true;
        }
      }
    } else {
      bool allMissing = true;
      for (unsigned int i = 1; i <= n && allMissing; i++) allMissing = R_IsNA(y[i]);
      if (allMissing) {
        printR("\nTARNIX:  All train outcome/response elements are missing for:  %10d \n", j);
        stop = true;
      }
    }
    if (stop) refuseMissingness();
  }
}

void checkTestValues() {
  const unsigned int f = BV_RF_fobservationSize;
  if (BV_RF_frSize > 0) {
    refuseInfiniteColumns(BV_RF_fresponseIn, BV_RF_frSize, f, "test response");
    refuseHugeResponses(BV_RF_fresponseIn, BV_RF_frSize, f,
                        "\nTARNIX:  test response elements must lie within plus or minus 1e150:  [%10d, %10d] = %12.4e \n");
  }
  refuseInfiniteColumns(BV_RF_fobservationIn, BV_RF_xSize, f, "test x-variable");
  if (BV_RF_frSize == 0 || BV_RF_fresponseIn == nullptr) return;
  bool stop = false;
  if (BV_RF_timeIndex > 0)
    stop |= printNegatives(BV_RF_fresponseIn[BV_RF_timeIndex], f,
                           "\nTARNIX:  PRED time elements must be greater than or equal to zero or NA:  [%10d] = %12.4f \n");
  if (BV_RF_statusIndex > 0)
    stop |= printNegatives(BV_RF_fresponseIn[BV_RF_statusIndex], f,
                           "\nTARNIX:  PRED status elements must be greater than or equal to zero or NA:  [%10d] = %12.4f \n");
  if (stop) refuseMissingness();
}

// A forest on a response that never varies has nothing to learn: every
// tree would be a single node.  Missing values are not counted; a response
// with none present is refused by the value checks.
void verifyResponseVariation() {
  // Checked before the family is chosen: survival responses are no regression targets.
  if (BV_RF_responseIn == nullptr || BV_RF_rType == nullptr || isSurvivalData()) return;
  const unsigned int n = BV_RF_observationSize;
  for (unsigned int j = 1; j <= BV_RF_ySize; j++) {
    const double *y = BV_RF_responseIn[j];
    unsigned int first = 0;
    bool varies = false;
    for (unsigned int i = 1; i <= n && !varies; i++) {
      if (R_IsNA(y[i])) continue;
      if (first == 0)
        first = i;
      else
        varies = y[i] != y[first];
    }
    if (first == 0 || varies) continue;
    const char code = BV_RF_rType[j];
    if (code == 'B' || code == 'C' || code == 'I')
      fatalParameter("Response %10d holds a single class:  a classification forest needs at least two. \n", j);
    fatalParameter("Response %10d is constant:  a regression forest needs a response that varies. \n", j);
  }
}
