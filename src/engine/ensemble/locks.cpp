// Locks of the ensembles and of block-wise performance.  Other subsystems'
// locks (partial dependence, weights, importance) are not made here.
#include "engine/ensemble/ensemble.h"

#include "engine/data/data_state.h"
#include "engine/numeric/nrutil.h"
#include "host/options.h"
#include "host/run_state.h"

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

bool fullEnsembleKept() { return (BV_RF_opt & OPT_ENS_ALL) != 0; }
bool oobEnsembleKept(char mode) { return mode != RF_PRED && (BV_RF_opt & OPT_ENS_OOB) != 0; }

bool locksMade = false;

}  // namespace

void stackLocksOpenMP(char mode) {
  omp_init_lock(&BV_RF_lockEnsbUpdtCount);
  omp_init_lock(&BV_RF_lockPerf);
  locksMade = true;
  const unsigned int n = ensembleCaseCount(mode);
  const bool regression = BV_RF_rTargetNonFactorCount > 0 && !isSurvivalData();
  // Every family guards its sums and denominators with the DEN locks;
  // regression responses also need the quantile-stream locks.
  if (n > 0 && fullEnsembleKept()) {
    BV_RF_lockDENfens = stackLockVector(n);
    if (regression) BV_RF_lockQNTfens = stackLockVector(n);
  }
  if (n > 0 && oobEnsembleKept(mode)) {
    BV_RF_lockDENoens = stackLockVector(n);
    if (regression) BV_RF_lockQNToens = stackLockVector(n);
  }
}

void unstackLocksOpenMP(char mode) {
  const unsigned int n = ensembleCaseCount(mode);
  unstackLockVector(BV_RF_lockQNToens, n);
  unstackLockVector(BV_RF_lockDENoens, n);
  unstackLockVector(BV_RF_lockQNTfens, n);
  unstackLockVector(BV_RF_lockDENfens, n);
  if (locksMade) {
    omp_destroy_lock(&BV_RF_lockPerf);
    omp_destroy_lock(&BV_RF_lockEnsbUpdtCount);
    locksMade = false;
  }
}
