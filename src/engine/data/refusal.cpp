#include "engine/data/refusal.h"

#include <R_ext/Arith.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "host/console.h"

const char *const kContactLine = "\nTARNIX:  Please Contact Technical Support.";
const char *const kContactLineNarrow = "\nTARNIX: Please Contact Technical Support.";
const char *const kErrorLine = "\nTARNIX:  *** ERROR *** ";
const char *const kErrorLineNarrow = "\nTARNIX: *** ERROR *** ";

void refuseVerification(const char *format, ...) {
  char buffer[1023];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printR("%s", kErrorLine);
  printR("\nTARNIX:  Parameter verification failed.");
  printR("%s", buffer);
  exit2R();
}

void refuseWith(const char *closing, const char *format, ...) {
  char buffer[1023];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printR("%s", kErrorLine);
  printR("%s", buffer);
  if (closing != nullptr) printR("%s", closing);
  exit2R();
}

void refuseNarrow(const char *format, ...) {
  char buffer[1023];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printR("%s", kErrorLineNarrow);
  printR("%s", buffer);
  printR("%s", kContactLineNarrow);
  exit2R();
}

bool isInfiniteValue(double value) { return !R_IsNA(value) && !std::isfinite(value); }
