// Turning ensemble sums into averages over the contributing trees: the
// run's family does it; the survival ensembles are averaged here.
#include "engine/ensemble/ensemble.h"

#include <R_ext/Arith.h>

#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/family.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

struct EnsembleSet {
  double *den;
  double ***srgNum, ***srgPtr;
  double **srvNum, **srvPtr;
  double ***cifNum, ***cifPtr;
  double **mrtNum, **mrtPtr;
};

EnsembleSet oobSet() {
  return EnsembleSet{BV_RF_oobEnsembleDen,    BV_RF_oobEnsembleSRGnum, BV_RF_oobEnsembleSRGptr,
                     BV_RF_oobEnsembleSRVnum, BV_RF_oobEnsembleSRVptr, BV_RF_oobEnsembleCIFnum,
                     BV_RF_oobEnsembleCIFptr, BV_RF_oobEnsembleMRTnum, BV_RF_oobEnsembleMRTptr};
}

EnsembleSet fullSet() {
  return EnsembleSet{BV_RF_fullEnsembleDen,    BV_RF_fullEnsembleSRGnum, BV_RF_fullEnsembleSRGptr,
                     BV_RF_fullEnsembleSRVnum, BV_RF_fullEnsembleSRVptr, BV_RF_fullEnsembleCIFnum,
                     BV_RF_fullEnsembleCIFptr, BV_RF_fullEnsembleMRTnum, BV_RF_fullEnsembleMRTptr};
}

// Running sums along the grid of the steps in rows [1..K][from..to],
// replaced by their averages.  Survival steps after the first are never
// positive, so its running sum only falls; where a leaf reaches zero,
// rounding may carry it just below, hence atLeastZero.
void accumulateSteps(double **steps, double **out, const double *den, unsigned int from, unsigned int to,
                     unsigned int K, bool atLeastZero, std::vector<double> &sum) {
  sum.assign(to - from + 1, 0.0);
  for (unsigned int k = 1; k <= K; ++k)
    for (unsigned int i = from; i <= to; ++i) {
      double &s = sum[i - from];
      s += steps[k][i];
      const double v = atLeastZero && !(s > 0.0) ? 0.0 : s;
      out[k][i] = den[i] != 0.0 ? v / den[i] : NA_REAL;
    }
}

// Cases from..to of the grid estimates.  The first hazard row and the
// survival sums, and with competing risks every cause's hazard and
// incidence sums, hold the steps of the estimates along the grid; further
// hazard rows without competing risks hold plain sums.
void averageCases(const EnsembleSet &set, unsigned int from, unsigned int to, unsigned int E, unsigned int K,
                  bool competing) {
  std::vector<double> sum;
  if (competing) {
    for (unsigned int e = 1; e <= E; ++e) {
      accumulateSteps(set.srgNum[e], set.srgPtr[e], set.den, from, to, K, false, sum);
      accumulateSteps(set.cifNum[e], set.cifPtr[e], set.den, from, to, K, false, sum);
    }
    return;
  }
  for (unsigned int e = 2; e <= E; ++e)
    for (unsigned int k = 1; k <= K; ++k)
      for (unsigned int i = from; i <= to; ++i)
        set.srgPtr[e][k][i] = set.den[i] != 0.0 ? set.srgNum[e][k][i] / set.den[i] : NA_REAL;
  accumulateSteps(set.srgNum[1], set.srgPtr[1], set.den, from, to, K, false, sum);
  accumulateSteps(set.srvNum, set.srvPtr, set.den, from, to, K, true, sum);
}

// A case without contributing trees has no estimate: NA in every element
// that this call would have set.
void normalizeSurvivalSet(const EnsembleSet &set, unsigned int n, bool final, bool competing) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  for (unsigned int i = 1; i <= n; ++i) {
    const double den = set.den[i];
    const bool scored = den != 0.0;
    for (unsigned int e = 1; e <= E; ++e) set.mrtPtr[e][i] = scored ? set.mrtNum[e][i] / den : NA_REAL;
  }
  // A set made for its error alone has no grid estimates.
  if (!final || set.srgNum == nullptr) return;
  // Cases are averaged independently of each other, so blocks of cases go
  // to the threads; within a block the grid is walked row by row, as the
  // memory is laid out.
  const int threads = BV_RF_numThreads > 0 ? BV_RF_numThreads : 1;
  const double work = static_cast<double>(n) * K * E;
  const unsigned int blocks = work < 1e6 || n < 64 ? 1 : 8 * static_cast<unsigned int>(threads);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (blocks > 1)
  for (unsigned int b = 0; b < blocks; ++b) {
    const unsigned int from = 1 + static_cast<unsigned int>(static_cast<unsigned long long>(n) * b / blocks);
    const unsigned int to = static_cast<unsigned int>(static_cast<unsigned long long>(n) * (b + 1) / blocks);
    averageCases(set, from, to, E, K, competing);
  }
}

}  // namespace

void normalizeEnsembleEstimates(char mode, char final) { runFamily().normalize(mode, final != 0); }

void normalizeSurvivalEnsembles(char mode, bool final, bool competing) {
  const unsigned int n = ensembleCaseCount(mode);
  if (mode != RF_PRED && runEnsembleOob() && BV_RF_oobEnsembleDen != nullptr)
    normalizeSurvivalSet(oobSet(), n, final, competing);
  if (runEnsembleAll() && BV_RF_fullEnsembleDen != nullptr)
    normalizeSurvivalSet(fullSet(), n, final, competing);
}
