// The responses a multivariate split scores at a node: ytry of them, drawn
// from the tree's search stream uniformly or by the response weights.  A
// ytry of 0, or of at least the number of responses, scores every response
// (of positive weight, when weights are given: a zero weight means the
// response is never scored).
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/draw_index.h"
#include "engine/grow/split_search.h"
#include "engine/numeric/random.h"

namespace {
bool scoresAll() { return BV_RF_ytry == 0 || BV_RF_ytry >= BV_RF_ySize; }
}  // namespace

// Uniform draws need no distribution.
DistributionObj *stackRandomResponsesSimple(unsigned int, Node *) { return nullptr; }
void unstackRandomResponsesSimple(unsigned int, DistributionObj *) {}

char selectRandomResponsesSimpleVector(unsigned int tree, Node *, DistributionObj *, unsigned int *responseVector,
                                       unsigned int *responseCount) {
  const unsigned int y = BV_RF_ySize;
  if (scoresAll()) {
    for (unsigned int k = 1; k <= y; ++k) responseVector[k] = k;
    *responseCount = y;
  } else if (BV_RF_ytry == 1) {
    responseVector[1] = drawIndex(ran1B(tree), y);
    *responseCount = 1;
  } else {
    // Without replacement: the drawn slot takes the last remaining entry.
    std::vector<unsigned int> table(y + 1);
    for (unsigned int k = 1; k <= y; ++k) table[k] = k;
    unsigned int remaining = y;
    for (unsigned int j = 1; j <= BV_RF_ytry; ++j) {
      const unsigned int slot = drawIndex(ran1B(tree), remaining);
      responseVector[j] = table[slot];
      table[slot] = table[remaining--];
    }
    *responseCount = BV_RF_ytry;
  }
  return *responseCount > 0;
}

DistributionObj *stackRandomResponsesGeneric(unsigned int tree, Node *) {
  DistributionObj *obj = makeDistributionObjRaw();
  obj->weightType = BV_RF_yWeightType;
  obj->size = BV_RF_ySize;
  obj->weight = BV_RF_yWeight;
  obj->weightSorted = BV_RF_yWeightSorted;
  obj->densitySize = BV_RF_yWeightDensitySize;
  initializeCDFNew(tree, obj);
  return obj;
}

void unstackRandomResponsesGeneric(unsigned int tree, DistributionObj *distribution) {
  discardCDFNew(tree, distribution);
  freeDistributionObjRaw(distribution);
}

char selectRandomResponsesGenericVector(unsigned int tree, Node *, DistributionObj *distribution,
                                        unsigned int *responseVector, unsigned int *responseCount) {
  unsigned int count = 0;
  if (scoresAll()) {
    for (unsigned int k = 1; k <= BV_RF_ySize; ++k)
      if (BV_RF_yWeight == nullptr || BV_RF_yWeight[k] > 0) responseVector[++count] = k;
  } else {
    while (count < BV_RF_ytry) {
      const unsigned int drawn = sampleFromCDFNew(ran1B, tree, distribution);
      if (drawn == 0) break;
      updateCDFNew(tree, distribution);
      responseVector[++count] = drawn;
    }
  }
  *responseCount = count;
  return count > 0;
}
