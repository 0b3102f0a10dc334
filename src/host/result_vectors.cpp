#include "host/result_vectors.h"

#include <R_ext/Rallocators.h>
#include <dlfcn.h>
#include <sys/mman.h>

namespace {

// Below this size a vector costs R's heap little.
constexpr size_t kLargeBytes = size_t{1} << 20;

bool pinned = false;

// Fresh anonymous pages: zero without being written, and handed back to
// the system as soon as R frees the vector.  The mapping's length is kept
// in front of the block for unmapping.
constexpr size_t kPrefix = 64;

void *resultAlloc(R_allocator_t *, size_t size) {
  const size_t total = size + kPrefix;
  void *base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  *static_cast<size_t *>(base) = total;
  return static_cast<char *>(base) + kPrefix;
}

void resultFree(R_allocator_t *, void *block) {
  char *base = static_cast<char *>(block) - kPrefix;
  munmap(base, *reinterpret_cast<size_t *>(base));
}

R_allocator_t resultAllocator = {resultAlloc, resultFree, nullptr, nullptr};

size_t elementBytes(SEXPTYPE type) {
  switch (type) {
    case REALSXP: return sizeof(double);
    case INTSXP: case LGLSXP: return sizeof(int);
    default: return 0;  // other types stay in R's heap
  }
}

}  // namespace

void pinResultLibrary() {
#if defined(RTLD_NODELETE) && defined(RTLD_NOLOAD)
  // A second reference marked never-to-unload: unloading the package then
  // leaves the code that frees such vectors in place.
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&pinResultLibrary), &info) != 0 && info.dli_fname != nullptr)
    pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

SEXP allocResultVector(SEXPTYPE type, R_xlen_t length, bool *zeroed) {
  const size_t bytes = elementBytes(type) * static_cast<size_t>(length);
  *zeroed = pinned && bytes >= kLargeBytes;
  if (*zeroed) return Rf_allocVector3(type, length, &resultAllocator);
  return Rf_allocVector(type, length);
}
