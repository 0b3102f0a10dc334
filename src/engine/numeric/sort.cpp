#include "engine/numeric/sort.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/thread_scratch.h"

#include <array>
#include <utility>
#include <vector>

namespace {

// Heapsort of a[1..n].  Indices are held 64 bits wide so that doubling a
// child index near the top of the unsigned range cannot wrap.
template <class T>
void heapSort(T *a, unsigned int n) {
  if (n < 2) return;
  unsigned long long l = (n >> 1) + 1;
  unsigned long long ir = n;
  for (;;) {
    T v;
    if (l > 1) {
      v = a[--l];
    } else {
      v = a[ir];
      a[ir] = a[1];
      if (--ir == 1) {
        a[1] = v;
        break;
      }
    }
    unsigned long long i = l;
    unsigned long long j = l + l;
    while (j <= ir) {
      if (j < ir && a[j] < a[j + 1]) j++;
      if (v < a[j]) {
        a[i] = a[j];
        i = j;
        j <<= 1;
      } else {
        break;
      }
    }
    a[i] = v;
  }
}

constexpr unsigned int kInsertionLimit = 7;
constexpr unsigned int kStackSize = 50;

// Quicksort of e[1..n] by key(e[.]), finishing short runs by straight
// insertion.  Callers downstream rely on the exact order in which equal keys
// come out, so the median-of-three swaps, the partition and the rule for
// which part is stacked must stay as they are.
template <class T, class Key>
void quickSortSteps(T *e, unsigned int n, Key key, const char *stackMessage) {
  std::array<unsigned int, kStackSize + 1> stack;
  unsigned int top = 0;
  unsigned int l = 1;
  unsigned int ir = n;
  for (;;) {
    if (ir - l < kInsertionLimit) {
      for (unsigned int j = l + 1; j <= ir; j++) {
        T item = e[j];
        double a = key(item);
        unsigned int i = j - 1;
        for (; i >= l; i--) {
          if (key(e[i]) <= a) break;
          e[i + 1] = e[i];
        }
        e[i + 1] = item;
      }
      if (top == 0) break;
      ir = stack[top--];
      l = stack[top--];
    } else {
      unsigned int k = (unsigned int)(((unsigned long long)l + ir) >> 1);
      std::swap(e[k], e[l + 1]);
      if (key(e[l]) > key(e[ir])) std::swap(e[l], e[ir]);
      if (key(e[l + 1]) > key(e[ir])) std::swap(e[l + 1], e[ir]);
      if (key(e[l]) > key(e[l + 1])) std::swap(e[l], e[l + 1]);
      unsigned int i = l + 1;
      unsigned int j = ir;
      T pivot = e[l + 1];
      double a = key(pivot);
      for (;;) {
        do i++; while (key(e[i]) < a);
        do j--; while (key(e[j]) > a);
        if (j < i) break;
        std::swap(e[i], e[j]);
      }
      e[l + 1] = e[j];
      e[j] = pivot;
      top += 2;
      if (top > kStackSize) nrerror(stackMessage);
      if (ir - i + 1 >= j - l) {
        stack[top] = ir;
        stack[top - 1] = i;
        ir = j - 1;
      } else {
        stack[top] = j - 1;
        stack[top - 1] = l;
        l = i;
      }
    }
  }
}

}  // namespace

void hpsort(double *ra, unsigned int n) { heapSort(ra, n); }

void hpsortui(unsigned int *ra, unsigned int n) { heapSort(ra, n); }

void qksort(double *a, unsigned int n) {
  // With n = 0 the unsigned range arithmetic would wrap and partition
  // memory that is not there.
  if (n == 0) nrerror("\n n of zero (0) length in qksort().");
  quickSortSteps(a, n, [](double x) { return x; }, "NSTACK too small in sort().");
}

namespace {

// A key travels with its index, so that the sort reads contiguous memory
// instead of looking every key up; the steps, and hence the order of equal
// keys, are those of sorting the indices alone.
struct KeyedIndex {
  double key;
  unsigned int index;
};

// The split search sorts once per covariate and node; the storage is kept
// per thread for the run.
thread_local ThreadScratch<std::vector<KeyedIndex>> keyedScratchOfThread;

}  // namespace

void indexx(unsigned int n, double *arr, unsigned int *indx) {
  if (n == 0) nrerror("\n n of zero (0) length in indexx().");
  std::vector<KeyedIndex> &keyedScratch = *keyedScratchOfThread;
  if (keyedScratch.size() < n + 1) keyedScratch.resize(n + 1);
  KeyedIndex *e = keyedScratch.data();
  for (unsigned int j = 1; j <= n; j++) e[j] = KeyedIndex{arr[j], j};
  quickSortSteps(e, n, [](const KeyedIndex &k) { return k.key; }, "NSTACK too small in indexx().");
  for (unsigned int j = 1; j <= n; j++) indx[j] = e[j].index;
}

