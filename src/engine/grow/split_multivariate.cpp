// The multivariate split rules: the node's scored responses (a
// subset chosen once per node, split_multivariate_responses.cpp) are scored
// together, factor and real alike (split_multivariate_tables.h).  The rule
// judges the responses itself, so a node whose first response is constant
// is still split on the others.
#include "engine/data/data_state.h"
#include "engine/grow/split_multivariate_tables.h"
#include "engine/grow/split_skeleton.h"
#include "engine/numeric/thread_scratch.h"

namespace {

using split_multivariate::ScoredTables;
using split_multivariate::ScoredVariable;

class MultivariateTables : public ScoredTables {
 public:
  static constexpr char kSkipResponseCheck = 1;

  bool prepareNode(unsigned int tree, Node *node) {
    chosen_.assign(BV_RF_ySize + 1, 0);
    unsigned int count = 0;
    DistributionObj *distribution = stackRandomResponses(tree, node);
    selectRandomResponses(tree, node, distribution, chosen_.data(), &count);
    unstackRandomResponses(tree, distribution);
    setWeighting(split_multivariate::weightingOfRule(BV_RF_splitRule));
    std::vector<ScoredVariable> &vars = variables();
    vars.clear();
    double *const *response = BV_RF_response[tree];
    for (unsigned int j = 1; j <= count; ++j) {
      const unsigned int k = chosen_[j];
      ScoredVariable v;
      v.values = response[k];
      v.missingRow = k;
      const unsigned int f = BV_RF_rFactorMap != nullptr ? BV_RF_rFactorMap[k] : 0;
      if (f > 0) {
        v.classes = BV_RF_classLevelSize[f];
        v.classOf = BV_RF_classLevelIndex[f];
      }
      vars.push_back(v);
    }
    // The tables of the node serve its first covariate.
    ScoredTables::build(tree, node);
    builtList_ = node->splitMembrIndex;
    return anyActive();
  }

  void build(unsigned int tree, const Node *node) {
    if (builtList_ != nullptr && builtList_ == node->splitMembrIndex) {
      builtList_ = nullptr;
      resetLeft();
      return;
    }
    builtList_ = nullptr;
    ScoredTables::build(tree, node);
  }

 private:
  std::vector<unsigned int> chosen_;
  const unsigned int *builtList_ = nullptr;
};

thread_local ThreadScratch<MultivariateTables> multivariateScratch;

}  // namespace

char multivariateSplitNew3(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *multivariateScratch);
}

// Members lacking a response are left out of that response's tables.
char multivariateSplitNew(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *multivariateScratch);
}
