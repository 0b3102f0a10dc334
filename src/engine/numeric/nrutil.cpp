#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"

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
//
// Growing a tree makes and frees the same few sizes of block for every
// node, so a freed block of up to 64 KiB is kept, by size class, for the
// next request of its class on its list instead of going back to the
// system allocator.  What is kept is handed back when the call ends.
namespace {
struct alignas(16) BlockHeader {
  BlockHeader *prev;
  BlockHeader *next;
  unsigned int list;
  unsigned int sizeClass;  // 0: not kept when freed
};

constexpr unsigned int kLiveLists = 16;
// Classes 1..64 step by 16 bytes up to 1 KiB; 65..70 double up to 64 KiB.
constexpr unsigned int kFineClasses = 64;
constexpr unsigned int kClasses = kFineClasses + 6;

unsigned int sizeClassOf(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes <= 16 * kFineClasses) return static_cast<unsigned int>((bytes + 15) / 16);
  unsigned int c = kFineClasses + 1;
  for (size_t capacity = 2048; capacity < bytes; capacity <<= 1) {
    if (++c > kClasses) return 0;
  }
  return c;
}

size_t classCapacity(unsigned int c) {
  return c <= kFineClasses ? static_cast<size_t>(c) * 16 : static_cast<size_t>(1024) << (c - kFineClasses);
}

struct alignas(64) LiveList {
  BlockHeader head;
  std::mutex mutex;
  size_t count = 0;
  BlockHeader *kept[kClasses + 1] = {};  // singly linked through next
  constexpr LiveList() : head{&head, &head, 0, 0} {}
};

LiveList liveLists[kLiveLists];

// Any list is correct for any thread; the number of the thread within its
// team keeps the tree workers apart and, unlike a thread_local of this
// library, costs no lookup.
unsigned int listOfThisThread() { return static_cast<unsigned int>(omp_get_thread_num()) % kLiveLists; }

void link(LiveList &live, BlockHeader *h) {
  h->next = live.head.next;
  h->prev = &live.head;
  live.head.next->prev = h;
  live.head.next = h;
  ++live.count;
}

// Returns the blocks kept for reuse to the system allocator.
void releaseKeptBlocks() {
  for (LiveList &live : liveLists) {
    std::lock_guard<std::mutex> lock(live.mutex);
    for (unsigned int c = 1; c <= kClasses; ++c) {
      BlockHeader *h = live.kept[c];
      while (h != nullptr) {
        BlockHeader *next = h->next;
        std::free(h);
        h = next;
      }
      live.kept[c] = nullptr;
    }
  }
}
}  // namespace

void nrerror(const char *message) {
  printR("\nTARNIX");
  FatalBlock()
      .line("Numerical Recipes Run-Time Error:")
      .verbatim("%s", message)
      .raiseInternal();
}

void *gblock(size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) nrerror("\n  Allocation Failure in gblock().");
  const unsigned int sizeClass = sizeClassOf(bytes);
  const unsigned int list = listOfThisThread();
  LiveList &live = liveLists[list];
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    BlockHeader *h = sizeClass != 0 ? live.kept[sizeClass] : nullptr;
    if (h != nullptr) {
      live.kept[sizeClass] = h->next;
      // Kept blocks have mostly left the cache by the time they are asked
      // for again (a tree's nodes are freed together, long after they were
      // made), and the lock's release waits for this read: fetch the next
      // one's header now, for the next request of the class.
      if (h->next != nullptr) __builtin_prefetch(h->next, 1, 3);
      h->list = list;
      link(live, h);
      return h + 1;
    }
  }
  const size_t capacity = sizeClass != 0 ? classCapacity(sizeClass) : (bytes ? bytes : 1);
  void *raw = std::malloc(sizeof(BlockHeader) + capacity);
  if (raw == nullptr) nrerror("\n  Allocation Failure in gblock().");
  BlockHeader *h = static_cast<BlockHeader *>(raw);
  h->list = list;
  h->sizeClass = sizeClass;
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    link(live, h);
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
    if (h->sizeClass != 0) {
      h->next = live.kept[h->sizeClass];
      live.kept[h->sizeClass] = h;
      return;
    }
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
  releaseKeptBlocks();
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
