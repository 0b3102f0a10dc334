// A stored tree replayed on incomplete data: the training cases are sent
// down it with the in-node imputation of its growth, drawn from the same
// stream in the same order, so they reach the terminals growth put them in
// and the terminals are made from the same values.  Test cases with
// missing covariates are imputed in each node from the node's in-bag
// training cases and sent on by the imputed values.
#include "engine/data/impute.h"

#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "engine/forest/forest_record.h"
#include "engine/grow/grow_tree.h"
#include "engine/grow/node.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

#include <vector>

namespace {
using List = std::vector<unsigned int>;  // 1-based, element 0 unused

class ImputingDrop {
 public:
  ImputingDrop(char mode, unsigned int tree)
      : mode_(mode),
        tree_(tree),
        training_(BV_RF_mRecordSize > 0),
        test_(mode == RF_PRED && BV_RF_fmRecordSize > 0 && BV_RF_fmPredictorFlag) {}

  void drop(Node *node, List &all, List &bag, List &test) {
    if (node->parent != nullptr) {
      // Daughters read their parent's signatures, as in growth.
      if (node->mpSign == nullptr) node->mpSign = node->parent->mpSign;
      if (node->fmpSign == nullptr) node->fmpSign = node->parent->fmpSign;
    }
    const unsigned int allSize = size(all), bagSize = size(bag), testSize = size(test);
    if (training_) {
      imputeNode(1, 0, true, tree_, node, bag.data(), bagSize, all.data(), allSize);
      refreshTreeTimeIndex(tree_, all.data(), allSize);
    }
    if (test_) imputeNode(2, 0, false, tree_, node, bag.data(), bagSize, test.data(), testSize);
    if (node->left == nullptr) {
      terminal(node, all, bag, test);
      return;
    }
    List allLeft, allRight, bagLeft, bagRight, testLeft, testRight;
    split(node, BV_RF_observation[tree_], all, allLeft, allRight, false);
    split(node, BV_RF_observation[tree_], bag, bagLeft, bagRight, false);
    split(node, BV_RF_fobservation != nullptr ? BV_RF_fobservation[tree_] : nullptr, test, testLeft, testRight, true);
    drop(node->left, allLeft, bagLeft, testLeft);
    drop(node->right, allRight, bagRight, testRight);
    unstackNodeLMPIndex(node);
    unstackNodeFLMPIndex(node);
  }

 private:
  static unsigned int size(const List &list) { return static_cast<unsigned int>(list.size()) - 1; }

  void split(Node *node, double **x, const List &from, List &left, List &right, bool testCases) {
    left.assign(1, 0);
    right.assign(1, 0);
    const unsigned long long line = BV_RF_forestReader->offset(tree_) + node->recordIndex - 1;
    for (unsigned int k = 1; k < from.size(); ++k) {
      const unsigned int i = from[k];
      const char side = testCases ? recordPolarity(tree_, line, x[node->splitInfo->randomVar[1]][i])
                                  : getDaughterPolarity(tree_, node->splitInfo, i, x);
      (side == 1 ? left : right).push_back(i);
    }
  }

  void terminal(Node *node, List &all, List &bag, List &test) {
    const unsigned int allSize = size(all), bagSize = size(bag);
    BV_RF_leafLinkedObjTail[tree_] = makeAndSpliceLeafLinkedObj(BV_RF_leafLinkedObjTail[tree_], node, bagSize, allSize);
    Terminal *term = node->partner;
    imputeNodeAndSummarize(1, mode_, tree_, node, bag.data(), bagSize, all.data(), allSize);
    if (mode_ == RF_PRED)
      for (unsigned int k = 1; k < test.size(); ++k) BV_RF_ftTermMembership[tree_][test[k]] = term;
    updateTerminalNodeOutcomes(mode_, tree_, term, bag.data(), bagSize, all.data(), allSize, &rmbrIterator_,
                               &ambrIterator_);
  }

  char mode_;
  unsigned int tree_;
  bool training_, test_;
  unsigned int rmbrIterator_ = 0, ambrIterator_ = 0;
};
}  // namespace

// New cases alone never call for it: on complete training data a missing
// test value follows the rule of the record walk, in rebuilt trees as in
// the walk, so that a forest predicts the same whether or not it kept its
// terminal values.
bool restoreImputes(char mode) { return mode != RF_GROW && BV_RF_mRecordSize > 0; }

void restoreNodeMembershipImputing(char mode, unsigned int tree, Node *root, const unsigned int *bag,
                                   unsigned int bagSize) {
  List all(BV_RF_observationSize + 1), drawn(bag, bag + bagSize + 1), test(1, 0);
  for (unsigned int i = 1; i <= BV_RF_observationSize; ++i) all[i] = i;
  if (mode == RF_PRED)
    for (unsigned int i = 1; i <= BV_RF_fobservationSize; ++i) test.push_back(i);
  ImputingDrop(mode, tree).drop(root, all, drawn, test);
}
