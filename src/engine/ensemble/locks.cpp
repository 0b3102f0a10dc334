// Locks of the ensembles.  The survival sums take none (each case's sums are
// written by one thread at a time, see updateEnsembleRound); regression
// responses keep per-case locks for their quantile streams.  Other
// subsystems' locks (partial dependence, weights, importance) are not made
// here.
#include "engine/ensemble/ensemble.h"

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/family.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

omp_lock_t *stackLockVector(unsigned int n) {
  omp_lock_t *v = ompvector(1, n);
  for (unsigned int i = 1; i <= n; ++i) omp_init_lock(&v[i]);
  return v;
}

void unstackLockVector(omp_lock_t *&v, unsigned int n) {
  if (v == nullptr) return;
  for (unsigned int i = 1; i <= n; ++i) omp_destroy_lock(&v[i]);
  free_ompvector(v, 1, n);
  v = nullptr;
}

bool fullEnsembleKept() { return runEnsembleAll(); }
bool oobEnsembleKept(char mode) { return mode != RF_PRED && runEnsembleOob(); }

}  // namespace

void stackLocksOpenMP(char mode) {
  const unsigned int n = ensembleCaseCount(mode);
  const bool regression = runFamily().estimateRows().meanRows > 0;
  if (n == 0 || !regression) return;
  if (fullEnsembleKept()) BV_RF_lockQNTfens = stackLockVector(n);
  if (oobEnsembleKept(mode)) BV_RF_lockQNToens = stackLockVector(n);
}

void unstackLocksOpenMP(char mode) {
  const unsigned int n = ensembleCaseCount(mode);
  unstackLockVector(BV_RF_lockQNToens, n);
  unstackLockVector(BV_RF_lockQNTfens, n);
}
