/*
 * Routes engine output to the R console. Text printed on the main thread outside an OpenMP
 * parallel region goes straight to Rprintf, after any queued text. Other threads append to a
 * mutex-guarded buffer, which the next main-thread print or flushConsole() empties.
 * rememberMainThread() must run first for onMainThread() to recognise that thread. The timed-loop
 * functions print a progress line with the estimated seconds remaining, at most once every
 * BV_RF_userTraceFlag seconds.
 */
#include "engine/core/console.h"

#include <R_ext/Print.h>
#include <omp.h>

#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <thread>

unsigned int BV_RF_userTraceFlag = 0;
time_t BV_RF_userTimeStart = 0;
time_t BV_RF_userTimeSplit = 0;
unsigned int BV_RF_userTreeID = 0;

namespace {
std::thread::id mainThread;
std::mutex pendingMutex;
std::string pendingText;
}  // namespace

void rememberMainThread() { mainThread = std::this_thread::get_id(); }

bool onMainThread() {
  return std::this_thread::get_id() == mainThread && !omp_in_parallel();
}

void printR(const char *format, ...) {
  // vsnprintf cuts messages longer than 1022 characters.
  char buffer[1023];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printText(buffer);
}

void printText(const std::string &text) {
  if (onMainThread()) {
    flushConsole();
    Rprintf("%s", text.c_str());
  } else {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingText.append(text);
  }
}

void flushConsole() {
  if (!onMainThread()) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    text.swap(pendingText);
  }
  if (!text.empty()) Rprintf("%s", text.c_str());
}

void setUserTraceFlag(unsigned int traceFlag) { BV_RF_userTraceFlag = traceFlag; }
unsigned int getUserTraceFlag() { return BV_RF_userTraceFlag; }

void startTimedLoop() {
  if (BV_RF_userTraceFlag == 0) return;
  BV_RF_userTimeStart = time(nullptr);
  BV_RF_userTreeID = 0;
  // The first line waits as long as the later ones: progress is on by
  // default in interactive sessions, and a run shorter than the pace
  // prints nothing.
  BV_RF_userTimeSplit = BV_RF_userTimeStart;
}

void advanceTimedLoop(unsigned int total, const char *lineFormat) {
  if (BV_RF_userTraceFlag == 0) return;
#pragma omp critical(update_timer)
  {
    BV_RF_userTreeID++;
    time_t now = time(nullptr);
    if (difftime(now, BV_RF_userTimeSplit) > (double)BV_RF_userTraceFlag) {
      double elapsed = difftime(now, BV_RF_userTimeStart);
      // After 10 of 100 trees in 20 s, remaining = 20/10*100 - 20 = 180 s. The estimate is clamped
      // at zero and rounded up.
      double remaining = elapsed / BV_RF_userTreeID * total - elapsed;
      if (remaining < 0) remaining = 0;
      printR(lineFormat, BV_RF_userTreeID, std::ceil(remaining));
      BV_RF_userTimeSplit = now;
    }
  }
}
