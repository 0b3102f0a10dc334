// Requests, output storage and per-tree capture of the auxiliary outputs.
#include "engine/auxiliary/auxiliary.h"

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "engine/estimate/terminal.h"
#include "engine/grow/grow_tree.h"
#include "engine/grow/node.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

#include <R_ext/Arith.h>
#include <Rinternals.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

AuxiliaryRun *BV_RF_auxiliary = nullptr;

namespace {
constexpr unsigned int kInBag = 1, kOutOfBag = 2, kBoth = 3;

bool hybrid(char mode, unsigned int bits) { return mode == RF_PRED && bits == kBoth; }

unsigned int rowCount(char mode) { return mode == RF_PRED ? BV_RF_fobservationSize : BV_RF_observationSize; }

// Length of the proximity or distance element: the lower triangle with the
// diagonal, or test cases by training cases.
unsigned long long relationLength(char mode, unsigned int bits) {
  const unsigned long long g = rowCount(mode);
  return hybrid(mode, bits) ? g * BV_RF_observationSize : g * (g + 1) / 2;
}

unsigned int splitDepthLayers() { return runSplitDepthAvg() ? 1 : BV_RF_ntree; }

// The type bits a request carries after the run's own rules: without a
// sample every case is in every tree, so every selection is all cases.
unsigned int requestBits(unsigned int cases) {
  if (runRequest().bootMode == BOOT_MODE_NONE) return kBoth;
  return cases;
}

void *element(char mode, char type, unsigned long long length, double fill, int code) {
  return stackOutput(mode, type, length, fill, code, nullptr, 0, {});
}

// A size the process cannot hold is refused with its figure before any of
// it is made; R's own limit on a vector's length is the other bound.
void refuseOversize(const char *what, unsigned long long length) {
  const double bytes = 8.0 * (double)length;
  const double physical = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGESIZE);
  if ((double)length > (double)R_XLEN_T_MAX || (physical > 0 && bytes > physical))
    fatalParameter("The %s output of %.0f values (%.1f GB) exceeds the memory of this machine (%.1f GB). \n", what,
                   (double)length, bytes / 1e9, physical / 1e9);
}
}  // namespace

AuxiliaryRun::AuxiliaryRun(char mode)
    : mode_(mode), predict_(mode == RF_PRED), n_(BV_RF_observationSize), g_(rowCount(mode)), p_(BV_RF_xSize),
      ntree_(BV_RF_ntree) {
  if (runRequest().proximity) {
    proxBits_ = requestBits(runRequest().proximityCases);
    if (proxBits_ == 0) fatalInternal("Illegal updateProximity() call.");
  }
  if (runRequest().distance) {
    distBits_ = requestBits(runRequest().distanceCases);
    if (distBits_ == 0) fatalInternal("Illegal updateDistance() call.");
  }
  if (runRequest().weight) {
    weightBits_ = requestBits(runRequest().weightCases);
    if (weightBits_ == 0) fatalInternal("Illegal updateWeight() call.");
    // New cases are never in a tree's sample: each is a row in every tree.
    if (predict_) weightBits_ = kBoth;
  }
  // The in-bag cases of a tree are training cases, which are no rows of a
  // predict run; pairing them would need a second, training-sized matrix.
  if (predict_ && (proxBits_ == kInBag || distBits_ == kInBag))
    fatalParameter("In-bag proximity and distance are made on the training data, not on new cases: "
                   "request them when growing or restoring the forest. \n");
  // New cases are split by no node: there is no depth to report.
  if (predict_) runFound().noSplitDepth = true;
  // Refused here, before the output list and its reserve are made.
  if (proxBits_) refuseOversize("proximity", relationLength(mode_, proxBits_));
  if (distBits_) refuseOversize("distance", relationLength(mode_, distBits_));
  if (weightBits_) refuseOversize("forest weight", (unsigned long long)g_ * n_);
  relations_ = proxBits_ || distBits_ || weightBits_;
  if (BV_RF_xMarginalSize > 0) {
    if (BV_RF_xMarginalSize > p_)
      fatalParameter("Number of marginal predictors must be greater than zero and less than or equal to %10d:  %10d \n",
                     (int)p_, (int)BV_RF_xMarginalSize);
    marginal_.assign(p_ + 1, 0);
    for (unsigned int k = 1; k <= BV_RF_xMarginalSize; k++) {
      const int v = BV_RF_xMarginal[k];
      if (v < 1 || (unsigned int)v > p_)
        fatalParameter("Marginal predictor must be greater than zero and less than or equal to %10d:  %10d \n",
                       (int)p_, v);
      marginal_[v] = 1;
    }
  }
  const Request &request = runRequest();
  usage_ = runSplitDepth() || request.caseDepth || request.varUsedForest || request.varUsedTree;
  if (relations_) trees_.resize(ntree_ + 1);
}

