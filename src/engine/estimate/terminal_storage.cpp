// Allocation and release of the survival arrays of a terminal record.  A
// size field is fixed by the first allocation that needs it; a later
// request for a different size is an internal inconsistency.
#include "engine/estimate/terminal.h"

#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"

namespace {

// A size of 0 means unset and is filled by the first request; later requests must match. For
// example, eTimeSize set to 4 by stackLocalRatio lets stackLocalSurvival(..., 4) pass but stops
// the run on 5. No routine in this file resets these sizes, so they outlive the arrays they sized.
void setSize(unsigned int &field, unsigned int requested, const char *name) {
  if (field == 0) {
    field = requested;
  } else if (field != requested) {
    fatalInternal("%s has been previously defined:  %10d vs %10d", name, field, requested);
  }
}

// A zero size yields no array rather than an empty one, so readers and releases must check for
// null.
double *stackVector(unsigned int size) { return size > 0 ? dvector(1, size) : nullptr; }

// Takes the field by reference so the record's pointer is nulled, which makes a second call skip
// the free.
void unstackVector(double *&v, unsigned int size) {
  if (v != nullptr && size > 0) free_dvector(v, 1, size);
  v = nullptr;
}

// Both dimensions must be nonzero for a matrix to be made.
double **stackRows(unsigned int rows, unsigned int cols) {
  return rows > 0 && cols > 0 ? dmatrix(1, rows, 1, cols) : nullptr;
}

void unstackRows(double **&m, unsigned int rows, unsigned int cols) {
  if (m != nullptr && rows > 0 && cols > 0) free_dmatrix(m, 1, rows, 1, cols);
  m = nullptr;
}

}  // namespace

// With no master times nothing is allocated. Otherwise the at-risk vector is made and zeroed even
// with no event types, while the event matrix needs both sizes.
void stackAtRiskAndEventCount(Terminal *tTerm, unsigned int eTypeSize, unsigned int mTimeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  setSize(tTerm->mTimeSize, mTimeSize, "mTimeSize");
  if (tTerm->mTimeSize == 0) return;
  tTerm->atRiskCount = uivector(1, tTerm->mTimeSize);
  for (unsigned int k = 1; k <= tTerm->mTimeSize; ++k) tTerm->atRiskCount[k] = 0;
  if (tTerm->eTypeSize == 0) return;
  tTerm->eventCount = uimatrix(1, tTerm->eTypeSize, 1, tTerm->mTimeSize);
  for (unsigned int e = 1; e <= tTerm->eTypeSize; ++e)
    for (unsigned int k = 1; k <= tTerm->mTimeSize; ++k) tTerm->eventCount[e][k] = 0;
}

void unstackAtRiskAndEventCount(Terminal *tTerm) {
  // Releases use the record's own sizes, which cannot have changed since allocation because
  // setSize refuses a different value.
  if (tTerm->atRiskCount != nullptr && tTerm->mTimeSize > 0) free_uivector(tTerm->atRiskCount, 1, tTerm->mTimeSize);
  tTerm->atRiskCount = nullptr;
  if (tTerm->eventCount != nullptr && tTerm->eTypeSize > 0 && tTerm->mTimeSize > 0)
    free_uimatrix(tTerm->eventCount, 1, tTerm->eTypeSize, 1, tTerm->mTimeSize);
  tTerm->eventCount = nullptr;
}

void stackEventTimeIndex(Terminal *tTerm, unsigned int eTimeSize) {
  setSize(tTerm->eTimeSize, eTimeSize, "eTimeSize");
  // The entries are left uninitialised; getLocalRatio reads every one of them.
  if (tTerm->eTimeSize > 0) tTerm->eventTimeIndex = uivector(1, tTerm->eTimeSize);
}

void unstackEventTimeIndex(Terminal *tTerm) {
  if (tTerm->eventTimeIndex != nullptr && tTerm->eTimeSize > 0)
    free_uivector(tTerm->eventTimeIndex, 1, tTerm->eTimeSize);
  tTerm->eventTimeIndex = nullptr;
}

void stackLocalRatio(Terminal *tTerm, unsigned int eTypeSize, unsigned int eTimeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  setSize(tTerm->eTimeSize, eTimeSize, "eTimeSize");
  // Entries are left uninitialised; getLocalRatio writes every one.
  tTerm->localRatio = stackRows(tTerm->eTypeSize, tTerm->eTimeSize);
}

void unstackLocalRatio(Terminal *tTerm) { unstackRows(tTerm->localRatio, tTerm->eTypeSize, tTerm->eTimeSize); }

void stackLocalSurvival(Terminal *tTerm, unsigned int eTimeSize) {
  setSize(tTerm->eTimeSize, eTimeSize, "eTimeSize");
  tTerm->localSurvival = stackVector(tTerm->eTimeSize);
}

void unstackLocalSurvival(Terminal *tTerm) { unstackVector(tTerm->localSurvival, tTerm->eTimeSize); }

