// Per-thread working storage that belongs to the run, not to the thread.
//
// A thread_local object with a destructor keeps this library loaded for as
// long as any thread that touched it lives, and OpenMP's workers live until
// the process ends: the library could then never be unloaded or replaced.
// Instead each thread keeps only a plain pointer, stamped with the run it was
// made in; the objects themselves are owned by the ScratchScope of that run
// and destroyed when the run ends, however it ends.  A stamp from an earlier
// run is never trusted, so a worker that outlives a run simply makes a fresh
// object in the next one.
#ifndef BRISVANE_NUMERIC_THREAD_SCRATCH_H
#define BRISVANE_NUMERIC_THREAD_SCRATCH_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace thread_scratch_detail {
struct Owned {
  virtual ~Owned() = default;
};
template <class T>
struct Holder : Owned {
  T value{};
};
// Stamp of the innermost open scope; 0 while none is open.
std::uint64_t openStamp();
// Hands an object to the innermost open scope (a fatal condition when no
// scope is open) and returns its stamp.
std::uint64_t adopt(std::unique_ptr<Owned> object);
}  // namespace thread_scratch_detail

// Owns the per-thread objects made while it is the innermost scope.  Made
// and destroyed on the calling thread, outside parallel regions.  Scopes
// nest: an inner one ends with its own objects; the outer run's objects
// stay alive, though a thread that used the inner scope is handed a fresh
// one (owned by the outer run) afterwards.
class ScratchScope {
 public:
  ScratchScope();
  ~ScratchScope();
  ScratchScope(const ScratchScope &) = delete;
  ScratchScope &operator=(const ScratchScope &) = delete;

 private:
  friend std::uint64_t thread_scratch_detail::adopt(std::unique_ptr<thread_scratch_detail::Owned>);
  ScratchScope *outer_;
  std::uint64_t stamp_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<thread_scratch_detail::Owned>> owned_;
};

// Declared thread_local; trivially destructible and constant-initialised,
// so it registers nothing with the thread.  The object is made on a
// thread's first use in a run and then reused by that thread, node after
// node and tree after tree, until the run ends.
template <class T>
class ThreadScratch {
 public:
  T &get() {
    if (stamp_ != thread_scratch_detail::openStamp() || stamp_ == 0) renew();
    return *object_;
  }
  T *operator->() { return &get(); }
  T &operator*() { return get(); }

 private:
  [[gnu::noinline]] void renew() {
    auto holder = std::make_unique<thread_scratch_detail::Holder<T>>();
    T *object = &holder->value;
    stamp_ = thread_scratch_detail::adopt(std::move(holder));
    object_ = object;
  }
  T *object_ = nullptr;
  std::uint64_t stamp_ = 0;
};

#endif
