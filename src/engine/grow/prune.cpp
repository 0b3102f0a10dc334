/*
 * Prunes a tree to a target number of pseudo-terminal nodes by collapsing internal nodes level by
 * level, from the deepest up. pruneTree lists each level's internal nodes, and pruneBranch
 * collapses them until the count reaches the target. Each collapse moves the pseudo-terminal flag
 * and the cases' node membership from the two daughters to their parent.
 */
#include <Rinternals.h>

#include <vector>

#include "engine/grow/grow_state.h"
#include "engine/grow/grow_tree.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/sort.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"

// Depth of the deepest node under node, or 0 for an empty tree; a node with a left daughter is
// taken to have a right one too.
unsigned int getMaximumDepth(Node *node) {
  if (node == nullptr) return 0;
  unsigned int depth = node->depth;
  if (node->left != nullptr) {
    unsigned int l = getMaximumDepth(node->left);
    unsigned int r = getMaximumDepth(node->right);
    if (l > depth) depth = l;
    if (r > depth) depth = r;
  }
  return depth;
}

void getNodesAtDepth(Node *node, unsigned int depth, Node **list, unsigned int *count) {
  if (node == nullptr) return;
  if (node->depth == depth) {
    // Only nodes with daughters are listed, written from position 1 so that the count doubles as
    // the last index.
    if (node->left != nullptr) list[++(*count)] = node;
    return;
  }
  if (node->depth < depth && node->left != nullptr) {
    getNodesAtDepth(node->left, depth, list, count);
    getNodesAtDepth(node->right, depth, list, count);
  }
}

void getPTNodeList(Node *node, Node **list, unsigned int *count) {
  if (node == nullptr) return;
  if (node->pseudoTerminal) {
    list[++(*count)] = node;
    return;
  }
  getPTNodeList(node->left, list, count);
  getPTNodeList(node->right, list, count);
}

char pruneBranch(unsigned int caseCount, unsigned int tree, Node **list, unsigned int listSize, unsigned int target,
                 unsigned int *current) {
  if (listSize == 0) return *current > target;
  double *key = dvector(1, listSize);
  unsigned int *order = uivector(1, listSize);
  for (unsigned int i = 1; i <= listSize; ++i) key[i] = list[i]->variance;
  indexx(listSize, key, order);
  Node **membership = BV_RF_pNodeMembership != nullptr ? BV_RF_pNodeMembership[tree] : nullptr;
  // Collapses nodes in the reverse of indexx's order of variance. Each collapse turns two
  // pseudo-terminal daughters into one, so current drops by one, and the loop stops as soon as it
  // reaches target.
  for (unsigned int k = listSize; k >= 1 && *current > target; --k) {
    Node *node = list[order[k]];
    node->pseudoTerminal = 1;
    node->left->pseudoTerminal = 0;
    node->right->pseudoTerminal = 0;
    if (membership != nullptr)
      for (unsigned int i = 1; i <= caseCount; ++i)
        if (membership[i] == node->left || membership[i] == node->right) membership[i] = node;
    --(*current);
  }
  free_uivector(order, 1, listSize);
  free_dvector(key, 1, listSize);
  return *current > target;
}

unsigned int pruneTree(unsigned int caseCount, unsigned int tree, unsigned int target) {
  if (target == 0) {
    fatalInternal("Illegal target PTN count in pruneTree():  %10d", target);
  }
  unsigned int leaves = BV_RF_tLeafCount[tree];
  if (leaves == 0) {
    fatalInternal("Illegal call to pruneTree() on a rejected tree:  %10d", tree);
  }
  Node *root = BV_RF_root[tree];
  unsigned int maxDepth = getMaximumDepth(root);
  if (target >= leaves || maxDepth == 1) return leaves;
  unsigned int current = leaves;
  Node **list = static_cast<Node **>(new_vvector(1, leaves, 4));
  // Counts d down from maxDepth - 1 to 0. A true return from pruneBranch means every listed node
  // was collapsed, so the next shallower level's daughters are already pseudo-terminal. Example:
  // with 5 leaves and target 3, current goes 5, 4, 3 and the loop ends.
  for (unsigned int d = maxDepth; d-- > 0;) {
    unsigned int count = 0;
    getNodesAtDepth(root, d, list, &count);
    if (!pruneBranch(caseCount, tree, list, count, target, &current)) break;
  }
  free_new_vvector(list, 1, leaves, 4);
  return target;
}
