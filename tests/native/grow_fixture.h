// Hand-made grow run state for the tree-growing tests: covariate columns,
// a survival response on a master grid, one row per tree of every
// membership table, random streams seeded per tree, and the split-search
// routine pointers.  Everything the fixture or the routines under test
// write is put back by the destructor.
#ifndef BRISVANE_NATIVE_GROW_FIXTURE_H
#define BRISVANE_NATIVE_GROW_FIXTURE_H

#include <R_ext/Arith.h>

#include <string>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "engine/grow/bootstrap.h"
#include "engine/grow/factor.h"
#include "engine/grow/grow_state.h"
#include "engine/grow/grow_tree.h"
#include "engine/grow/split_search.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/random.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "request_fixture.h"

// X-macro naming every engine global and routine pointer the fixture overwrites. The struct
// expands it once to declare saved_ copies and once in the destructor to write them back. A global
// changed by a test but missing from this list keeps its changed value after the fixture is gone.
#define GROW_FIXTURE_SAVED(X)                                                                              \
  X(BV_RF_opt) X(BV_RF_optHigh) X(BV_RF_splitRule) X(BV_RF_nsplit) X(BV_RF_mtry) X(BV_RF_nodeSize)        \
  X(BV_RF_nodeDepth) X(BV_RF_ntree) X(BV_RF_observationSize) X(BV_RF_nImpute) X(BV_RF_ySize)              \
  X(BV_RF_xSize) X(BV_RF_xType) X(BV_RF_subjSize) X(BV_RF_subjWeight) X(BV_RF_bootstrapSize)             \
  X(BV_RF_bootstrapIn) X(BV_RF_xWeightStat) X(BV_RF_xWeight) X(BV_RF_vtry) X(BV_RF_eventTypeSize)         \
  X(BV_RF_tLeafCount) X(BV_RF_timeIndex) X(BV_RF_statusIndex) X(BV_RF_xWeightType) X(BV_RF_xWeightSorted) \
  X(BV_RF_xWeightDensitySize) X(BV_RF_subjWeightType) X(BV_RF_subjWeightSorted)                          \
  X(BV_RF_subjWeightDensitySize) X(BV_RF_bootMembershipIndex) X(BV_RF_bootMembershipFlag)                 \
  X(BV_RF_oobMembershipFlag) X(BV_RF_bootMembershipCount) X(BV_RF_ibgSize) X(BV_RF_ibgMembershipIndex)    \
  X(BV_RF_oobSize) X(BV_RF_oobMembershipIndex) X(BV_RF_root) X(BV_RF_maxDepth)                            \
  X(BV_RF_leafLinkedObjHead) X(BV_RF_leafLinkedObjTail) X(BV_RF_tTermMembership) X(BV_RF_nodeMembership)  \
  X(BV_RF_mRecordSize) X(BV_RF_fmRecordSize) X(BV_RF_mpIndexSize) X(BV_RF_masterTimeSize)                \
  X(BV_RF_masterTimeIndex) X(BV_RF_status) X(BV_RF_time) X(BV_RF_eventTypeIndex) X(BV_RF_observation)    \
  X(BV_RF_response) X(BV_RF_xFactorCount) X(BV_RF_rFactorCount) X(BV_RF_xFactorMap) X(BV_RF_xFactorSize)  \
  X(BV_RF_maxFactorLevel) X(BV_RF_factorList) X(BV_RF_BOOT_CT_ptr) X(BV_RF_MEMB_ID_ptr)                  \
  X(BV_RF_splitRuleObj) X(getPreSplitResult) X(randomSplit) X(BV_RF_pNodeMembership)

// Owns all the storage that the engine globals are pointed into, so it must outlive every engine
// call that reads them.
struct GrowFixture {
// The saved_ members are declared first, and their initialisers run before the constructor body,
// so they capture each global's value from before the fixture changes anything.
#define GROW_FIXTURE_DECLARE(v) decltype(v) saved_##v = v;
  GROW_FIXTURE_SAVED(GROW_FIXTURE_DECLARE)
#undef GROW_FIXTURE_DECLARE

