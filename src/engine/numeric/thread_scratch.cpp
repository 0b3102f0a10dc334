#include "engine/numeric/thread_scratch.h"

#include <atomic>

#include "engine/core/fatal_block.h"

namespace {
// Written only on the calling thread between parallel regions; the workers
// read it inside them.
std::atomic<std::uint64_t> currentStamp{0};
ScratchScope *innermost = nullptr;
// Every scope gets a stamp never used before, so a pointer left behind by an
// ended run can never match.
std::uint64_t stampsIssued = 0;
}  // namespace

namespace thread_scratch_detail {
std::uint64_t openStamp() { return currentStamp.load(std::memory_order_relaxed); }

std::uint64_t adopt(std::unique_ptr<Owned> object) {
  ScratchScope *scope = innermost;
  if (scope == nullptr) fatalInternal("Per-thread working storage was asked for outside a run.");
  std::lock_guard<std::mutex> lock(scope->mutex_);
  scope->owned_.push_back(std::move(object));
  return scope->stamp_;
}
}  // namespace thread_scratch_detail

ScratchScope::ScratchScope() : outer_(innermost), stamp_(++stampsIssued) {
  innermost = this;
  currentStamp.store(stamp_, std::memory_order_relaxed);
}

ScratchScope::~ScratchScope() {
  innermost = outer_;
  currentStamp.store(outer_ != nullptr ? outer_->stamp_ : 0, std::memory_order_relaxed);
}
