#include "harness.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <Rembedded.h>
#define R_INTERFACE_PTRS
#include <Rinterface.h>
#include <Rinternals.h>
#include <cstdlib>

#include "request_fixture.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/console.h"

namespace harness {
std::optional<RequestScope> &requestSlot() {
  static std::optional<RequestScope> slot;
  return slot;
}

std::vector<Case> &registry() {
  static std::vector<Case> cases;
  return cases;
}
int failures = 0;
static int caseFailures = 0;

void fail(const char *file, int line, const std::string &what) {
  std::fprintf(stderr, "  FAILED %s:%d: %s\n", file, line, what.c_str());
  failures++;
  caseFailures++;
}

int captureDepth = 0;

namespace {
// The engine prints its fatal block on the console before it throws; a
// check that expects the failure needs only the exception, so the block is
// kept out of the test log while the statement runs (unless a check around
// it captures the console to read the block).
class QuietStdout {
 public:
  QuietStdout() {
    if (captureDepth > 0) return;
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 1);
    if (null >= 0) close(null);
  }
  ~QuietStdout() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

 private:
  int saved_ = -1;
};
}  // namespace

std::string fatalText(const std::function<void()> &f) {
  QuietStdout quiet;
  try {
    f();
  } catch (const TarnixFatal &e) {
    return std::string("FATAL:") + e.what();
  }
  return "";
}
}  // namespace harness

int main() {
  if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", R_HOME_DIR, 1);
  char *argv[] = {(char *)"R", (char *)"--vanilla", (char *)"--silent", (char *)"--no-echo"};
  // A crash must end the run, not wait at R's "Selection:" prompt.
  R_SignalHandlers = 0;
  Rf_initEmbeddedR(4, argv);
  rememberMainThread();
  int run = 0, failedCases = 0;
  // NATIVE_ONLY=text runs only the cases whose name contains text.
  const char *only = std::getenv("NATIVE_ONLY");
  for (auto &c : harness::registry()) {
    if (only != nullptr && std::strstr(c.name, only) == nullptr) continue;
    harness::caseFailures = 0;
    size_t before = outstandingBlockCount();
    try {
      // As a run does, so that per-thread working storage has an owner.
      ScratchScope scratch;
      c.body();
    } catch (const std::exception &e) {
      harness::fail(c.name, 0, std::string("uncaught exception: ") + e.what());
    }
    harness::requestSlot().reset();
    releaseOutstandingBlocks();
    (void)before;
    std::printf("%s %s\n", harness::caseFailures ? "FAIL" : "ok  ", c.name);
    run++;
    if (harness::caseFailures) failedCases++;
  }
  // The closing line is in the form test logs are scanned for.
  std::printf("\n%d failed checks\nnative: %d passed, %d failed\n", harness::failures, run - failedCases,
              failedCases);
  Rf_endEmbeddedR(0);
  return harness::failures == 0 ? 0 : 1;
}