  unsigned int n, p, trees;
  // Columns with a pad element at index 0, so that data() is the 1-based view.
  std::vector<std::vector<double>> x;
  // Pointer tables follow the engine's 1-based layout: entry j (column) or t (tree) is used, and
  // entry 0 is padding or null.
  std::vector<double *> xRows;
  // Every tree's entry points at the same xRows table, so all trees read one shared set of
  // covariate columns.
  std::vector<double **> observationRows;
  std::vector<double> time, status, xWeight, xWeightStat, subjWeight;
  std::vector<unsigned int> timeIndex, eventTypeIndex, xFactorMap, xFactorSize;
  std::vector<unsigned int *> timeIndexRows;
  std::vector<double *> statusRows, timeRows;
  std::string xType;
  // Per-tree membership tables, row t belonging to tree t with row 0 unused; each row is 1-based
  // by case.
  std::vector<std::vector<unsigned int>> drawList, drawCount, ibgList, oobList;
  std::vector<std::vector<char>> inBag, outOfBag;
  std::vector<unsigned int *> drawListRows, drawCountRows, ibgRows, oobRows;
  std::vector<char *> inBagRows, outOfBagRows;
  std::vector<unsigned int> ibgSize, oobSize, leafCount, maxDepth;
  std::vector<Node *> roots;
  std::vector<LeafLinkedObj *> heads, tails;
  std::vector<std::vector<Terminal *>> termMembership;
  std::vector<Terminal **> termMembershipRows;
  std::vector<Factor **> factorLists;
  std::vector<std::vector<int>> bootIn, bootCount;
  std::vector<int *> bootInRows, bootCountRows;

