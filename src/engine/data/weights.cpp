// Weight tables for weighted random selection of covariates, responses and
// subjects: uniform weights need no table; otherwise the ascending order of
// the weights, and for integer weights the size of the expanded density.
#include <cmath>

#include "engine/data/data_prep.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/sort.h"

namespace {
// The integer table holds one slot per unit of weight and is rebuilt for
// every node that samples from it; past this many slots the cumulative
// table, whose size is the number of weights, draws the same distribution
// at a fraction of the memory.
constexpr double kDensitySlotLimit = 1 << 22;
}  // namespace

void stackWeights(double *weight, unsigned int size, char *type, unsigned int **sortedIndex,
                  unsigned int *densitySize) {
  *type = 1;
  *sortedIndex = nullptr;
  *densitySize = 0;
  if (weight == nullptr || size == 0) return;
  bool uniform = true;
  bool integerValued = true;
  for (unsigned int i = 1; i <= size; i++) {
    if (weight[i] != weight[1]) uniform = false;
    // std::round rounds halves away from zero.
    if (std::round(weight[i]) - weight[i] != 0.0) integerValued = false;
  }
  if (uniform) return;
  double sum = 0;
  if (integerValued)
    for (unsigned int i = 1; i <= size; i++) sum += weight[i];
  if (sum > kDensitySlotLimit) integerValued = false;
  *type = integerValued ? 2 : 3;
  *sortedIndex = uivector(1, size);
  indexx(size, weight, *sortedIndex);
  if (integerValued) *densitySize = (unsigned int)sum;
}

void unstackWeights(char type, unsigned int size, unsigned int *sortedIndex) {
  if ((type == 2 || type == 3) && sortedIndex != nullptr) free_uivector(sortedIndex, 1, size);
}
