// A small test harness for engine internals, run inside an embedded R.
#ifndef BRISVANE_NATIVE_HARNESS_H
#define BRISVANE_NATIVE_HARNESS_H

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/fatal.h"

namespace harness {
struct Case {
  const char *name;
  std::function<void()> body;
};
std::vector<Case> &registry();
extern int failures;
struct Register {
  Register(const char *name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};
void fail(const char *file, int line, const std::string &what);
// Console captures in progress (printedBy); fatalText silences the console
// only outside them.
extern int captureDepth;
// Runs f and returns the text of the fatal condition it raised, or "" when
// it finished normally.
std::string fatalText(const std::function<void()> &f);
// Text of a checked value: numbers and strings alike.
template <class T>
std::string show(const T &v) {
  if constexpr (std::is_convertible_v<const T &, std::string>)
    return "\"" + std::string(v) + "\"";
  else
    return std::to_string(v);
}
}  // namespace harness

#define NATIVE_TEST(name)                                                \
  static void name();                                                    \
  static harness::Register name##_registered(#name, name);               \
  static void name()

#define CHECK(cond) \
  do { if (!(cond)) harness::fail(__FILE__, __LINE__, #cond); } while (0)
#define CHECK_EQ(a, b)                                                                   \
  do {                                                                                   \
    auto va_ = (a); auto vb_ = (b);                                                      \
    if (!(va_ == vb_))                                                                   \
      harness::fail(__FILE__, __LINE__, std::string(#a " == " #b ": ") +               \
                    harness::show(va_) + " vs " + harness::show(vb_));                 \
  } while (0)
#define CHECK_NEAR(a, b, tol)                                                            \
  do {                                                                                   \
    double va_ = (a), vb_ = (b);                                                         \
    if (!(std::fabs(va_ - vb_) <= (tol)))                                                \
      harness::fail(__FILE__, __LINE__, std::string(#a " ~ " #b ": ") +                 \
                    std::to_string(va_) + " vs " + std::to_string(vb_));               \
  } while (0)
// The statement must stop with a fatal block whose text contains `needle`.
#define CHECK_FATAL(stmt, needle)                                                        \
  do {                                                                                   \
    std::string t_ = harness::fatalText([&]() { stmt; });                               \
    if (t_.find(needle) == std::string::npos)                                            \
      harness::fail(__FILE__, __LINE__, std::string("expected fatal '") + (needle) +     \
                    "' from " #stmt ", got '" + t_ + "'");                               \
  } while (0)

#endif
