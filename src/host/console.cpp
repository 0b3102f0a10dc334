#include "host/console.h"
#include "host/fatal.h"

#include <R_ext/Print.h>
#include <omp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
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
// Text printed since the last error header on this thread: it becomes the
// message of the R error, so that callers can catch and read it.
thread_local std::string errorText;
constexpr size_t kErrorTextCap = 4096;

void keepForError(const char *text) {
  if (std::strstr(text, "*** ERROR ***") != nullptr) errorText.clear();
  if (errorText.size() < kErrorTextCap) errorText.append(text);
}
}  // namespace

void rememberMainThread() { mainThread = std::this_thread::get_id(); }

bool onMainThread() {
  return std::this_thread::get_id() == mainThread && !omp_in_parallel();
}

void printR(const char *format, ...) {
  char buffer[1023];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  keepForError(buffer);
  if (onMainThread()) {
    flushConsole();
    Rprintf("%s", buffer);
  } else {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingText.append(buffer);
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

void resetErrorText() { errorText.clear(); }

std::string currentErrorText() {
  // One line per printed line, without the engine prefix, the headers and
  // the closing line, which the console already shows.
  std::string out;
  size_t pos = 0;
  const std::string &s = errorText;
  while (pos <= s.size()) {
    size_t next = s.find('\n', pos);
    std::string line = s.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    pos = (next == std::string::npos) ? s.size() + 1 : next + 1;
    for (const char *prefix : {"TARNIX:  ", "TARNIX: "}) {
      if (line.compare(0, std::strlen(prefix), prefix) == 0) {
        line.erase(0, std::strlen(prefix));
        break;
      }
    }
    size_t a = line.find_first_not_of(' ');
    size_t b = line.find_last_not_of(' ');
    line = (a == std::string::npos) ? std::string() : line.substr(a, b - a + 1);
    if (line.empty() || line == "TARNIX" || line == "*** ERROR ***" ||
        line == "The application will now exit." || line == "Please Contact Technical Support.")
      continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out.empty() ? std::string("TARNIX run failed") : out;
}

void exit2R() {
  printR("\nTARNIX:  The application will now exit.\n");
  std::string message = currentErrorText();
  errorText.clear();
  throw TarnixFatal(message);
}

void setUserTraceFlag(unsigned int traceFlag) { BV_RF_userTraceFlag = traceFlag; }
unsigned int getUserTraceFlag() { return BV_RF_userTraceFlag; }

void startTimedLoop() {
  if (BV_RF_userTraceFlag == 0) return;
  BV_RF_userTimeStart = time(nullptr);
  BV_RF_userTreeID = 0;
  BV_RF_userTimeSplit = 0;
  printR("\n");
}

void advanceTimedLoop(unsigned int total, const char *lineFormat) {
  if (BV_RF_userTraceFlag == 0) return;
#pragma omp critical(update_timer)
  {
    BV_RF_userTreeID++;
    time_t now = time(nullptr);
    if (difftime(now, BV_RF_userTimeSplit) > (double)BV_RF_userTraceFlag) {
      double elapsed = difftime(now, BV_RF_userTimeStart);
      double remaining = elapsed / BV_RF_userTreeID * total - elapsed;
      if (remaining < 0) remaining = 0;
      printR(lineFormat, BV_RF_userTreeID, std::ceil(remaining));
      BV_RF_userTimeSplit = now;
    }
  }
}