  // n cases, covariates given column by column (type 'R' numeric, 'C'
  // factor with codes 1..levels), survival times as grid positions with
  // status 0 (censored) or 1.
  GrowFixture(const std::vector<std::vector<double>> &columns, const std::string &types,
              const std::vector<unsigned int> &timePosition, const std::vector<double> &caseStatus,
              unsigned int treeCount = 1)
      : n(static_cast<unsigned int>(timePosition.size())),
        p(static_cast<unsigned int>(columns.size())),
        trees(treeCount) {
    // The leading space shifts the type string so xType[j] is the type of 1-based column j.
    // BV_RF_xType points into this string, so it must not be reassigned while the fixture lives.
    xType = " " + types;
    xRows.assign(p + 1, nullptr);
    x.resize(p + 1);
    for (unsigned int j = 1; j <= p; ++j) {
      x[j].assign(1, 0.0);
      x[j].insert(x[j].end(), columns[j - 1].begin(), columns[j - 1].end());
      xRows[j] = x[j].data();
    }
    observationRows.assign(trees + 1, xRows.data());
    timeIndex.assign(1, 0);
    timeIndex.insert(timeIndex.end(), timePosition.begin(), timePosition.end());
    time.assign(n + 1, 0.0);
    // Times equal their grid positions, so the largest position sets the master grid size.
    // gridSize starts at 1, so it stays 1 when n is 0.
    unsigned int gridSize = 1;
    for (unsigned int i = 1; i <= n; ++i) {
      time[i] = timeIndex[i];
      if (timeIndex[i] > gridSize) gridSize = timeIndex[i];
    }
    status.assign(1, 0.0);
    status.insert(status.end(), caseStatus.begin(), caseStatus.end());
    timeIndexRows.assign(trees + 1, timeIndex.data());
    statusRows.assign(trees + 1, status.data());
    timeRows.assign(trees + 1, time.data());
    // Holds one event type: entry 1 maps event type 1 to index 1.
    eventTypeIndex.assign(2, 1);
    xWeight.assign(p + 1, 1.0);
    xWeightStat.assign(p + 1, 1.0);
    subjWeight.assign(n + 1, 1.0);
    xFactorMap.assign(p + 1, 0);
    // xFactorSize starts with a pad entry, so factor k has xFactorSize[k] levels. xFactorMap[j]
    // stays 0 for numeric columns and gets the factor number for 'C' columns.
    xFactorSize.assign(1, 0);
    unsigned int maxLevel = 0;
    for (unsigned int j = 1; j <= p; ++j)
      if (xType[j] == 'C') {
        unsigned int levels = 0;
        for (unsigned int i = 1; i <= n; ++i)
          if (x[j][i] > levels) levels = static_cast<unsigned int>(x[j][i]);
        xFactorSize.push_back(levels);
        xFactorMap[j] = static_cast<unsigned int>(xFactorSize.size() - 1);
        if (levels > maxLevel) maxLevel = levels;
      }

    // Draw-list rows get 3 n + 2 entries, unlike the n + 1 of the other per-case tables.
    unsigned int rows = 3 * n + 1;
    drawList.assign(trees + 1, std::vector<unsigned int>(rows + 1, 0));
    drawCount.assign(trees + 1, std::vector<unsigned int>(n + 1, 0));
    ibgList.assign(trees + 1, std::vector<unsigned int>(n + 1, 0));
    oobList.assign(trees + 1, std::vector<unsigned int>(n + 1, 0));
    inBag.assign(trees + 1, std::vector<char>(n + 1, 0));
    outOfBag.assign(trees + 1, std::vector<char>(n + 1, 0));
    termMembership.assign(trees + 1, std::vector<Terminal *>(n + 1, nullptr));
    bootIn.assign(trees + 1, std::vector<int>(n + 1, 0));
    bootCount.assign(trees + 1, std::vector<int>(n + 1, 0));
    drawListRows.assign(trees + 1, nullptr);
    drawCountRows.assign(trees + 1, nullptr);
    ibgRows.assign(trees + 1, nullptr);
    oobRows.assign(trees + 1, nullptr);
    inBagRows.assign(trees + 1, nullptr);
    outOfBagRows.assign(trees + 1, nullptr);
    termMembershipRows.assign(trees + 1, nullptr);
    bootInRows.assign(trees + 1, nullptr);
    bootCountRows.assign(trees + 1, nullptr);
    // Row pointers are taken only after every vector has its final size. Resizing any row
    // afterwards would leave the globals pointing at released storage.
    for (unsigned int t = 1; t <= trees; ++t) {
      drawListRows[t] = drawList[t].data();
      drawCountRows[t] = drawCount[t].data();
      ibgRows[t] = ibgList[t].data();
      oobRows[t] = oobList[t].data();
      inBagRows[t] = inBag[t].data();
      outOfBagRows[t] = outOfBag[t].data();
      termMembershipRows[t] = termMembership[t].data();
      bootInRows[t] = bootIn[t].data();
      bootCountRows[t] = bootCount[t].data();
    }
    ibgSize.assign(trees + 1, 0);
    oobSize.assign(trees + 1, 0);
    leafCount.assign(trees + 1, 0);
    maxDepth.assign(trees + 1, 0);
    roots.assign(trees + 1, nullptr);
    heads.assign(trees + 1, nullptr);
    tails.assign(trees + 1, nullptr);
    factorLists.assign(trees + 1, nullptr);

    // The option words start with only BOOT_MODE_NONE placed from bit 19 before the grow request
    // is selected.
    BV_RF_opt = BOOT_MODE_NONE << 19;
    BV_RF_optHigh = 0;
    useRequest(RF_GROW);
    BV_RF_splitRule = 1;
    BV_RF_nsplit = 0;
    BV_RF_mtry = p;
    BV_RF_nodeSize = 1;
    BV_RF_nodeDepth = -1;
    BV_RF_ntree = trees;
    BV_RF_observationSize = n;
    BV_RF_nImpute = 1;
    // A two-column response with time at index 1 and status at index 2, matching the timeIndex and
    // statusIndex settings below.
    BV_RF_ySize = 2;
    BV_RF_xSize = p;
    BV_RF_xType = &xType[0];
    BV_RF_subjSize = n;
    BV_RF_subjWeight = subjWeight.data();
    BV_RF_bootstrapSize = n;
    BV_RF_bootstrapIn = bootInRows.data();
    BV_RF_xWeightStat = xWeightStat.data();
    BV_RF_xWeight = xWeight.data();
    BV_RF_vtry = 0;
    BV_RF_eventTypeSize = 1;
    BV_RF_tLeafCount = leafCount.data();
    BV_RF_timeIndex = 1;
    BV_RF_statusIndex = 2;
    BV_RF_xWeightType = 1;
    BV_RF_xWeightSorted = nullptr;
    BV_RF_xWeightDensitySize = 0;
    BV_RF_subjWeightType = 1;
    BV_RF_subjWeightSorted = nullptr;
    BV_RF_subjWeightDensitySize = 0;
    BV_RF_bootMembershipIndex = drawListRows.data();
    BV_RF_bootMembershipFlag = inBagRows.data();
    BV_RF_oobMembershipFlag = outOfBagRows.data();
    BV_RF_bootMembershipCount = drawCountRows.data();
    BV_RF_ibgSize = ibgSize.data();
    BV_RF_ibgMembershipIndex = ibgRows.data();
    BV_RF_oobSize = oobSize.data();
    BV_RF_oobMembershipIndex = oobRows.data();
    BV_RF_root = roots.data();
    BV_RF_maxDepth = maxDepth.data();
    BV_RF_leafLinkedObjHead = heads.data();
    BV_RF_leafLinkedObjTail = tails.data();
    BV_RF_tTermMembership = termMembershipRows.data();
    // Node membership tables and the record and index sizes are not built by the fixture; they are
    // null or zero here.
    BV_RF_nodeMembership = nullptr;
    BV_RF_pNodeMembership = nullptr;
    BV_RF_mRecordSize = 0;
    BV_RF_fmRecordSize = 0;
    BV_RF_mpIndexSize = 0;
    // Time positions run 1 .. BV_RF_masterTimeSize, the largest position computed above.
    BV_RF_masterTimeSize = gridSize;
    BV_RF_masterTimeIndex = timeIndexRows.data();
    BV_RF_status = statusRows.data();
    BV_RF_time = timeRows.data();
    BV_RF_eventTypeIndex = eventTypeIndex.data();
    BV_RF_observation = observationRows.data();
    BV_RF_response = nullptr;
    BV_RF_xFactorCount = static_cast<unsigned int>(xFactorSize.size() - 1);
    BV_RF_rFactorCount = 0;
    BV_RF_xFactorMap = xFactorMap.data();
    BV_RF_xFactorSize = xFactorSize.data();
    BV_RF_maxFactorLevel = maxLevel;
    BV_RF_factorList = factorLists.data();
    BV_RF_BOOT_CT_ptr = bootCountRows.data();
    BV_RF_MEMB_ID_ptr = nullptr;
    // The split-search routine pointers are on the saved list too, so a test may replace them and
    // the destructor restores them.
    getPreSplitResult = getPreSplitResultNoMiss;
    randomSplit = randomSplitGeneric;
    // Left null so grow() builds the rule object from BV_RF_splitRule on first use; a test that
    // calls useRule first keeps its own object.
    BV_RF_splitRuleObj = nullptr;

    // Gives each tree t two random chains with distinct negative seeds, for example -1007 and
    // -5011 for tree 1, so runs repeat exactly and trees draw different streams.
    selectParallelRandomRoutines();
    randomStack(trees, 0);
    for (unsigned int t = 1; t <= trees; ++t) {
      randomSetChain(t, -static_cast<int>(1000 + 7 * t));
      randomSetUChain(t, -static_cast<int>(5000 + 11 * t));
    }
  }

