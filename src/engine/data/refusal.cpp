/*
 * Formats a printf-style message and prints it through printR between fixed TARNIX header and
 * closing lines, then ends the call through exit2R. refuseVerification adds the
 * parameter-verification line, refuseWith adds an optional closing line from the caller, and
 * refuseNarrow uses the single-blank header and contact line. isInfiniteValue is true for any
 * value that is neither R's NA nor finite, which includes a NaN that is not NA.
 */
#include "engine/data/refusal.h"

#include <R_ext/Arith.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/console.h"

const char *const kContactLine = "\nTARNIX:  Please Contact Technical Support.";
const char *const kContactLineNarrow = "\nTARNIX: Please Contact Technical Support.";
const char *const kErrorLine = "\nTARNIX:  *** ERROR *** ";
const char *const kErrorLineNarrow = "\nTARNIX: *** ERROR *** ";

namespace {
// vsnprintf cuts text longer than 1022 characters and still ends the buffer with a terminator, so
// the returned string is always bounded.
std::string formatted(const char *format, va_list args) {
  char buffer[1023];
  vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}
}  // namespace

void refuseVerification(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  printR("%s", kErrorLine);
  printR("\nTARNIX:  Parameter verification failed.");
  printR("%s", text.c_str());
  exit2R();
}

void refuseWith(const char *closing, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  printR("%s", kErrorLine);
  printR("%s", text.c_str());
  if (closing != nullptr) printR("%s", closing);
  exit2R();
}

void refuseNarrow(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  printR("%s", kErrorLineNarrow);
  printR("%s", text.c_str());
  printR("%s", kContactLineNarrow);
  exit2R();
}

bool isInfiniteValue(double value) { return !R_IsNA(value) && !std::isfinite(value); }
