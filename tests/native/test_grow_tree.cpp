// Recursive growth: node numbering, leaf list, stopping rules, the daughter
// rule, split paths and pruning.
#include <R_ext/Arith.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "engine/grow/split_ranks.h"
#include "grow_fixture.h"
#include "harness.h"
#include "request_fixture.h"

namespace {

// Frees both subtrees before the node itself, so the node's left and right pointers are still
// readable when the recursion descends; a null daughter ends that branch.
void freeNodes(Node *node) {
  if (node == nullptr) return;
  freeNodes(node->left);
  freeNodes(node->right);
  freeNodeGeneric(node);
}

// Tears down what growing a tree leaves behind: the tree's leaf list, every node from its root
// down, and its per-tree factor storage. Each test calls this once per grown tree before the
// fixture goes away.
void releaseTree(unsigned int tree) {
  freeLeafLinkedObjList(BV_RF_leafLinkedObjHead[tree]);
  freeNodes(BV_RF_root[tree]);
  unstackFactorInSitu(tree);
}

// Collects leaves in left-to-right order by visiting the left subtree before the right. A node
// with no left daughter counts as a leaf, because a fork always sets both daughters. The structure
// test relies on this order to match the leaf list entry by entry.
void terminals(Node *node, std::vector<Node *> &out) {
  if (node->left == nullptr) {
    out.push_back(node);
    return;
  }
  terminals(node->left, out);
  terminals(node->right, out);
}

// Walks a case from the given node to a leaf. Polarity 1 goes left and any other value goes right,
// using tree 1's observation table, so it is only meaningful for trees grown in slot 1.
Node *dropCase(Node *node, unsigned int c) {
  while (node->left != nullptr)
    node = getDaughterPolarity(1, node->splitInfo, c, BV_RF_observation[1]) == 1 ? node->left : node->right;
  return node;
}

// The root has depth 0, so a tree that never split reports 0, which is what the depth-0 stopping
// case expects.
unsigned int maxTerminalDepth(unsigned int tree) {
  std::vector<Node *> leaves;
  terminals(BV_RF_root[tree], leaves);
  unsigned int depth = 0;
  for (Node *l : leaves) depth = std::max(depth, l->depth);
  return depth;
}

// n cases whose hazard rises with covariate 1 and differs by level of the
// factor covariate 3; covariate 2 is noise.
struct RandomSurvival {
  // Columns are zero-based by case. `time` holds grid positions from 1 to distinctTimes, not raw
  // survival times.
  std::vector<double> x1, x2, x3, status;
  std::vector<unsigned int> time;
  // Raw times are exponential draws, -log(U)/rate. For example, x1 = 80 with level 2 gives rate
  // exp(2 + 1), about 20.1, so those cases tend to fail earliest. Status is drawn independently of
  // time, with about 75% events.
  RandomSurvival(unsigned int n, unsigned int distinctTimes, unsigned int seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> raw;
    for (unsigned int i = 0; i < n; ++i) {
      x1.push_back(std::floor(unit(gen) * 100));
      x2.push_back(unit(gen));
      x3.push_back(1 + gen() % 5);
      double rate = std::exp(x1.back() / 40 + (x3.back() == 2 ? 1 : 0));
      raw.push_back(-std::log(unit(gen)) / rate);
      status.push_back(unit(gen) < 0.75 ? 1 : 0);
    }
    // Ranks cut into distinctTimes grid positions.
    std::vector<unsigned int> order(n);
    // Sorting case indices by raw time gives each case its rank, which is then cut into
    // equal-width grid bands.
    for (unsigned int i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](unsigned int a, unsigned int b) { return raw[a] < raw[b]; });
    time.assign(n, 0);
    // The grid position is 1 + floor(r·distinctTimes/n), with the product taken in 64 bits. For n
    // = 300 and 80 times, rank 0 maps to 1 and rank 299 maps to 1 + floor(23920/300) = 80.
    for (unsigned int r = 0; r < n; ++r) time[order[r]] = 1 + static_cast<unsigned int>((r * static_cast<unsigned long long>(distinctTimes)) / n);
    // The earliest case is forced to be an event, so the data always holds at least one event and
    // is never the all-censored node that the pre-split check refuses.
    status[order[0]] = 1;
  }
};

}  // namespace