void AuxiliaryRun::stackOutputs() {
  if (proxBits_) {
    const unsigned long long length = relationLength(mode_, proxBits_);
    proximity_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, length, 0.0, RF_proximity));
  }
  if (distBits_) {
    const unsigned long long length = relationLength(mode_, distBits_);
    distance_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, length, 0.0, RF_distance));
  }
  if (weightBits_) {
    const unsigned long long length = (unsigned long long)g_ * n_;
    weight_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, length, 0.0, RF_weight));
  }
  if (runRequest().varUsedForest || runRequest().varUsedTree) {
    const bool perTree = runRequest().varUsedTree;
    varUsed_ = static_cast<int *>(
        element(mode_, NATIVE_TYPE_INTEGER, (unsigned long long)(perTree ? ntree_ : 1) * p_, 0.0, RF_varUsed));
    if (!perTree) varUsedByTree_.assign((size_t)ntree_ * p_, 0);
  }
  if (runSplitDepth()) {
    const unsigned long long length = (unsigned long long)splitDepthLayers() * p_ * n_;
    refuseOversize("split depth", length);
    splitDepth_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, length, 0.0, RF_splitDepth));
  }
  if (runRequest().caseDepth)
    caseDepth_ = static_cast<int *>(
        element(mode_, NATIVE_TYPE_INTEGER, (unsigned long long)ntree_ * g_, 0.0, RF_caseDepth));
}

void AuxiliaryRun::captureTree(unsigned int tree, Node *root) {
  const unsigned int L = BV_RF_tLeafCount[tree];
  if (L == 0 || root == nullptr) return;
  if (usage_) captureUsage(tree, root);
  if (!relations_) return;
  TreeRelations &t = trees_[tree];
  Terminal **rowMembership = predict_ ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
  Terminal **trainMembership = BV_RF_tTermMembership[tree];
  auto leafOf = [](Terminal *term) { return term != nullptr ? term->nodeID : 0u; };
  t.rowLeaf.resize(g_ + 1, 0);
  for (unsigned int i = 1; i <= g_; i++) t.rowLeaf[i] = leafOf(rowMembership[i]);
  if (predict_) {
    t.columnLeaf.resize(n_ + 1, 0);
    for (unsigned int i = 1; i <= n_; i++) t.columnLeaf[i] = leafOf(trainMembership[i]);
  }
  const std::vector<unsigned int> &trainLeaf = predict_ ? t.columnLeaf : t.rowLeaf;
  t.drawCount.assign(n_ + 1, 0);
  for (unsigned int i = 1; i <= n_; i++) t.drawCount[i] = BV_RF_bootMembershipCount[tree][i];

  // Cases by leaf, ascending within a leaf: the training cases, and in a
  // predict run that pairs new cases among themselves, the new cases.
  auto bucket = [L](const std::vector<unsigned int> &leaf, unsigned int size, std::vector<unsigned int> &start,
                    std::vector<unsigned int> &members) {
    start.assign(L + 2, 0);
    for (unsigned int i = 1; i <= size; i++)
      if (leaf[i] != 0) start[leaf[i] + 1]++;
    for (unsigned int k = 1; k <= L + 1; k++) start[k] += start[k - 1];
    members.resize(start[L + 1]);
    std::vector<unsigned int> next(start.begin(), start.end());
    for (unsigned int i = 1; i <= size; i++)
      if (leaf[i] != 0) members[next[leaf[i]]++] = i;
  };
  bucket(trainLeaf, n_, t.memberStart, t.members);
  if (predict_ && proxBits_ == kOutOfBag) bucket(t.rowLeaf, g_, t.rowMemberStart, t.rowMembers);
  if (weightBits_) {
    t.leafDraws.assign(L + 1, 0);
    for (unsigned int k = 1; k <= L; k++)
      for (unsigned int q = t.memberStart[k]; q < t.memberStart[k + 1]; q++) t.leafDraws[k] += t.drawCount[t.members[q]];
  }

  if (!marginal_.empty()) captureMarginal(tree, root, t);

  if (distBits_) {
    // Each leaf's path of node numbers from the root; nodes are numbered
    // as met, which is all two paths need to find where they part.
    t.pathStart.assign(L + 2, 0);
    std::vector<std::vector<unsigned int>> paths(L + 1);
    std::vector<std::pair<Node *, unsigned int>> stack{{root, 0u}};
    std::vector<unsigned int> trail;
    unsigned int number = 0;
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      trail.resize(depth);
      trail.push_back(++number);
      if (node->left != nullptr && node->right != nullptr) {
        stack.push_back({node->right, depth + 1});
        stack.push_back({node->left, depth + 1});
      } else if (node->partner != nullptr) {
        const unsigned int k = node->partner->nodeID;
        if (k >= 1 && k <= L) paths[k] = trail;
      }
    }
    for (unsigned int k = 1; k <= L; k++) t.pathStart[k + 1] = t.pathStart[k] + (unsigned int)paths[k].size();
    t.path.reserve(t.pathStart[L + 1]);
    for (unsigned int k = 1; k <= L; k++) t.path.insert(t.path.end(), paths[k].begin(), paths[k].end());
  }
  t.captured = true;
}

