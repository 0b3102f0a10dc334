// The per-tree pipeline of a grow run: root, per-tree storage, growth,
// terminal table, release.  The tree's terminals, membership and
// out-of-bag flags stay for the ensembles, which add it with its round.
#include "engine/driver/driver.h"

#include "engine/data/impute.h"
#include "engine/auxiliary/auxiliary.h"
#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/estimate/estimate_state.h"
#include "engine/forest/forest_record.h"
#include "engine/grow/factor.h"
#include "engine/importance/holdout_importance.h"
#include "engine/grow/grow_state.h"
#include "engine/grow/grow_tree.h"
#include "engine/importance/importance_run.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

#include <algorithm>
#include <vector>

namespace {
// The draw list holds every bootstrap draw, so it is sized for the larger of the case count and
// the bootstrap size; stackAuxiliary and unstackAuxiliary must both use this size.
unsigned int drawListSize() { return std::max(BV_RF_observationSize, BV_RF_bootstrapSize); }

Node *makeRoot(char mode, unsigned int n) {
  // Only a grow-mode root gets room for the covariates, as makeNode receives BV_RF_xSize; other
  // modes pass 0.
  Node *root = makeNode(mode == RF_GROW ? BV_RF_xSize : 0);
  root->nodeID = 1;
  root->depth = 0;
  root->nodeMembrIndex = uivector(1, n);
  root->nodeMembrAlloc = n;
  root->nodeMembrSize = n;
  // The root starts with every case 1..n in order, so the membership list begins as the identity.
  for (unsigned int i = 1; i <= n; i++) root->nodeMembrIndex[i] = i;
  return root;
}

// A case walked down the grown tree, with the perturbation deciding the
// daughter where it applies; the sizes are the in-bag sizes the forest
// record keeps, so that a restored forest perturbs alike.
Terminal *walkGrown(unsigned int tree, Node *node, double **x, unsigned int i, const TreePerturbation &perturbation) {
  // A node with no left daughter is treated as a leaf, and the walk returns the terminal record
  // that leaf is partnered with.
  while (node->left != nullptr) {
    SplitInfo *info = node->splitInfo;
    // The split's own polarity is found first; the perturbation replaces it only when it decides
    // for the split's first variable.
    bool left = getDaughterPolarity(tree, info, i, x) == 1;
    if (perturbation.decides(info->randomVar[1]))
      left = perturbation.goesLeft(left, node->left->bagMembrSize, node->bagMembrSize);
    node = left ? node->left : node->right;
  }
  return node->partner;
}

void perturbGrownTree(unsigned int tree, Node *root) {
  const unsigned int n = BV_RF_observationSize;
  std::vector<unsigned int> cases;
  const char *outOfBag = BV_RF_oobMembershipFlag[tree];
  // Only the cases flagged out of bag for this tree go to the importance run, in ascending order.
  for (unsigned int i = 1; i <= n; i++)
    if (outOfBag[i]) cases.push_back(i);
  const LeafPaths paths(root, BV_RF_tLeafCount[tree]);
  BV_RF_importance->perturbTree(
      tree, BV_RF_observation[tree], n, std::move(cases),
      [&](unsigned int i, double **x, const TreePerturbation &perturbation) {
        return walkGrown(tree, root, x, i, perturbation);
      },
      BV_RF_tTermMembership[tree], &paths);
}

}  // namespace

void buildTerminalTable(unsigned int tree) {
  unsigned int leaves = BV_RF_tLeafCount[tree];
  // A tree with no leaves gets no table, and its entry in BV_RF_tTermList is left untouched.
  if (leaves == 0) return;
  Terminal **table = static_cast<Terminal **>(new_vvector(1, leaves, 5));
  for (unsigned int k = 1; k <= leaves; k++) table[k] = nullptr;
  // The walk starts at the head's forward link, so the head object itself is never entered in the
  // table.
  for (LeafLinkedObj *link = BV_RF_leafLinkedObjHead[tree]->fwdLink; link != nullptr; link = link->fwdLink) {
    // A null terminal or an ID outside 1..leaves stops the run; a repeated ID overwrites the
    // earlier entry, and an ID never seen leaves a null entry.
    if (link->termPtr == nullptr || link->nodeID < 1 || link->nodeID > leaves) {
      fatalInternal("Terminal node numbering is inconsistent in tree:  %10d", tree);
    }
    table[link->nodeID] = link->termPtr;
  }
  BV_RF_tTermList[tree] = table;
}

void stackAuxiliary(char /*mode*/, unsigned int tree) {
  const unsigned int n = BV_RF_observationSize;
  BV_RF_nodeMembership[tree] = static_cast<Node **>(new_vvector(1, n, 4));
  BV_RF_bootMembershipFlag[tree] = cvector(1, n);
  BV_RF_oobMembershipFlag[tree] = cvector(1, n);
  BV_RF_bootMembershipCount[tree] = uivector(1, n);
  BV_RF_ibgMembershipIndex[tree] = uivector(1, n);
  BV_RF_oobMembershipIndex[tree] = uivector(1, n);
  BV_RF_bootMembershipIndex[tree] = uivector(1, drawListSize());
  // Only the flags and counts are zeroed here; the node membership is set to the root later, in
  // acquireTreeGeneric.
  for (unsigned int i = 1; i <= n; i++) {
    BV_RF_bootMembershipFlag[tree][i] = 0;
    BV_RF_oobMembershipFlag[tree][i] = 0;
    BV_RF_bootMembershipCount[tree][i] = 0;
  }
}

