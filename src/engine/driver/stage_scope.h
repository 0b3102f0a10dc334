// A stage of a forest call, held from its making to the end of the call.
#ifndef BRISVANE_DRIVER_STAGE_SCOPE_H
#define BRISVANE_DRIVER_STAGE_SCOPE_H

#include <exception>
#include <functional>
#include <utility>

// Made right after the stage it holds: the release given runs when the
// scope ends, so stages go in the reverse order of their making and none
// is left out, however the call ends.  A release the stage's own records
// cannot make safely while a failed call unwinds (its views may be half
// filled) is left to the entry guard, which frees the blocks of a failed
// call whole.
class StageScope {
 public:
  enum class OnFailure { Release, LeaveToGuard };
  explicit StageScope(std::function<void()> release, OnFailure onFailure = OnFailure::Release)
      : release_(std::move(release)), onFailure_(onFailure), exceptions_(std::uncaught_exceptions()) {}
  StageScope(const StageScope &) = delete;
  StageScope &operator=(const StageScope &) = delete;
  // A release that fails on the normal way out fails the call, as the
  // stage itself would have; one that fails while a failure unwinds
  // cannot replace the first condition and is dropped.
  ~StageScope() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      release_();
      return;
    }
    if (onFailure_ == OnFailure::LeaveToGuard) return;
    try {
      release_();
    } catch (...) {
    }
  }

 private:
  std::function<void()> release_;
  OnFailure onFailure_;
  int exceptions_;
};

#endif
