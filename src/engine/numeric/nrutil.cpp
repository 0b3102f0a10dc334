#include "engine/numeric/nrutil.h"
#include "host/console.h"

#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

// Every block carries a small header that links it into a list of live
// blocks.  The lists are what let a call that stops part way (a fatal
// block, an interrupt) release all it made.  Trees are grown on several
// threads that allocate per node, so each worker links its blocks into a
// list of its own, under a lock of its own; the header remembers the list,
// so that any thread may free the block.
namespace {
struct alignas(16) BlockHeader {
  BlockHeader *prev;
  BlockHeader *next;
  unsigned int list;
};

constexpr unsigned int kLiveLists = 16;

struct alignas(64) LiveList {
  BlockHeader head;
  std::mutex mutex;
  size_t count = 0;
  constexpr LiveList() : head{&head, &head, 0} {}
};

LiveList liveLists[kLiveLists];

// Any list is correct for any thread; the number of the thread within its
// team keeps the tree workers apart and, unlike a thread_local of this
// library, costs no lookup.
unsigned int listOfThisThread() { return static_cast<unsigned int>(omp_get_thread_num()) % kLiveLists; }
}  // namespace

void nrerror(const char *message) {
  printR("\nTARNIX");
  printR("\nTARNIX:  *** ERROR *** ");
  printR("\nTARNIX:  Numerical Recipes Run-Time Error:");
  printR("\nTARNIX:  %s", message);
  printR("\nTARNIX:  Please Contact Technical Support.");
  exit2R();
}

void *gblock(size_t bytes) {
  void *raw = bytes > SIZE_MAX - sizeof(BlockHeader) ? nullptr
                                                      : std::malloc(sizeof(BlockHeader) + (bytes ? bytes : 1));
  if (raw == nullptr) nrerror("\n  Allocation Failure in gblock().");
  BlockHeader *h = static_cast<BlockHeader *>(raw);
  const unsigned int list = listOfThisThread();
  LiveList &live = liveLists[list];
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    h->next = live.head.next;
    h->prev = &live.head;
    h->list = list;
    live.head.next->prev = h;
    live.head.next = h;
    ++live.count;
  }
  return h + 1;
}

void free_gblock(void *block) {
  if (block == nullptr) return;
  BlockHeader *h = static_cast<BlockHeader *>(block) - 1;
  LiveList &live = liveLists[h->list];
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --live.count;
  }
  std::free(h);
}

size_t outstandingBlockCount() {
  size_t count = 0;
  for (LiveList &live : liveLists) {
    std::lock_guard<std::mutex> lock(live.mutex);
    count += live.count;
  }
  return count;
}

size_t releaseOutstandingBlocks() {
  size_t released = 0;
  for (LiveList &live : liveLists) {
    std::lock_guard<std::mutex> lock(live.mutex);
    released += live.count;
    BlockHeader *h = live.head.next;
    while (h != &live.head) {
      BlockHeader *next = h->next;
      std::free(h);
      h = next;
    }
    live.head.next = live.head.prev = &live.head;
    live.count = 0;
  }
  return released;
}

void *gvector(unsigned long long low, unsigned long long high, size_t size) {
  if (high < low) nrerror("\n  Illegal indices in gvector().");
  // A range so wide that its byte count wraps would otherwise come back as
  // a small block that the caller overruns.
  unsigned long long count = high - low + 3;
  if (count < 3 || (size != 0 && count > SIZE_MAX / size)) nrerror("\n  Allocation Failure in gblock().");
  return gblock((size_t)(count * size));
}

void free_gvector(void *block, unsigned long long low, unsigned long long high) {
  if (high < low) nrerror("\n  Illegal indices in free_gvector().");
  free_gblock(block);
}

// The handle is placed so that element `low` is the third of the block.
template <class T>
static T *typedVector(unsigned long long low, unsigned long long high) {
  return static_cast<T *>(gvector(low, high, sizeof(T))) + 2 - low;
}
template <class T>
static void freeTypedVector(T *v, unsigned long long low, unsigned long long high) {
  free_gvector(v + low - 2, low, high);
}

char *cvector(unsigned long long l, unsigned long long h) { return typedVector<char>(l, h); }
void free_cvector(char *v, unsigned long long l, unsigned long long h) { freeTypedVector(v, l, h); }
int *ivector(unsigned long long l, unsigned long long h) { return typedVector<int>(l, h); }
void free_ivector(int *v, unsigned long long l, unsigned long long h) { freeTypedVector(v, l, h); }
unsigned int *uivector(unsigned long long l, unsigned long long h) { return typedVector<unsigned int>(l, h); }
void free_uivector(unsigned int *v, unsigned long long l, unsigned long long h) { freeTypedVector(v, l, h); }
unsigned int *ulvector(unsigned long long l, unsigned long long h) { return typedVector<unsigned int>(l, h); }
void free_ulvector(unsigned int *v, unsigned long long l, unsigned long long h) { freeTypedVector(v, l, h); }
double *dvector(unsigned long long l, unsigned long long h) { return typedVector<double>(l, h); }
void free_dvector(double *v, unsigned long long l, unsigned long long h) { freeTypedVector(v, l, h); }
omp_lock_t *ompvector(unsigned long long l, unsigned long long h) { return typedVector<omp_lock_t>(l, h); }
void free_ompvector(omp_lock_t *v, unsigned long long l, unsigned long long h) { freeTypedVector(v, l, h); }

static bool validKind(unsigned int kind) { return kind <= 30 && kind != 11; }

void *new_vvector(unsigned long long low, unsigned long long high, unsigned int kind) {
  if (!validKind(kind)) nrerror("\n  Illegal case in new_vvector().");
  return typedVector<void *>(low, high);
}

void free_new_vvector(void *v, unsigned long long low, unsigned long long high, unsigned int kind) {
  if (!validKind(kind)) nrerror("\n  Illegal case in free_new_vvector().");
  freeTypedVector(static_cast<void **>(v), low, high);
}

template <class T>
static T **typedMatrix(unsigned long long nrl, unsigned long long nrh, unsigned long long ncl,
                       unsigned long long nch, unsigned int kind) {
  T **m = static_cast<T **>(new_vvector(nrl, nrh, kind));
  for (unsigned long long i = nrl; i <= nrh; i++) m[i] = typedVector<T>(ncl, nch);
  return m;
}
template <class T>
static void freeTypedMatrix(T **m, unsigned long long nrl, unsigned long long nrh, unsigned long long ncl,
                            unsigned long long nch, unsigned int kind) {
  for (unsigned long long i = nrl; i <= nrh; i++) freeTypedVector(m[i], ncl, nch);
  free_new_vvector(m, nrl, nrh, kind);
}

char **cmatrix(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { return typedMatrix<char>(a, b, c, d, 3); }
void free_cmatrix(char **m, unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { freeTypedMatrix(m, a, b, c, d, 3); }
int **imatrix(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { return typedMatrix<int>(a, b, c, d, 2); }
void free_imatrix(int **m, unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { freeTypedMatrix(m, a, b, c, d, 2); }
unsigned int **uimatrix(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { return typedMatrix<unsigned int>(a, b, c, d, 1); }
void free_uimatrix(unsigned int **m, unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { freeTypedMatrix(m, a, b, c, d, 1); }
double **dmatrix(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { return typedMatrix<double>(a, b, c, d, 0); }
void free_dmatrix(double **m, unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) { freeTypedMatrix(m, a, b, c, d, 0); }