void AuxiliaryRun::captureMarginal(unsigned int tree, Node *root, TreeRelations &t) {
  const unsigned int L = BV_RF_tLeafCount[tree];
  double **x = predict_ ? BV_RF_fobservation[tree] : BV_RF_observation[tree];
  t.rowListStart.assign(g_ + 2, 0);
  t.rowList.clear();
  std::vector<const Node *> stack;
  for (unsigned int i = 1; i <= g_; i++) {
    t.rowListStart[i] = (unsigned int)t.rowList.size();
    stack.assign(1, root);
    while (!stack.empty()) {
      const Node *node = stack.back();
      stack.pop_back();
      if (node->left == nullptr || node->right == nullptr) {
        if (node->partner != nullptr) t.rowList.push_back(node->partner->nodeID);
        continue;
      }
      SplitInfo *info = node->splitInfo;
      const unsigned int v = (unsigned int)info->randomVar[1];
      const double value = x[v][i];
      // Left before right, so that a list runs over its leaves left to right.
      if (marginal_[v] || ISNAN(value)) {
        stack.push_back(node->right);
        stack.push_back(node->left);
        continue;
      }
      const char side = info->mwcpSizeAbs[1] > 0 ? getDaughterPolaritySimpleFactorSingle(tree, info, value)
                                                 : getDaughterPolaritySimpleNonFactorSingle(tree, info, value);
      stack.push_back(side == 1 ? node->left : node->right);
    }
  }
  t.rowListStart[g_ + 1] = (unsigned int)t.rowList.size();
  t.reachStart.assign(L + 2, 0);
  for (unsigned int k : t.rowList) t.reachStart[k + 1]++;
  for (unsigned int k = 1; k <= L + 1; k++) t.reachStart[k] += t.reachStart[k - 1];
  t.reach.resize(t.rowList.size());
  std::vector<unsigned int> next(t.reachStart.begin(), t.reachStart.end());
  for (unsigned int i = 1; i <= g_; i++)
    for (unsigned int q = t.rowListStart[i]; q < t.rowListStart[i + 1]; q++) t.reach[next[t.rowList[q]]++] = i;
}

const unsigned int *AuxiliaryRun::rowLeaves(const TreeRelations &t, unsigned int a, unsigned int *count) const {
  if (marginal_.empty()) {
    *count = t.rowLeaf[a] != 0 ? 1 : 0;
    return &t.rowLeaf[a];
  }
  *count = t.rowListStart[a + 1] - t.rowListStart[a];
  return t.rowList.data() + t.rowListStart[a];
}

