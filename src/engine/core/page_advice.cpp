#include "engine/core/page_advice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void adviseHugePages(void *data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Smaller blocks cannot hold an aligned huge page, or hardly one.
  constexpr size_t kFrom = size_t{4} << 20;
  if (bytes < kFrom) return;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  // madvise wants whole pages; the kernel places huge pages in the aligned
  // stretches of the range.
  const uintptr_t mask = (uintptr_t)page - 1;
  const uintptr_t begin = ((uintptr_t)data + mask) & ~mask;
  const uintptr_t end = ((uintptr_t)data + bytes) & ~mask;
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}
