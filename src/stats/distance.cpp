// Euclidean distances between rows of a caller-supplied matrix, for all
// unordered pairs or for a list of pairs.
#include "host/console.h"
#include "host/fatal_block.h"
#include "host/entry_args.h"
#include "host/fatal.h"
#include "host/memory_budget.h"
#include "host/output_list.h"
#include "host/run_state.h"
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

extern "C" SEXP bv_tarnixDistance(SEXP sexp_metricType, SEXP sexp_n, SEXP sexp_p, SEXP sexp_x, SEXP sexp_sizeA,
                                  SEXP sexp_indexA, SEXP sexp_indexB, SEXP sexp_numThreads, SEXP sexp_traceFlag) {
  return tarnixEntry([&]() -> SEXP {
    setUserTraceFlag((unsigned int)integerArgument(sexp_traceFlag, "Trace flag"));
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    BV_RF_numThreads = integerArgument(sexp_numThreads, "Thread count");
    int metric = integerArgument(sexp_metricType, "Distance metric");
    if (metric != 1) fatalParameter("Distance metric is invalid:  %10d \n", metric);
    int n = integerArgument(sexp_n, "Row count");
    if (n <= 1) fatalParameter("Matrix must have more than one (1) row:  %10d \n", n);
    int p = integerArgument(sexp_p, "Column count");
    if (p < 0) fatalParameter("Column count must not be negative:  %10d \n", p);
    const double *x = realVectorArgument(sexp_x, (unsigned long long)n * (unsigned long long)p, "Data matrix");
    int sizeA = integerArgument(sexp_sizeA, "Pair count");
    if (sizeA < 0) fatalParameter("Pair count must not be negative:  %10d \n", sizeA);
    const int *pairA = nullptr, *pairB = nullptr;
    if (sizeA > 0) {
      pairA = integerVectorArgument(sexp_indexA, (unsigned long long)sizeA, "First pair index vector");
      pairB = integerVectorArgument(sexp_indexB, (unsigned long long)sizeA, "Second pair index vector");
      for (int k = 0; k < sizeA; k++) {
        if (pairA[k] < 1 || pairA[k] > n || pairB[k] < 1 || pairB[k] > n)
          fatalParameter("Pair row index out of range 1 .. %d at pair %d:  (%d, %d) \n", n, k + 1,
                          pairA[k], pairB[k]);
      }
    }
    BV_RF_numThreads = resolveThreadCount(BV_RF_numThreads);

    unsigned long long nn = (unsigned long long)n;
    unsigned long long m = sizeA > 0 ? (unsigned long long)sizeA : nn * (nn - 1) / 2;
    // The result and the row-major copy of the data are held together.
    const double need = 8.0 * ((double)m + (double)nn * (double)p);
    const double budget = memoryBudgetBytes();
    if (budget > 0 && need > budget)
      fatalParameter("The distances of %s need %.1f GB of memory (%llu distances), more than the %.1f GB "
                     "available:  ask for a list of pairs, or for fewer rows (about %.0f fit).",
                     sizeA > 0 ? "the pairs" : "all pairs of rows", need / 1e9, m, budget / 1e9,
                     std::floor(std::sqrt(2.0 * budget / 8.0)));
    initProtect(1);
    stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, 1);
    double *out = static_cast<double *>(
        stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, m, 0.0, "distance", nullptr, 0));

    std::vector<double> rows((size_t)nn * (size_t)p);
    for (unsigned long long i = 0; i < nn; i++)
      for (int v = 0; v < p; v++) rows[i * p + v] = x[(size_t)v * nn + i];
    const double *rowData = rows.data();
    unsigned int pp = (unsigned int)p;

    if (sizeA > 0) {
      forEachRound(m, pp, BV_RF_numThreads, [&](unsigned long long first, unsigned long long last) {
        for (unsigned long long k = first; k < last; k++) out[k] = rowDistance(rowData, pp, pairA[k], pairB[k]);
      });
    } else {
      forEachRound(m, pp, BV_RF_numThreads, [&](unsigned long long first, unsigned long long last) {
        unsigned long long r = rowOfPair(first);
        unsigned long long c = first - (r - 1) * (r - 2) / 2 + 1;
        for (unsigned long long k = first; k < last; k++) {
          out[k] = rowDistance(rowData, pp, r, c);
          if (++c == r) {
            r++;
            c = 1;
          }
        }
      });
    }
    unstackAuxiliaryInfoAndList(0, BV_RF_snpAuxiliaryInfoList, 1);
    BV_RF_snpAuxiliaryInfoList = nullptr;
    // The guard drops the list's preservation as the call ends.
    return BV_RF_sexpVector[0];
  });
}