NATIVE_TEST(grow_forks_number_right_daughters_by_leaf_count) {
  std::vector<double> x(16);
  for (unsigned int i = 0; i < 16; ++i) x[i] = i + 1;
  // All cases share time 1 and all are events. The forks here are placed by hand, so the response
  // only has to let the fixture build.
  GrowFixture f({x}, "R", std::vector<unsigned int>(16, 1), std::vector<double>(16, 1));
  Node *root = f.makeRoot(1);
  root->bagMembrIndex = uivector(1, 16);
  root->bagMembrAlloc = root->bagMembrSize = 16;
  for (unsigned int i = 1; i <= 16; ++i) root->bagMembrIndex[i] = i;
  // The leaf count starts at 1 for the root. Each fork raises it and passes the new value to the
  // right daughter as its ID.
  BV_RF_tLeafCount[1] = 1;
  // Three forks down the left edge: x <= 8, x <= 4, x <= 2.
  Node *node = root;
  for (double point : {8.0, 4.0, 2.0}) {
    SplitInfo *info = makeSplitInfo(0);
    info->randomVar[1] = 1;
    double *value = dvector(1, 1);
    value[1] = point;
    info->randomPts[1] = value;
    // Each pass forks the current node at the given point. Since x is case + 1 minus one, that is
    // x = case, the left daughter gets exactly the first `point` cases, with case `point` last.
    CHECK(forkAndUpdateGeneric(1, node, node->bagMembrIndex, node->bagMembrSize, node->nodeMembrIndex,
                               node->nodeMembrSize, info, &BV_RF_tLeafCount[1]));
    CHECK_EQ(node->left->nodeMembrSize, static_cast<unsigned int>(point));
    CHECK_EQ(node->left->nodeMembrIndex[node->left->nodeMembrSize], static_cast<unsigned int>(point));
    CHECK_EQ(node->left->depth, node->depth + 1);
    // After a fork the parent no longer counts as splittable, and its per-covariate permissible
    // flags are released.
    CHECK_EQ(static_cast<int>(node->splitFlag), 0);
    CHECK(node->permissibleFlag == nullptr);
    node = node->left;
  }
  std::vector<Node *> leaves;
  terminals(root, leaves);
  std::vector<unsigned int> ids;
  for (Node *l : leaves) ids.push_back(l->nodeID);
  // The left daughter keeps its parent's ID, and each right daughter takes the leaf count after
  // its fork: 2, then 3, then 4. Read left to right, the leaves are the deepest left node (1),
  // then the right daughters from the deepest up (4, 3, 2).
  CHECK(ids == std::vector<unsigned int>({1, 4, 3, 2}));
  CHECK_EQ(BV_RF_tLeafCount[1], 4u);
  // A node can only be forked once.
  CHECK(!forkNode(root, nullptr));
  CHECK_FATAL(forkAndUpdateGeneric(1, root, nullptr, 0, nullptr, 0, nullptr, &BV_RF_tLeafCount[1]),
              "forkNode() failed.");
  freeNodes(root);
}

