/*
 * Builds, for each leaf of a grown tree, the list of predictors split on along its path from the
 * root, and answers whether that path tests any flagged predictor. The constructor stores the
 * lists one after another in vars_, with leaf l's list at vars_[start_[l] .. start_[l+1]), so
 * tests reads one contiguous run. terminalLeaf maps a terminal to its leaf number, the index tests
 * expects.
 */
#include "engine/estimate/terminal.h"
#include "engine/grow/node.h"
#include "engine/importance/importance_run.h"

#include <vector>

unsigned int terminalLeaf(const Terminal *term) { return term->nodeID; }

// start_ has leafCount + 2 entries so that start_[leafCount + 1] closes the last leaf's run; entry
// 0 is not used.
LeafPaths::LeafPaths(Node *root, unsigned int leafCount) : start_(leafCount + 2, 0) {
  // Depth first, left before right; path[k] is the predictor of the
  // ancestor at depth k of the node being visited.
  std::vector<unsigned int> path;
  std::vector<std::vector<unsigned int>> byLeaf(leafCount + 1);
  struct Frame {
    Node *node;
    size_t depth;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    // Cutting path to the popped frame's depth drops the predictors of a finished sibling subtree
    // before this node's own split is added.
    path.resize(f.depth);
    Node *node = f.node;
    if (node->left == nullptr) {
      // A leaf numbered outside 1..leafCount is not recorded, so its run stays empty.
      if (node->nodeID >= 1 && node->nodeID <= leafCount) byLeaf[node->nodeID] = path;
      continue;
    }
    path.push_back(static_cast<unsigned int>(node->splitInfo->randomVar[1]));
    stack.push_back({node->right, f.depth + 1});
    // Pushed after the right daughter so that it is popped first.
    stack.push_back({node->left, f.depth + 1});
  }
  for (unsigned int l = 1; l <= leafCount; ++l) {
    start_[l] = static_cast<unsigned int>(vars_.size());
    vars_.insert(vars_.end(), byLeaf[l].begin(), byLeaf[l].end());
  }
  start_[leafCount + 1] = static_cast<unsigned int>(vars_.size());
}

bool LeafPaths::tests(unsigned int leaf, const std::vector<char> &flagged) const {
  // A terminal outside the table is walked.
  if (leaf < 1 || leaf + 1 >= start_.size()) return true;
  for (unsigned int k = start_[leaf]; k < start_[leaf + 1]; ++k)
    if (flagged[vars_[k]]) return true;
  return false;
}
