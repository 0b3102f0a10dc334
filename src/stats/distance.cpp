// Euclidean distances between rows of a caller-supplied matrix, for all
// unordered pairs or for a list of pairs.
#include "stats/distance.h"
#include "stats/interrupt_point.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <omp.h>

double euclidean(unsigned int /*unused*/, unsigned int p, unsigned int a, unsigned int b, double **columns) {
  double sum = 0.0;
  for (unsigned int v = 1; v <= p; v++) {
    double d = columns[v][a] - columns[v][b];
    sum += d * d;
  }
  return std::sqrt(sum);
}

namespace {
// Rows copied one after another so that each distance reads two contiguous
// runs; the sum runs over the columns in their order, as with the column
// view.
inline double rowDistance(const double *rows, unsigned int p, unsigned long long a, unsigned long long b) {
  const double *x = rows + (a - 1) * p;
  const double *y = rows + (b - 1) * p;
  double sum = 0.0;
  for (unsigned int v = 0; v < p; v++) {
    double d = x[v] - y[v];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Row r of the strict lower triangle holding the 0-based pair k, with pairs
// listed (2,1), (3,1), (3,2), (4,1), ...
unsigned long long rowOfPair(unsigned long long k) {
  unsigned long long r = (unsigned long long)((1.0 + std::sqrt(1.0 + 8.0 * (double)k)) / 2.0) + 1;
  while (r > 2 && (r - 1) * (r - 2) / 2 > k) r--;
  while (r * (r - 1) / 2 <= k) r++;
  return r;
}

template <class Body>
void forEachBlock(unsigned long long m, int threads, Body body) {
#pragma omp parallel num_threads(threads > 0 ? threads : omp_get_max_threads())
  {
    unsigned long long nth = (unsigned long long)omp_get_num_threads();
    unsigned long long tid = (unsigned long long)omp_get_thread_num();
    unsigned long long size = m / nth, extra = m % nth;
    unsigned long long first = tid * size + (tid < extra ? tid : extra);
    unsigned long long last = first + size + (tid < extra ? 1 : 0);
    if (first < last) body(first, last);
  }
}

// Pairs 0 .. m - 1 in rounds of about 2^26 differences each (a few tens of
// milliseconds), with R asked between rounds whether the user interrupted.
template <class Body>
void forEachRound(unsigned long long m, unsigned int p, int threads, Body body) {
  const unsigned long long round = std::max(1ULL << 14, (1ULL << 26) / std::max(1u, p));
  for (unsigned long long start = 0; start < m; start += round) {
    statisticsInterruptPoint();
    const unsigned long long size = std::min(round, m - start);
    forEachBlock(size, threads, [&](unsigned long long first, unsigned long long last) {
      body(start + first, start + last);
    });
  }
}
}  // namespace

void pairwiseDistances(const double *x, unsigned long long nn, unsigned int p, const int *pairA, const int *pairB,
                       unsigned long long m, int threads, double *out) {
  std::vector<double> rows((size_t)nn * (size_t)p);
  for (unsigned long long i = 0; i < nn; i++)
    for (unsigned int v = 0; v < p; v++) rows[i * p + v] = x[(size_t)v * nn + i];
  const double *rowData = rows.data();

  if (pairA != nullptr) {
    forEachRound(m, p, threads, [&](unsigned long long first, unsigned long long last) {
      for (unsigned long long k = first; k < last; k++) out[k] = rowDistance(rowData, p, pairA[k], pairB[k]);
    });
  } else {
    forEachRound(m, p, threads, [&](unsigned long long first, unsigned long long last) {
      unsigned long long r = rowOfPair(first);
      unsigned long long c = first - (r - 1) * (r - 2) / 2 + 1;
      for (unsigned long long k = first; k < last; k++) {
        out[k] = rowDistance(rowData, p, r, c);
        if (++c == r) {
          r++;
          c = 1;
        }
      }
    });
  }
}
