#include "host/result_vectors.h"

#include <R_ext/Altrep.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <initializer_list>

namespace {

// Below this size a vector costs R's heap little.
constexpr size_t kLargeBytes = size_t{1} << 20;

bool ready = false;
R_altrep_class_t realClass, integerClass;

// A mapping starts with this header; the elements follow at kPrefix.
struct MappingHeader {
  size_t bytes;      // the whole mapping
  R_xlen_t length;   // elements
};
constexpr size_t kPrefix = 64;
static_assert(sizeof(MappingHeader) <= kPrefix, "header fits its prefix");

// Every page of a result is written, so the pages are made in one go where
// the system can (MAP_POPULATE) rather than by one fault each.  Fresh
// anonymous pages are zero.
#ifdef MAP_POPULATE
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

MappingHeader *mapping(SEXP x) { return static_cast<MappingHeader *>(R_ExternalPtrAddr(R_altrep_data1(x))); }

R_xlen_t resultLength(SEXP x) { return mapping(x)->length; }
void *resultDataptr(SEXP x, Rboolean) { return reinterpret_cast<char *>(mapping(x)) + kPrefix; }
const void *resultDataptrOrNull(SEXP x) { return reinterpret_cast<char *>(mapping(x)) + kPrefix; }

void unmapResult(SEXP pointer) {
  auto *header = static_cast<MappingHeader *>(R_ExternalPtrAddr(pointer));
  if (header == nullptr) return;
  R_ClearExternalPtr(pointer);
  munmap(header, header->bytes);
}

size_t elementBytes(SEXPTYPE type) {
  switch (type) {
    case REALSXP: return sizeof(double);
    case INTSXP: return sizeof(int);
    default: return 0;  // other types stay in R's heap
  }
}

// A second reference marked never-to-unload: unloading the package then
// leaves the class methods and the finalizer of existing results in place.
bool pinLibrary() {
#if defined(RTLD_NODELETE) && defined(RTLD_NOLOAD)
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&pinLibrary), &info) != 0 && info.dli_fname != nullptr)
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
  return false;
}

}  // namespace

void registerResultVectors(DllInfo *dll) {
  if (!pinLibrary()) return;
  realClass = R_make_altreal_class("brisvane_result_real", "brisvane", dll);
  integerClass = R_make_altinteger_class("brisvane_result_integer", "brisvane", dll);
  for (R_altrep_class_t cls : {realClass, integerClass}) {
    R_set_altrep_Length_method(cls, resultLength);
    R_set_altvec_Dataptr_method(cls, resultDataptr);
    R_set_altvec_Dataptr_or_null_method(cls, resultDataptrOrNull);
  }
  ready = true;
}

SEXP allocResultVector(SEXPTYPE type, R_xlen_t length, bool *zeroed) {
  const size_t bytes = elementBytes(type) * static_cast<size_t>(length);
  *zeroed = false;
  if (!ready || bytes < kLargeBytes) return Rf_allocVector(type, length);
  // The pointer, and its finalizer, exist before the memory does: an R
  // error at any later step leaves nothing mapped without an owner.
  SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(pointer, unmapResult, FALSE);
  void *base = mmap(nullptr, kPrefix + bytes, PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
  if (base == MAP_FAILED) Rf_error("cannot allocate a result vector of %.1f Mb", bytes / 1048576.0);
  auto *header = static_cast<MappingHeader *>(base);
  header->bytes = kPrefix + bytes;
  header->length = length;
  R_SetExternalPtrAddr(pointer, base);
  SEXP result = R_new_altrep(type == REALSXP ? realClass : integerClass, pointer, R_NilValue);
  UNPROTECT(1);
  *zeroed = true;
  return result;
}
