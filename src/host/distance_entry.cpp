// The registered routine of the Euclidean distances between rows of a
// caller-supplied matrix (stats/distance.h), with its checks and output.
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "host/entry_args.h"
#include "host/fatal.h"
#include "engine/core/memory_budget.h"
#include "host/output_list.h"
#include "engine/core/run_state.h"
#include "host/routines.h"
#include "stats/distance.h"

#include <cmath>

// Every argument is read and checked before the output vector is made.
extern "C" SEXP bv_tarnixDistance(SEXP sexp_metricType, SEXP sexp_n, SEXP sexp_p, SEXP sexp_x, SEXP sexp_sizeA,
                                  SEXP sexp_indexA, SEXP sexp_indexB, SEXP sexp_numThreads, SEXP sexp_traceFlag) {
  return tarnixEntry([&]() -> SEXP {
    setUserTraceFlag((unsigned int)integerArgument(sexp_traceFlag, "Trace flag"));
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    BV_RF_numThreads = integerArgument(sexp_numThreads, "Thread count");
    int metric = integerArgument(sexp_metricType, "Distance metric");
    if (metric != 1) fatalParameter("Distance metric is invalid:  %10d \n", metric);
    int n = integerArgument(sexp_n, "Row count");
    // At least two rows are required, so all-pairs mode always yields at least one distance.
    if (n <= 1) fatalParameter("Matrix must have more than one (1) row:  %10d \n", n);
    int p = integerArgument(sexp_p, "Column count");
    if (p < 0) fatalParameter("Column count must not be negative:  %10d \n", p);
    // The product is formed in 64 bits so that an n*p beyond the int range still compares
    // correctly with the vector's length.
    const double *x = realVectorArgument(sexp_x, (unsigned long long)n * (unsigned long long)p, "Data matrix");
    int sizeA = integerArgument(sexp_sizeA, "Pair count");
    if (sizeA < 0) fatalParameter("Pair count must not be negative:  %10d \n", sizeA);
    const int *pairA = nullptr, *pairB = nullptr;
    if (sizeA > 0) {
      pairA = integerVectorArgument(sexp_indexA, (unsigned long long)sizeA, "First pair index vector");
      pairB = integerVectorArgument(sexp_indexB, (unsigned long long)sizeA, "Second pair index vector");
      // Pair indices are 1-based row numbers. Each one is checked against 1..n before any distance
      // is computed.
      for (int k = 0; k < sizeA; k++) {
        if (pairA[k] < 1 || pairA[k] > n || pairB[k] < 1 || pairB[k] > n)
          fatalParameter("Pair row index out of range 1 .. %d at pair %d:  (%d, %d) \n", n, k + 1,
                          pairA[k], pairB[k]);
      }
    }
    BV_RF_numThreads = resolveThreadCount(BV_RF_numThreads);

    unsigned long long nn = (unsigned long long)n;
    // Without a pair list, every unordered pair of distinct rows is computed. For example, n = 5
    // gives 5*4/2 = 10 distances.
    unsigned long long m = sizeA > 0 ? (unsigned long long)sizeA : nn * (nn - 1) / 2;
    // The result and the row-major copy of the data are held together.
    const double need = 8.0 * ((double)m + (double)nn * (double)p);
    const double budget = memoryBudgetBytes();
    // A budget of zero or less turns the check off. The suggested row count solves 8*n*n/2 <=
    // budget and ignores the data copy: a 16e9-byte budget gives floor(sqrt(4e9)) = 63245 rows.
    if (budget > 0 && need > budget)
      fatalParameter("The distances of %s need %.1f GB of memory (%llu distances), more than the %.1f GB "
                     "available:  ask for a list of pairs, or for fewer rows (about %.0f fit).",
                     sizeA > 0 ? "the pairs" : "all pairs of rows", need / 1e9, m, budget / 1e9,
                     std::floor(std::sqrt(2.0 * budget / 8.0)));
    initProtect(1);
    stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, 1);
    double *out = static_cast<double *>(
        stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, m, 0.0, "distance", nullptr, 0));

    // In all-pairs mode pairA and pairB stay null, and m is the number of results written to out.
    pairwiseDistances(x, nn, (unsigned int)p, pairA, pairB, m, BV_RF_numThreads, out);
    unstackAuxiliaryInfoAndList(0, BV_RF_snpAuxiliaryInfoList, 1);
    BV_RF_snpAuxiliaryInfoList = nullptr;
    // The guard drops the list's preservation as the call ends.
    return BV_RF_sexpVector[0];
  });
}
