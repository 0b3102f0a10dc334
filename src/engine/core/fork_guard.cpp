#include "engine/core/fork_guard.h"

#include <pthread.h>

#include <atomic>

namespace {
std::atomic<bool> forked(false);

void markForkedChild() { forked.store(true); }

// Registers the child handler when the library is loaded; glibc drops it
// again when the library is unloaded.
struct ForkWatch {
  ForkWatch() { pthread_atfork(nullptr, nullptr, markForkedChild); }
} forkWatch;
}  // namespace

bool inForkedChild() { return forked.load(); }

int forkSafeThreadCount(int requested) { return inForkedChild() ? 1 : requested; }