  // Unstacks the random streams that the constructor stacked, then writes every saved global and
  // routine pointer back.
  ~GrowFixture() {
    randomUnstack(trees, 0);
#define GROW_FIXTURE_RESTORE(v) v = saved_##v;
    GROW_FIXTURE_SAVED(GROW_FIXTURE_RESTORE)
#undef GROW_FIXTURE_RESTORE
  }

  // Sets the rule number and its split rule object together, so the two never disagree.
  void useRule(unsigned int rule) {
    BV_RF_splitRule = rule;
    BV_RF_splitRuleObj = makeSplitRuleObj(rule);
  }

  // Root of a tree over all cases, as the tree pipeline makes it.
  Node *makeRoot(unsigned int tree) {
    // The root lists every case 1 .. n in a 1-based index vector. The tree's leaf list starts as
    // one link that is both head and tail, and the depth and leaf count are reset.
    Node *root = makeNode(p);
    root->nodeID = 1;
    root->nodeMembrIndex = uivector(1, n);
    root->nodeMembrAlloc = n;
    root->nodeMembrSize = n;
    for (unsigned int i = 1; i <= n; ++i) root->nodeMembrIndex[i] = i;
    BV_RF_root[tree] = root;
    BV_RF_maxDepth[tree] = 0;
    BV_RF_tLeafCount[tree] = 0;
    BV_RF_leafLinkedObjHead[tree] = BV_RF_leafLinkedObjTail[tree] = makeLeafLinkedObj();
    return root;
  }

  // Grows a tree with the current settings; false when the root is refused.
  char grow(unsigned int tree) {
    // Steps run in the pipeline's order: the rule object if none is set, the tree's factors, a
    // fresh root, then recursive growth. rmbr and ambr are counters owned by this call and then
    // dropped.
    if (BV_RF_splitRuleObj == nullptr) useRule(BV_RF_splitRule);
    stackFactorInSitu(tree);
    Node *root = makeRoot(tree);
    unsigned int rmbr = 0, ambr = 0;
    return growTreeRecursive(1, 1, 0, tree, root, &rmbr, &ambr);
  }

  // Terminal links of a tree in leaf-list order.
  std::vector<LeafLinkedObj *> leaves(unsigned int tree) const {
    std::vector<LeafLinkedObj *> out;
    // The walk starts after the head link that makeRoot creates. It must follow makeRoot or grow
    // for this tree, because the head entry is null until then.
    for (LeafLinkedObj *l = BV_RF_leafLinkedObjHead[tree]->fwdLink; l != nullptr; l = l->fwdLink) out.push_back(l);
    return out;
  }

  // Copies are deleted because the engine globals point into this instance's vectors, and a second
  // destructor would restore the saved values twice.
  GrowFixture(const GrowFixture &) = delete;
  GrowFixture &operator=(const GrowFixture &) = delete;
};

#endif