// A daughter's lists are its parent's members that go its way, in the
// parent's order (the order a daughter's sums are taken in), bootstrap
// copies included; a missing value goes right.
NATIVE_TEST(grow_daughters_keep_their_parents_order) {
  GrowFixture f({{3, 1, 4, 1, 5, NA_REAL, 2, 6}}, "R", std::vector<unsigned int>(8, 1), std::vector<double>(8, 1));
  Node *root = f.makeRoot(1);
  // Both lists are out of case order. The bag list repeats cases 7 and 2 as bootstrap copies, and
  // case 6 holds the missing value.
  const std::vector<unsigned int> nodeOrder = {4, 8, 1, 6, 3, 7, 2, 5}, bagOrder = {2, 7, 7, 1, 6, 2, 8, 3, 5};
  for (unsigned int i = 1; i <= 8; ++i) root->nodeMembrIndex[i] = nodeOrder[i - 1];
  root->bagMembrIndex = uivector(1, 9);
  root->bagMembrAlloc = root->bagMembrSize = 9;
  for (unsigned int i = 1; i <= 9; ++i) root->bagMembrIndex[i] = bagOrder[i - 1];
  BV_RF_tLeafCount[1] = 1;
  SplitInfo *info = makeSplitInfo(0);
  info->randomVar[1] = 1;
  double *value = dvector(1, 1);
  value[1] = 3;
  // Split at 3. The cases with x <= 3 are 1, 2, 4 and 7. Case 6 is NA and must go right. Each
  // daughter list must keep its parent's order and its repeats.
  info->randomPts[1] = value;
  CHECK(forkAndUpdateGeneric(1, root, root->bagMembrIndex, root->bagMembrSize, root->nodeMembrIndex,
                             root->nodeMembrSize, info, &BV_RF_tLeafCount[1]));
  // Converts a 1-based array of the given size into a vector for comparison.
  auto list = [](const unsigned int *v, unsigned int size) { return std::vector<unsigned int>(v + 1, v + size + 1); };
  CHECK(list(root->left->nodeMembrIndex, root->left->nodeMembrSize) == std::vector<unsigned int>({4, 1, 7, 2}));
  CHECK(list(root->right->nodeMembrIndex, root->right->nodeMembrSize) == std::vector<unsigned int>({8, 6, 3, 5}));
  CHECK(list(root->left->bagMembrIndex, root->left->bagMembrSize) == std::vector<unsigned int>({2, 7, 7, 1, 2}));
  CHECK(list(root->right->bagMembrIndex, root->right->bagMembrSize) == std::vector<unsigned int>({6, 8, 3, 5}));
  freeNodes(root);
}