void AuxiliaryRun::captureUsage(unsigned int tree, Node *root) {
  // Variables used: internal nodes by their split variable.
  if (varUsed_ != nullptr) {
    int *counts = runRequest().varUsedTree ? varUsed_ + (size_t)(tree - 1) * p_
                                                 : varUsedByTree_.data() + (size_t)(tree - 1) * p_;
    std::vector<Node *> stack{root};
    while (!stack.empty()) {
      Node *node = stack.back();
      stack.pop_back();
      if (node->left != nullptr && node->right != nullptr) {
        counts[node->splitInfo->randomVar[1] - 1]++;
        stack.push_back(node->left);
        stack.push_back(node->right);
      }
    }
  }
  Terminal **rowMembership = predict_ ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
  if (caseDepth_ != nullptr) {
    int *depth = caseDepth_ + (size_t)(tree - 1) * g_;
    for (unsigned int i = 1; i <= g_; i++) {
      Terminal *term = rowMembership[i];
      depth[i - 1] = (term != nullptr && term->partner != nullptr) ? (int)term->partner->depth : NA_INTEGER;
    }
  }
  if (splitDepth_ != nullptr) {
    // Per leaf, the depth (1 at the root's split) at which each variable is
    // first split on along its path; variables not met get the tree's
    // largest leaf depth + 1.
    const unsigned int L = BV_RF_tLeafCount[tree];
    std::vector<unsigned int> table((size_t)(L + 1) * p_, 0);
    unsigned int maxDepth = 0;
    for (unsigned int k = 1; k <= L; k++) {
      Terminal *term = BV_RF_tTermList[tree][k];
      if (term == nullptr || term->partner == nullptr) continue;
      Node *leaf = term->partner;
      maxDepth = std::max(maxDepth, leaf->depth);
      unsigned int *row = table.data() + (size_t)k * p_;
      unsigned int steps = 0;
      for (Node *node = leaf->parent; node != nullptr; node = node->parent) {
        steps++;
        // Walking up, a shallower split of the same variable overwrites.
        row[node->splitInfo->randomVar[1] - 1] = node->depth + 1;
      }
      if (steps != leaf->depth) fatalInternal("Reverse parsing of tree failed in restoreTree().");
    }
    auto add = [&](double *layer) {
      for (unsigned int i = 1; i <= n_; i++) {
        Terminal *term = BV_RF_tTermMembership[tree][i];
        if (term == nullptr) continue;
        const unsigned int *row = table.data() + (size_t)term->nodeID * p_;
        for (unsigned int v = 0; v < p_; v++)
          layer[(size_t)v * n_ + i - 1] += row[v] != 0 ? row[v] : maxDepth + 1;
      }
    };
    if (runSplitDepthAvg()) {
      // Whole depths: their sums are exact, so the order in which trees
      // add them does not matter.
      std::lock_guard<std::mutex> lock(splitDepthMutex_);
      add(splitDepth_);
    } else {
      add(splitDepth_ + (size_t)(tree - 1) * p_ * n_);
    }
  }
}

unsigned int auxiliaryElementCount(char /*mode*/) {
  unsigned int count = 0;
  if (runRequest().proximity) count++;
  if (runRequest().distance) count++;
  if (runRequest().weight) count++;
  if (runRequest().varUsedForest || runRequest().varUsedTree) count++;
  if (runSplitDepth()) count++;
  if (runRequest().caseDepth) count++;
  return count;
}

unsigned long long auxiliaryBytes(char mode) {
  if (BV_RF_auxiliary == nullptr) return 0;
  const AuxiliaryRun &run = *BV_RF_auxiliary;
  (void)run;
  const unsigned long long g = rowCount(mode), n = BV_RF_observationSize, p = BV_RF_xSize, trees = BV_RF_ntree;
  unsigned long long doubles = 0, ints = 0;
  if (runRequest().proximity) doubles += relationLength(mode, requestBits(runRequest().proximityCases));
  if (runRequest().distance)
    doubles += relationLength(mode, requestBits(runRequest().distanceCases));
  if (runRequest().weight) doubles += g * n;
  if (runSplitDepth()) doubles += (unsigned long long)splitDepthLayers() * p * n;
  if (runRequest().varUsedTree) ints += trees * p;
  if (runRequest().caseDepth) ints += trees * g;
  return doubles * sizeof(double) + ints * sizeof(int);
}
