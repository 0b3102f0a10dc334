// Engine-side companions of the survival ensemble elements: per-case
// denominators and numerator sums, all starting at zero.
#include "engine/ensemble/ensemble.h"

#include "engine/data/data_state.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

struct Shape {
  unsigned int n, E, K;
};

Shape ensembleShape(char mode) {
  return Shape{ensembleCaseCount(mode), BV_RF_eventTypeSize, BV_RF_sortedTimeInterestSize};
}

double *zeroVector(unsigned int n) {
  double *v = dvector(1, n);
  for (unsigned int i = 1; i <= n; ++i) v[i] = 0.0;
  return v;
}

double **zeroMatrix(unsigned int rows, unsigned int n) {
  double **m = dmatrix(1, rows, 1, n);
  for (unsigned int r = 1; r <= rows; ++r)
    for (unsigned int i = 1; i <= n; ++i) m[r][i] = 0.0;
  return m;
}

void freeVector(double *&v, unsigned int n) {
  if (v != nullptr) free_dvector(v, 1, n);
  v = nullptr;
}

void freeMatrix(double **&m, unsigned int rows, unsigned int n) {
  if (m != nullptr) free_dmatrix(m, 1, rows, 1, n);
  m = nullptr;
}

}  // namespace

unsigned int ensembleCaseCount(char mode) {
  return mode == RF_PRED ? BV_RF_fobservationSize : BV_RF_observationSize;
}

// The grid sums are only ever read by the final normalisation, which
// overwrites each sum with its average where it stands, so they are kept
// in the output elements themselves (zero-filled when made) instead of in
// a second copy of every cases x grid table.  Mortality is averaged at
// every performance block while trees are still being added, so its sums
// need storage of their own.
void stackEnsembleCompanions(char mode, bool oob, bool competing) {
  const Shape s = ensembleShape(mode);
  double *&den = oob ? BV_RF_oobEnsembleDen : BV_RF_fullEnsembleDen;
  double **&mrt = oob ? BV_RF_oobEnsembleMRTnum : BV_RF_fullEnsembleMRTnum;
  den = zeroVector(s.n);
  mrt = zeroMatrix(s.E, s.n);
  (oob ? BV_RF_oobEnsembleSRGnum : BV_RF_fullEnsembleSRGnum) = oob ? BV_RF_oobEnsembleSRGptr : BV_RF_fullEnsembleSRGptr;
  if (competing) {
    (oob ? BV_RF_oobEnsembleCIFnum : BV_RF_fullEnsembleCIFnum) = oob ? BV_RF_oobEnsembleCIFptr : BV_RF_fullEnsembleCIFptr;
  } else {
    (oob ? BV_RF_oobEnsembleSRVnum : BV_RF_fullEnsembleSRVnum) = oob ? BV_RF_oobEnsembleSRVptr : BV_RF_fullEnsembleSRVptr;
  }
}

// The grid sums belong to the output elements and go with them.
void unstackEnsembleCompanions(char mode, bool oob) {
  const Shape s = ensembleShape(mode);
  if (oob) {
    freeVector(BV_RF_oobEnsembleDen, s.n);
    freeMatrix(BV_RF_oobEnsembleMRTnum, s.E, s.n);
    BV_RF_oobEnsembleSRGnum = nullptr;
    BV_RF_oobEnsembleCIFnum = nullptr;
    BV_RF_oobEnsembleSRVnum = nullptr;
  } else {
    freeVector(BV_RF_fullEnsembleDen, s.n);
    freeMatrix(BV_RF_fullEnsembleMRTnum, s.E, s.n);
    BV_RF_fullEnsembleSRGnum = nullptr;
    BV_RF_fullEnsembleCIFnum = nullptr;
    BV_RF_fullEnsembleSRVnum = nullptr;
  }
}

void resetSerialBookkeeping() {
  if (BV_RF_serialTreeIndex != nullptr)
    for (unsigned int t = 1; t <= BV_RF_ntree; ++t) BV_RF_serialTreeIndex[t] = 0;
  BV_RF_serialTreeID = 0;
  BV_RF_serialBlockID = 0;
}
