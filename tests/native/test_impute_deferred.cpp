// In-node imputation on growth: a node that defers its covariates' values
// writes, whenever they can be read, exactly what the immediate imputation
// writes from the same stream, and the tree's ranks follow the values.
#include "harness.h"

#include "test_data_fixture.h"

#include <algorithm>
#include <vector>

#include "engine/data/impute.h"
#include "engine/data/data_state.h"
#include "engine/grow/node.h"
#include "engine/grow/split_ranks.h"
#include "engine/numeric/random.h"
#include "request_fixture.h"

#define NA NA_REAL

namespace {
std::vector<double> column(unsigned int covariate) {
  const double *x = BV_RF_observation[1][covariate];
  return std::vector<double>(x + 1, x + BV_RF_observationSize + 1);
}

bool sameValues(const std::vector<double> &a, const std::vector<double> &b) {
  for (size_t i = 0; i < a.size(); i++)
    if (!(a[i] == b[i] || (ISNAN(a[i]) && ISNAN(b[i])))) return false;
  return true;
}

Node *daughter(Node *parent, std::vector<unsigned int> &cases) {
  Node *d = makeNode(parent->xSize);
  d->parent = parent;
  d->bagMembrIndex = d->nodeMembrIndex = cases.data();
  d->bagMembrSize = d->nodeMembrSize = (unsigned int)cases.size() - 1;
  return d;
}
}  // namespace

NATIVE_TEST(impute_deferred_values_match_immediate) {
  // x1 is present only in cases 1..4, x2 misses cases 1, 3 and 7.
  DataFixture d("R", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, "RR",
                {{1, 2, 3, 4, NA, NA, NA, NA, NA, NA}, {NA, 2, NA, 4, 5, 6, NA, 8, 9, 10}});
  BV_RF_splitRule = 5;
  const int savedThreads = BV_RF_numThreads;
  BV_RF_numThreads = 1;
  const size_t before = outstandingBlockCount();
  startRun(RF_GROW);
  stackMissingArraysPhase1(RF_GROW);
  stackMissingArraysPhase2(RF_GROW);
  stackCovariateRanks();
  randomStack(BV_RF_ntree, 0);
  const unsigned int n = BV_RF_observationSize;
  std::vector<unsigned int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Daughters whose in-bag members all miss x1, or that both hold some.
  std::vector<unsigned int> emptyLeft = {0, 1, 2, 3, 4, 5}, emptyRight = {0, 6, 7, 8, 9, 10};
  std::vector<unsigned int> fullLeft = {0, 1, 2, 5, 6, 7}, fullRight = {0, 3, 4, 8, 9, 10};

  // The values drawn at once.
  stackShadow(RF_GROW, 1, 1);
  randomSetChain(1, -17);
  Node *root = makeNode(BV_RF_xSize);
  root->bagMembrIndex = root->nodeMembrIndex = all.data();
  root->bagMembrSize = root->nodeMembrSize = n;
  imputeNode(1, 0, true, 1, root, all.data(), n, all.data(), n);
  const std::vector<double> drawn1 = column(1), drawn2 = column(2);
  CHECK(!ISNAN(drawn1[9]) && !ISNAN(drawn2[0]));
  unstackNodeLMPIndex(root);
  unstackShadow(RF_GROW, 1);

  // split: 0 none (terminal), 1 a daughter without x1 in bag, 2 both with it.
  struct Case {
    int split;
    bool summarized;
    bool x1Written;
  };
  for (const Case &c : {Case{1, true, true}, Case{2, true, false}, Case{0, true, false}, Case{0, false, true}}) {
    BV_RF_opt = c.summarized ? (BV_RF_opt | OPT_IMPUTE_OUT) : (BV_RF_opt & ~OPT_IMPUTE_OUT);
    useRequest(0);
    stackShadow(RF_GROW, 1, 1);
    randomSetChain(1, -17);
    imputeNodeDeferring(1, root);
    CHECK(ISNAN(column(1)[9]) && ISNAN(column(2)[0]));
    // The split search draws x2: its values are written.
    imputeDeferredCovariate(1, root, 2);
    CHECK(sameValues(column(2), drawn2));
    if (c.split > 0) {
      imputeDeferredBeforeSplit(1, root);
      // Splitting reorders the node's own sample in place; the draws still
      // refer to the order they were made in.
      std::reverse(all.begin() + 1, all.end());
      root->left = daughter(root, c.split == 1 ? emptyLeft : fullLeft);
      root->right = daughter(root, c.split == 1 ? emptyRight : fullRight);
    }
    imputeDeferredRest(1, root);
    std::sort(all.begin() + 1, all.end());
    const std::vector<double> x1 = column(1);
    CHECK_EQ(sameValues(x1, drawn1), c.x1Written);
    if (!c.x1Written) CHECK(ISNAN(x1[9]));
    // Imputed entries carry the ranks of the present values they copy.
    const unsigned int *rank = imputedRanks(1, 1);
    CHECK(rank != nullptr);
    for (unsigned int i = 1; i <= n; i++)
      for (unsigned int j = 1; j <= n; j++)
        if (!ISNAN(x1[i - 1]) && !ISNAN(x1[j - 1])) CHECK_EQ(x1[i - 1] < x1[j - 1], rank[i] < rank[j]);
    for (Node *dn : {root->left, root->right})
      if (dn != nullptr) {
        dn->bagMembrIndex = dn->nodeMembrIndex = nullptr;
        freeNodeGeneric(dn);
      }
    root->left = root->right = nullptr;
    unstackNodeLMPIndex(root);
    unstackShadow(RF_GROW, 1);
  }
  root->bagMembrIndex = root->nodeMembrIndex = nullptr;
  freeNodeGeneric(root);
  randomUnstack(BV_RF_ntree, 0);
  unstackCovariateRanks();
  unstackMissingArrays(RF_GROW);
  unstackIncomingArrays(RF_GROW);
  BV_RF_numThreads = savedThreads;
  CHECK_EQ(outstandingBlockCount(), before);
}