void unstackAuxiliary(char /*mode*/, unsigned int tree) {
  const unsigned int n = BV_RF_observationSize;
  free_new_vvector(BV_RF_nodeMembership[tree], 1, n, 4);
  free_cvector(BV_RF_bootMembershipFlag[tree], 1, n);
  // The out-of-bag flags may have been detached for the ensembles, leaving a null, so they are
  // freed only when still present.
  if (BV_RF_oobMembershipFlag[tree] != nullptr) free_cvector(BV_RF_oobMembershipFlag[tree], 1, n);
  free_uivector(BV_RF_bootMembershipCount[tree], 1, n);
  free_uivector(BV_RF_ibgMembershipIndex[tree], 1, n);
  free_uivector(BV_RF_oobMembershipIndex[tree], 1, n);
  free_uivector(BV_RF_bootMembershipIndex[tree], 1, drawListSize());
  BV_RF_nodeMembership[tree] = nullptr;
  BV_RF_bootMembershipFlag[tree] = BV_RF_oobMembershipFlag[tree] = nullptr;
  BV_RF_bootMembershipCount[tree] = BV_RF_ibgMembershipIndex[tree] = BV_RF_oobMembershipIndex[tree] = nullptr;
  BV_RF_bootMembershipIndex[tree] = nullptr;
}

// Depth first: left subtree, right subtree, then the node.
void freeTree(unsigned int tree, Node *parent) {
  if (parent == nullptr) return;
  freeTree(tree, parent->left);
  freeTree(tree, parent->right);
  freeNode(parent);
}

void acquireTreeGeneric(char mode, unsigned int pass, unsigned int tree) {
  const unsigned int n = BV_RF_observationSize;
  Node *root = makeRoot(mode, n);
  BV_RF_root[tree] = root;
  stackAuxiliary(mode, tree);
  stackShadow(mode, pass, tree);
  stackFactorInSitu(tree);

  BV_RF_tTermMembership[tree] = static_cast<Terminal **>(new_vvector(1, n, 5));
  for (unsigned int i = 1; i <= n; i++) BV_RF_tTermMembership[tree][i] = nullptr;
  BV_RF_leafLinkedObjHead[tree] = BV_RF_leafLinkedObjTail[tree] = makeLeafLinkedObj();

  for (unsigned int i = 1; i <= n; i++) BV_RF_nodeMembership[tree][i] = root;
  BV_RF_maxDepth[tree] = 0;

  // Every pass after the first grows on imputed data.
  const char imputedPass = pass > 1;
  BV_RF_tLeafCount[tree] = 0;
  unsigned int rmbrIterator = 0, ambrIterator = 0;
  // When growTree reports failure the tree counts as a single node with no leaves. A grown binary
  // tree with L leaves has 2L − 1 nodes: 4 leaves give 7.
  char grown = growTree((char)pass, 1, imputedPass, tree, root, &rmbrIterator, &ambrIterator);
  if (!grown) {
    BV_RF_tLeafCount[tree] = 0;
    BV_RF_nodeCount[tree] = 1;
  } else {
    BV_RF_nodeCount[tree] = 2 * BV_RF_tLeafCount[tree] - 1;
    buildTerminalTable(tree);
  }
  recordBootFlags(tree);

  // Auxiliary capture, importance perturbation and the forest record all happen only on the last
  // pass; an ungrown tree is saved with a null root.
  if (grown && pass == BV_RF_nImpute && BV_RF_auxiliary != nullptr) BV_RF_auxiliary->captureTree(tree, root);
  if (grown && pass == BV_RF_nImpute && BV_RF_importance != nullptr) perturbGrownTree(tree, root);
  if (pass == BV_RF_nImpute && BV_RF_forestWriter != nullptr) BV_RF_forestWriter->saveTree(tree, grown ? root : nullptr);

  // The ensembles read the out-of-bag flags when the tree's round is added,
  // after the rest of the tree has gone.
  char *outOfBag = nullptr;
  // Outside predict mode, if out-of-bag ensembles, performance or holdout importance need them,
  // the flags are set aside before unstackAuxiliary and reattached afterwards. Otherwise they are
  // freed along with the rest.
  if (pass == BV_RF_nImpute && mode != RF_PRED && ((runEnsembleOob() || runPerf()) || BV_RF_holdout != nullptr)) {
    outOfBag = BV_RF_oobMembershipFlag[tree];
    BV_RF_oobMembershipFlag[tree] = nullptr;
  }
  unstackFactorInSitu(tree);
  unstackShadow(mode, tree);
  unstackAuxiliary(mode, tree);
  BV_RF_oobMembershipFlag[tree] = outOfBag;
  freeTree(tree, root);
  // The root pointer is cleared so that no later step walks the freed nodes.
  BV_RF_root[tree] = nullptr;
}

void releaseOutOfBagFlags(unsigned int tree) {
  // If the flags were never kept, or were already released, the call does nothing.
  if (BV_RF_oobMembershipFlag[tree] == nullptr) return;
  free_cvector(BV_RF_oobMembershipFlag[tree], 1, BV_RF_observationSize);
  BV_RF_oobMembershipFlag[tree] = nullptr;
}
