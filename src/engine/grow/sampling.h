// Weighted sampling distributions over entries 1..size, with removal of
// what was drawn (sampling without replacement).
#ifndef BRISVANE_GROW_SAMPLING_H
#define BRISVANE_GROW_SAMPLING_H

// A draw entry of the random streams, called with the tree number.
typedef float (*RandomDraw)(unsigned int tree);

struct DistributionObj {
  // Inputs, filled by the caller before initializeCDFNew.
  char weightType;           // 1 uniform, 2 integer, 3 real; other: every draw returns 0
  unsigned int *indexList;   // optional eligible entries (type 1 without flags)
  char *flags;               // optional [1..size]: 1 eligible, 0 excluded
  unsigned int size;         // length of flags, or of indexList
  double *weight;            // [1..size]
  unsigned int *weightSorted;  // entries in ascending weight order (types 2, 3)
  unsigned int densitySize;    // sum of the integer weights (type 2)

  // Type 1.
  unsigned int *uniformTable;
  unsigned int uniformCount;
  // Type 3.
  double *cdf;
  unsigned int *cdfIndex;
  unsigned int cdfCount;
  // Type 2.
  unsigned int *density;
  unsigned int densityTop;
  unsigned int densityAlloc;
  unsigned int **densityLocation;  // [entry][1..copies], ascending slots
  unsigned int *densityCopies;     // [entry] copies still in the table

  unsigned int lastSlot;
};

DistributionObj *makeDistributionObjRaw();
void freeDistributionObjRaw(DistributionObj *obj);

// Lists the eligible entries of a uniform draw into obj->uniformTable, which
// the caller provides with room for obj->size entries (1-based).
void listUniformEntries(DistributionObj *obj);
void initializeCDFNew(unsigned int tree, DistributionObj *obj);
unsigned int sampleFromCDFNew(RandomDraw draw, unsigned int tree, DistributionObj *obj);
void updateCDFNew(unsigned int tree, DistributionObj *obj);
void discardCDFNew(unsigned int tree, DistributionObj *obj);

// vector[ceil(n * u)] with u from ran1B(tree); the position is written to
// slot.  Returns 0 and leaves slot alone when n is 0.
unsigned int sampleUniformlyFromVector(unsigned int tree, unsigned int *vector, unsigned int n, unsigned int *slot);

#endif