// A split found through the ranks, where the tree reads the shared column,
// is forked by comparing ranks: every case must go the way its value does
// against the point, a missing value right, -0 with 0.  The point's rank
// and the next one are the column's neighbouring values around it, or the
// lowest and highest values, as if only those were in the bag: then every
// other case is sent by its value.
NATIVE_TEST(grow_fork_by_ranks_sends_cases_where_their_values_go) {
  // The column mixes a missing value, a repeated 1, and both -0.0 and 0.0. The latter two form one
  // distinct value, which leaves the ten values listed in `distinct`.
  const std::vector<double> x = {3, 1, 4, 1, 5, NA_REAL, 2, 6, -0.0, 0.0, 2.5, 4.75, -2};
  const unsigned int n = static_cast<unsigned int>(x.size());
  GrowFixture f({x}, "R", std::vector<unsigned int>(n, 1), std::vector<double>(n, 1));
  double **savedIn = BV_RF_observationIn;
  BV_RF_observationIn = f.xRows.data();
  stackCovariateRanks();
  // The rank table for covariate 1 must exist after stacking, or forks would not take the rank
  // path.
  CHECK(static_cast<bool>(covariateRanks(1)));
  const std::vector<double> distinct = {-2, 0, 1, 2, 2.5, 3, 4, 4.75, 5, 6};
  const std::vector<unsigned int> nodeOrder = {4, 8, 1, 6, 13, 3, 10, 7, 12, 2, 9, 5, 11};
  const std::vector<unsigned int> bagOrder = {2, 7, 7, 1, 6, 2, 8, 13, 3, 5, 9};
  // The points fall below the lowest value, exactly on values (including both signed zeros), and
  // between values.
  for (double point : {-1.0, -0.0, 0.0, 0.5, 1.0, 2.25, 2.75, 3.0, 4.5, 5.0})
  for (bool neighbours : {true, false}) {
    // Counts the distinct values at or below the point. For 2.25 the values -2, 0, 1 and 2 give 4,
    // so the zero-based point rank is 3 (value 2) and the next rank is 4 (value 2.5). For -0.0,
    // upper_bound treats it as equal to 0 and counts 2.
    const unsigned int atOrBelow = static_cast<unsigned int>(
        std::upper_bound(distinct.begin(), distinct.end(), point) - distinct.begin());
    Node *root = f.makeRoot(1);
    for (unsigned int i = 1; i <= n; ++i) root->nodeMembrIndex[i] = nodeOrder[i - 1];
    root->bagMembrIndex = uivector(1, bagOrder.size());
    root->bagMembrAlloc = root->bagMembrSize = static_cast<unsigned int>(bagOrder.size());
    for (unsigned int i = 1; i <= bagOrder.size(); ++i) root->bagMembrIndex[i] = bagOrder[i - 1];
    BV_RF_tLeafCount[1] = 1;
    SplitInfo *info = makeSplitInfo(0);
    info->randomVar[1] = 1;
    double *value = dvector(1, 1);
    value[1] = point;
    info->randomPts[1] = value;
    info->pointRank = neighbours ? atOrBelow - 1 : 0;
    // Without neighbours the ranks are those of the lowest and highest values (0 and 9). This
    // leaves every case between them to be sent by comparing its value.
    info->nextRank = neighbours ? atOrBelow : static_cast<unsigned int>(distinct.size()) - 1;
    CHECK(forkAndUpdateGeneric(1, root, root->bagMembrIndex, root->bagMembrSize, root->nodeMembrIndex,
                               root->nodeMembrSize, info, &BV_RF_tLeafCount[1]));
    // The expected side comes from a plain comparison. NaN <= point is false, so the missing case
    // lands right, and -0 <= 0 holds.
    auto side = [&](const std::vector<unsigned int> &order, bool left) {
      std::vector<unsigned int> out;
      for (unsigned int c : order)
        if ((x[c - 1] <= point) == left) out.push_back(c);
      return out;
    };
    auto list = [](const unsigned int *v, unsigned int size) { return std::vector<unsigned int>(v + 1, v + size + 1); };
    CHECK(list(root->left->nodeMembrIndex, root->left->nodeMembrSize) == side(nodeOrder, true));
    CHECK(list(root->right->nodeMembrIndex, root->right->nodeMembrSize) == side(nodeOrder, false));
    CHECK(list(root->left->bagMembrIndex, root->left->bagMembrSize) == side(bagOrder, true));
    CHECK(list(root->right->bagMembrIndex, root->right->bagMembrSize) == side(bagOrder, false));
    freeNodes(root);
  }
  // Ranks that are not a point and its next value give no side by rank.
  CHECK(!rankedSide(1, 3, 3, 2.0).ranks);
  CHECK(!rankedSide(1, 3, 10, 2.0).ranks);
  CHECK(!rankedSide(2, 0, 1, 0.0).ranks);
  unstackCovariateRanks();
  BV_RF_observationIn = savedIn;
}

