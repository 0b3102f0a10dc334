#include "engine/ensemble/ensemble.h"

#include <atomic>
#include <cstdint>
#include <cstring>

// A compare-and-swap loop on the 64-bit pattern of the double, so that
// concurrent additions to one cell are never lost.
double tarnix_omp_atomic_update(double *p, double x) {
  static_assert(sizeof(double) == sizeof(std::uint64_t), "64-bit doubles expected");
  auto *cell = reinterpret_cast<std::atomic<std::uint64_t> *>(p);
  std::uint64_t expected = cell->load(std::memory_order_relaxed);
  double updated;
  for (;;) {
    double current;
    std::memcpy(&current, &expected, sizeof current);
    updated = current + x;
    std::uint64_t desired;
    std::memcpy(&desired, &updated, sizeof desired);
    if (cell->compare_exchange_weak(expected, desired, std::memory_order_relaxed)) break;
  }
  return updated;
}
