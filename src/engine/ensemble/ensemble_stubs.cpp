/*
 * Gives every ensemble and performance entry point an empty body. Nothing is made or released,
 * counts and flags come back as zero, and the atomic update adds x to *p with a plain addition and
 * returns the new value.
 */
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/performance.h"

unsigned int ensembleCaseCount(char) { return 0; }
void stackEnsembleCompanions(char, bool) {}
void unstackEnsembleCompanions(char, bool) {}
void stackSerialTreeIndex() {}
void unstackSerialTreeIndex() {}
void resetSerialBookkeeping() {}
void stackLocksOpenMP(char) {}
void unstackLocksOpenMP(char) {}
void processEnsembleInSitu(char, char, unsigned int) {}
void updateEnsemble(char, unsigned int) {}
void updateEnsembleSurvival(char, unsigned int) {}
void normalizeEnsembleEstimates(char, char) {}
char getPerfFlag(char, unsigned int) { return 0; }
char stackAndImputePerfResponse(char, char, unsigned int, unsigned int, unsigned int, unsigned int *, double ***) {
  return 0;
}
void unstackPerfResponse(char, char, double **) {}
double tarnix_omp_atomic_update(double *p, double x) { return *p += x; }