void stackLocalNelsonAalen(Terminal *tTerm, unsigned int eTimeSize) {
  setSize(tTerm->eTimeSize, eTimeSize, "eTimeSize");
  tTerm->localNelsonAalen = stackVector(tTerm->eTimeSize);
}

void unstackLocalNelsonAalen(Terminal *tTerm) { unstackVector(tTerm->localNelsonAalen, tTerm->eTimeSize); }

void stackLocalCSH(Terminal *tTerm, unsigned int eTypeSize, unsigned int eTimeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  setSize(tTerm->eTimeSize, eTimeSize, "eTimeSize");
  tTerm->localCSH = stackRows(tTerm->eTypeSize, tTerm->eTimeSize);
}

void unstackLocalCSH(Terminal *tTerm) { unstackRows(tTerm->localCSH, tTerm->eTypeSize, tTerm->eTimeSize); }

void stackLocalCIF(Terminal *tTerm, unsigned int eTypeSize, unsigned int eTimeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  setSize(tTerm->eTimeSize, eTimeSize, "eTimeSize");
  tTerm->localCIF = stackRows(tTerm->eTypeSize, tTerm->eTimeSize);
}

void unstackLocalCIF(Terminal *tTerm) { unstackRows(tTerm->localCIF, tTerm->eTypeSize, tTerm->eTimeSize); }

void stackSurvival(Terminal *tTerm, unsigned int sTimeSize) {
  setSize(tTerm->sTimeSize, sTimeSize, "sTimeSize");
  tTerm->survival = stackVector(tTerm->sTimeSize);
}

void unstackSurvival(Terminal *tTerm) { unstackVector(tTerm->survival, tTerm->sTimeSize); }

void stackNelsonAalen(Terminal *tTerm, unsigned int sTimeSize) {
  setSize(tTerm->sTimeSize, sTimeSize, "sTimeSize");
  tTerm->nelsonAalen = stackVector(tTerm->sTimeSize);
}

void unstackNelsonAalen(Terminal *tTerm) { unstackVector(tTerm->nelsonAalen, tTerm->sTimeSize); }

void stackCSH(Terminal *tTerm, unsigned int eTypeSize, unsigned int sTimeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  setSize(tTerm->sTimeSize, sTimeSize, "sTimeSize");
  // Making CSH fixes both eTypeSize and sTimeSize, so CIF, survival and mortality must agree with
  // it.
  tTerm->CSH = stackRows(tTerm->eTypeSize, tTerm->sTimeSize);
}

void unstackCSH(Terminal *tTerm) { unstackRows(tTerm->CSH, tTerm->eTypeSize, tTerm->sTimeSize); }

void stackCIF(Terminal *tTerm, unsigned int eTypeSize, unsigned int sTimeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  setSize(tTerm->sTimeSize, sTimeSize, "sTimeSize");
  tTerm->CIF = stackRows(tTerm->eTypeSize, tTerm->sTimeSize);
}

void unstackCIF(Terminal *tTerm) { unstackRows(tTerm->CIF, tTerm->eTypeSize, tTerm->sTimeSize); }

void stackMortality(Terminal *tTerm, unsigned int eTypeSize) {
  setSize(tTerm->eTypeSize, eTypeSize, "eTypeSize");
  tTerm->mortality = stackVector(tTerm->eTypeSize);
}

void unstackMortality(Terminal *tTerm) { unstackVector(tTerm->mortality, tTerm->eTypeSize); }

// Releases the local arrays while leaving every size set, so the same node can be stacked again
// with equal sizes. Local CSH and CIF are released here only with two or more event types.
void freeTerminalNodeLocalSurvivalStructures(Terminal *tTerm) {
  unstackLocalRatio(tTerm);
  unstackLocalSurvival(tTerm);
  unstackLocalNelsonAalen(tTerm);
  if (tTerm->eTypeSize >= 2) {
    unstackLocalCSH(tTerm);
    unstackLocalCIF(tTerm);
  }
  unstackEventTimeIndex(tTerm);
}

void freeTerminalNodeSurvivalStructuresIntermediate(Terminal *tTerm) {
  // The grid-step arrays are released with the sizes they were made with, and only then are those
  // sizes reset to 0.
  if (tTerm->gridStep != nullptr) free_uivector(tTerm->gridStep, 1, tTerm->gridStepSize);
  if (tTerm->gridStepValue != nullptr)
    free_dvector(tTerm->gridStepValue, 1, static_cast<unsigned long long>(tTerm->gridStepSeries) * tTerm->gridStepSize);
  tTerm->gridStep = nullptr;
  tTerm->gridStepValue = nullptr;
  tTerm->gridStepSize = tTerm->gridStepSeries = 0;
  // The grid arrays keep sTimeSize and eTypeSize after release.
  unstackSurvival(tTerm);
  unstackNelsonAalen(tTerm);
  unstackCSH(tTerm);
  unstackCIF(tTerm);
}

// Mortality is released apart from the other grid estimates, in its own group.
void freeTerminalNodeSurvivalStructuresFinal(Terminal *tTerm) { unstackMortality(tTerm); }