NATIVE_TEST(grow_daughter_rule) {
  // For a numeric split, a value equal to the point goes left (1), a larger value goes right (2),
  // and NA goes right.
  SplitInfo *info = makeSplitInfo(0);
  info->randomVar[1] = 1;
  double *value = dvector(1, 1);
  value[1] = 2.5;
  info->randomPts[1] = value;
  CHECK_EQ(static_cast<int>(getDaughterPolaritySimpleNonFactorSingle(1, info, 2.5)), 1);
  CHECK_EQ(static_cast<int>(getDaughterPolaritySimpleNonFactorSingle(1, info, 2.6)), 2);
  CHECK_EQ(static_cast<int>(getDaughterPolaritySimpleNonFactorSingle(1, info, NA_REAL)), 2);
  freeSplitInfo(info);
  info = makeSplitInfo(0);
  info->randomVar[1] = 1;
  info->mwcpSizeAbs[1] = 2;
  // A factor set spans two 32-bit words. Level L is bit (L-1) mod 32 of word (L-1)/32 + 1, so
  // level 3 is bit 2 of word 1 and level 33 is bit 0 of word 2.
  unsigned int *words = uivector(1, 2);
  words[1] = 1u << 2;  // level 3
  words[2] = 1u;       // level 33
  info->randomPts[1] = words;
  // Cases 1 and 2 hold levels 3 and 33, which are in the set and go left. Cases 3 and 4 hold
  // levels 4 and 32, which are not in the set and go right. Entry 0 is never read.
  double column[] = {0, 3, 33, 4, 32};
  double *table[] = {nullptr, column};
  CHECK_EQ(static_cast<int>(getDaughterPolarity(1, info, 1, table)), 1);
  CHECK_EQ(static_cast<int>(getDaughterPolarity(1, info, 2, table)), 1);
  CHECK_EQ(static_cast<int>(getDaughterPolarity(1, info, 3, table)), 2);
  CHECK_EQ(static_cast<int>(getDaughterPolarity(1, info, 4, table)), 2);
  freeSplitInfo(info);
}

NATIVE_TEST(grow_tree_structure_is_consistent) {
  for (unsigned int rule : {1u, 4u}) {
    // Each rule uses its own seed, so the two trees are grown from different data.
    RandomSurvival d(300, 80, 7 + rule);
    GrowFixture f({d.x1, d.x2, d.x3}, "RRC", d.time, d.status);
    BV_RF_opt = BOOT_MODE_RANDOM << 19;
    useRequest(0);
    BV_RF_nsplit = 5;
    BV_RF_mtry = 2;
    BV_RF_nodeSize = 4;
    BV_RF_splitRule = rule;
    CHECK(f.grow(1));
    Node *root = BV_RF_root[1];
    std::vector<Node *> leaves;
    terminals(root, leaves);
    std::vector<LeafLinkedObj *> links = f.leaves(1);
    CHECK_EQ(BV_RF_tLeafCount[1], static_cast<unsigned int>(leaves.size()));
    CHECK_EQ(links.size(), leaves.size());
    CHECK(leaves.size() > 5);
    std::vector<int> idSeen(leaves.size() + 1, 0);
    unsigned int bagTotal = 0, nodeTotal = 0;
    for (size_t k = 0; k < links.size() && k < leaves.size(); ++k) {
      // The leaf list must follow left-to-right order. Each leaf and its terminal record must
      // point to each other and share the node ID.
      CHECK(links[k]->nodePtr == leaves[k]);  // leaf list is left to right
      CHECK(leaves[k]->partner == links[k]->termPtr);
      CHECK(links[k]->termPtr->partner == leaves[k]);
      CHECK_EQ(links[k]->termPtr->nodeID, leaves[k]->nodeID);
      CHECK_EQ(static_cast<int>(leaves[k]->pseudoTerminal), 1);
      CHECK(leaves[k]->splitInfo == nullptr);
      // IDs outside 1..leaf count are not tallied, so the later check that every ID appears
      // exactly once also catches gaps.
      if (leaves[k]->nodeID >= 1 && leaves[k]->nodeID <= leaves.size()) idSeen[leaves[k]->nodeID]++;
      bagTotal += links[k]->bagMembrSize;
      nodeTotal += links[k]->nodeMembrSize;
    }
    for (size_t id = 1; id <= leaves.size(); ++id) CHECK_EQ(idSeen[id], 1);
    // In-bag sizes count bootstrap copies and must add up to the bootstrap size. Node members
    // count each case once and must add up to n.
    CHECK_EQ(bagTotal, BV_RF_bootstrapSize);
    CHECK_EQ(nodeTotal, f.n);
    // Every case dropped down the tree reaches the terminal record it was
    // mapped to.
    for (unsigned int c = 1; c <= f.n; ++c) CHECK(dropCase(root, c)->partner == BV_RF_tTermMembership[1][c]);
    // Every split node held at least twice the node size in-bag.
    std::function<unsigned int(Node *)> bag = [&](Node *node) -> unsigned int {
      // Sums in-bag sizes from the leaf links up through each split node. Each split node's sum
      // must reach twice the node size, and the member lists checked on the daughters must have
      // been released after the fork.
      if (node->left == nullptr) {
        for (LeafLinkedObj *l : links)
          if (l->nodePtr == node) return l->bagMembrSize;
        return 0;
      }
      unsigned int size = bag(node->left) + bag(node->right);
      CHECK(size >= 2 * BV_RF_nodeSize);
      CHECK(node->left->bagMembrIndex == nullptr && node->right->nodeMembrIndex == nullptr);
      return size;
    };
    bag(root);
    releaseTree(1);
  }
}

