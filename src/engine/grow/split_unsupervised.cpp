// The unsupervised split rules: with no response, a split of
// covariate x is scored by ytry other covariates drawn afresh for each x
// (uniformly, from the tree's search stream), as the multivariate rules
// score responses (split_multivariate_tables.h).  Factor covariates ("B",
// "C") are scored by their levels as classes, all others as real values.
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/sampling.h"
#include "engine/grow/split_multivariate_tables.h"
#include "engine/grow/split_skeleton.h"
#include "engine/numeric/thread_scratch.h"

namespace {

using split_multivariate::ScoredTables;
using split_multivariate::ScoredVariable;

class UnsupervisedTables : public ScoredTables {
 public:
  static constexpr char kSkipResponseCheck = 1;

  bool prepareNode(unsigned int, Node *) {
    setWeighting(split_multivariate::weightingOfRule(BV_RF_splitRule));
    return true;
  }

  // ytry draws without replacement from every covariate but x: x's slot of
  // the table 1..p holds p, and a drawn slot takes the last remaining entry.
  bool beginCovariate(unsigned int tree, Node *, unsigned int x) {
    const unsigned int p = BV_RF_xSize;
    table_.resize(p + 1);
    for (unsigned int k = 1; k <= p; ++k) table_[k] = k;
    table_[x] = p;
    std::vector<ScoredVariable> &vars = variables();
    vars.clear();
    double *const *observation = BV_RF_observation[tree];
    const unsigned int draws = BV_RF_ytry < p ? BV_RF_ytry : p - 1;
    for (unsigned int j = 1; j <= draws; ++j) {
      unsigned int slot = 0;
      const unsigned int k = sampleUniformlyFromVector(tree, table_.data(), p - j, &slot);
      if (k == 0) break;
      table_[slot] = table_[p - j];
      ScoredVariable v;
      v.values = observation[k];
      v.missingRow = BV_RF_ySize + k;
      const unsigned int f = BV_RF_xFactorMap != nullptr ? BV_RF_xFactorMap[k] : 0;
      if (f > 0) v.classes = BV_RF_xFactorSize[f];
      vars.push_back(v);
    }
    return true;
  }

 private:
  std::vector<unsigned int> table_;
};

thread_local ThreadScratch<UnsupervisedTables> unsupervisedScratch;

}  // namespace

char unsupervisedSplitNew(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *unsupervisedScratch);
}

// Members lacking a scored covariate are left out of its tables.
char unsupervisedSplitMiss(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *unsupervisedScratch);
}