NATIVE_TEST(grow_stopping_rules) {
  {
    // All censored: the root cannot be split.
    GrowFixture f({{1, 2, 3, 4, 5, 6}}, "R", {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
    CHECK(f.grow(1));
    CHECK_EQ(BV_RF_tLeafCount[1], 1u);
    std::vector<LeafLinkedObj *> links = f.leaves(1);
    CHECK_EQ(links.size(), size_t(1));
    CHECK(links[0]->nodePtr == BV_RF_root[1]);
    CHECK_EQ(links[0]->nodeID, 1u);
    CHECK_EQ(BV_RF_root[1]->depth, 0u);
    releaseTree(1);
  }
  {
    // Constant covariates only: nothing to split on.
    GrowFixture f({{2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}}, "RR", {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 0});
    CHECK(f.grow(1));
    CHECK_EQ(BV_RF_tLeafCount[1], 1u);
    releaseTree(1);
  }
  // With node size 5, a split needs at least 2·5 = 10 in-bag members. Nine cases stay one leaf,
  // and ten cases give exactly one split.
  for (unsigned int n : {9u, 10u}) {
    // Node size 5: 9 in-bag members are too few to split, 10 are enough.
    std::vector<double> x;
    std::vector<unsigned int> t;
    for (unsigned int i = 1; i <= n; ++i) {
      x.push_back(i);
      t.push_back(i);
    }
    GrowFixture f({x}, "R", t, std::vector<double>(n, 1));
    BV_RF_nodeSize = 5;
    CHECK(f.grow(1));
    CHECK_EQ(BV_RF_tLeafCount[1], n == 9 ? 1u : 2u);
    releaseTree(1);
  }
  // A depth limit of 0 keeps only the root, and limits 1 and 2 must be reached exactly. -1 sets no
  // limit, so this data must grow deeper than 2.
  for (int depth : {0, 1, 2, -1}) {
    RandomSurvival d(200, 50, 3);
    GrowFixture f({d.x1, d.x2, d.x3}, "RRC", d.time, d.status);
    BV_RF_nodeDepth = depth;
    CHECK(f.grow(1));
    unsigned int deepest = maxTerminalDepth(1);
    if (depth >= 0)
      CHECK_EQ(deepest, static_cast<unsigned int>(depth));
    else
      CHECK(deepest > 2);
    releaseTree(1);
  }
}

NATIVE_TEST(grow_split_paths_and_pruning) {
  RandomSurvival d(150, 40, 11);
  GrowFixture f({d.x1, d.x2, d.x3}, "RRC", d.time, d.status);
  BV_RF_opt |= OPT_SPLIT_DEPTH_TREE;
  useRequest(0);
  BV_RF_nodeSize = 5;
  CHECK(f.grow(1));
  std::vector<Node *> leaves;
  terminals(BV_RF_root[1], leaves);
  unsigned int deepest = 0;
  for (Node *l : leaves) {
    deepest = std::max(deepest, l->depth);
    Node *a = l->parent;
    // splitDepth[i] holds the covariate split on at the ancestor of depth i-1. The walk starts
    // from the parent at i = leaf depth and climbs to the root at i = 1.
    for (unsigned int i = l->depth; i >= 1; --i, a = a->parent)
      CHECK_EQ(l->splitDepth[i], static_cast<unsigned int>(a->splitInfo->randomVar[1]));
  }
  CHECK_EQ(BV_RF_maxDepth[1], deepest);
  // Freeing the split paths must clear each leaf's pointer. Turning the option off afterwards
  // makes any further path request fatal.
  freeSplitPath(1);
  for (Node *l : leaves) CHECK(l->splitDepth == nullptr);
  BV_RF_opt &= ~OPT_SPLIT_DEPTH_TREE;
  useRequest(0);
  CHECK_FATAL(getSplitPath(1, leaves.back()), "Call to calculate split depth without the option being active.");

  // Pruning to each target leaves that many pseudo-terminal nodes, and
  // every case's pruned node is a pseudo-terminal ancestor of its leaf.
  unsigned int leafCount = BV_RF_tLeafCount[1];
  std::vector<Node *> pruned(f.n + 1);
  // Tree 1's row of the pruned-membership table points at `pruned`, indexed by case from 1.
  std::vector<Node **> prunedRows(2, pruned.data());
  BV_RF_pNodeMembership = prunedRows.data();
  // Targets run from one above the leaf count down to 1. A target above the leaf count must leave
  // the tree as it is.
  for (unsigned int target = leafCount + 1; target >= 1; --target) {
    // Each round first restores the unpruned state (leaves pseudo-terminal, inner nodes not) and
    // seeds every case's pruned node with its leaf, so each prune starts from the full tree.
    for (Node *l : leaves) l->pseudoTerminal = 1;
    std::function<void(Node *)> reset = [&](Node *n) {
      if (n->left == nullptr) return;
      n->pseudoTerminal = 0;
      reset(n->left);
      reset(n->right);
    };
    reset(BV_RF_root[1]);
    for (unsigned int c = 1; c <= f.n; ++c) pruned[c] = dropCase(BV_RF_root[1], c);
    unsigned int result = pruneTree(f.n, 1, target);
    CHECK_EQ(result, std::min(target, leafCount));
    std::vector<Node *> pt(leafCount + 1);
    unsigned int count = 0;
    getPTNodeList(BV_RF_root[1], pt.data(), &count);
    CHECK_EQ(count, result);
    for (unsigned int c = 1; c <= f.n; ++c) {
      CHECK(pruned[c]->pseudoTerminal == 1);
      Node *a = dropCase(BV_RF_root[1], c);
      while (a != nullptr && a != pruned[c]) a = a->parent;
      CHECK(a != nullptr);
    }
  }
  // A target of zero pseudo-terminal nodes is rejected as fatal.
  CHECK_FATAL(pruneTree(f.n, 1, 0), "Illegal target PTN count in pruneTree():");
  releaseTree(1);
}

NATIVE_TEST(grow_succeeds_on_coarse_and_fine_event_time_grids) {
  // The same 3000 cases with 60 and with 3000 distinct event times, nsplit
  // 10.  Their relative cost is tracked by bench/forest.R.
  unsigned int grids[] = {60, 3000};
  for (int k = 0; k < 2; ++k) {
    RandomSurvival d(3000, grids[k], 5);
    // All three covariates are numeric here. The loop below grows and releases trees 1 through 4
    // in turn on each grid.
    GrowFixture f({d.x1, d.x2, d.x3}, "RRR", d.time, d.status, 4);
    BV_RF_opt = BOOT_MODE_RANDOM << 19;
    useRequest(0);
    BV_RF_nsplit = 10;
    BV_RF_nodeSize = 3;
    for (unsigned int t = 1; t <= 4; ++t) {
      CHECK(f.grow(t));
      releaseTree(t);
    }
  }
}
