/*
 * Runs the shared steps of a node's split search. preSplit decides whether the node may split and
 * lists its usable bag positions, then covariates are drawn up to mtry. For each drawn covariate,
 * phase 1 gathers its working members and distinct values, phase 2 turns them into candidate
 * points or factor level sets, virtuallySplitNodeGeneric assigns members to daughters for one
 * candidate, and updateMaximumSplitGeneric keeps the best. randomSplitGeneric shows the order
 * these calls need, with each stack step undone by its unstack step in reverse. Lists and buffers
 * live in per-thread scratch reused node after node, and an Alloc field of 0 marks a list the node
 * does not own.
 */
#include "engine/grow/split_search.h"

#include <Rinternals.h>

#include <cmath>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/impute.h"
#include "engine/data/data_state.h"
#include "engine/core/family.h"
#include "engine/grow/draw_index.h"
#include "engine/grow/factor.h"
#include "engine/grow/split_order.h"
#include "engine/core/split_rule_table.h"
#include "engine/grow/split_ranks.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/prefetch.h"
#include "engine/numeric/random.h"
#include "engine/numeric/sort.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "engine/numeric/thread_scratch.h"

namespace {
// Shared threshold: a node's response or time variance must exceed it for the node to split, and a
// candidate must beat the best statistic by more than it to replace the best.
constexpr double kEpsilon = 1e-9;

// Missing-data branches apply on the first pass when cases with missing
// values are set aside rather than imputed.
bool skipsMissing(char imputedPassFlag) {
  return BV_RF_mRecordSize > 0 && !imputedPassFlag && runRequest().missingSkip;
}

bool caseHasMissingResponse(unsigned int caseIndex) {
  // The map gives a case's row among the records with missing values, or 0 when the case has none.
  // A response counts as missing when any of that row's ySize response flags is 1.
  unsigned int r = BV_RF_mRecordMap[caseIndex];
  if (r == 0) return false;
  for (unsigned int k = 1; k <= BV_RF_ySize; ++k)
    if (BV_RF_mpSign[k][r] == 1) return true;
  return false;
}

bool caseHasMissingCovariate(unsigned int caseIndex, unsigned int covariate) {
  unsigned int r = BV_RF_mRecordMap[caseIndex];
  // Covariate flags follow the response flags in the same record, hence the ySize offset.
  return r != 0 && BV_RF_mpSign[BV_RF_ySize + covariate][r] == 1;
}

// Mean squared deviation over the usable members.
double usableVariance(const double *values, const Node *node, double *mean) {
  // Two passes, first the mean and then the squared deviations about it; each reaches a case
  // through its present position, then its bag position, then its case index. The divisor is n,
  // not n - 1, and an empty list gives mean and variance 0.
  unsigned int n = node->presentMembrSize;
  double sum = 0;
  for (unsigned int i = 1; i <= n; ++i) sum += values[node->bagMembrIndex[node->presentMembrIndex[i]]];
  double m = n > 0 ? sum / n : 0;
  double ss = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    double d = values[node->bagMembrIndex[node->presentMembrIndex[i]]] - m;
    ss += d * d;
  }
  *mean = m;
  return n > 0 ? ss / n : 0;
}

char survivalSplittable(unsigned int tree, Node *node) {
  // The node can split when its usable members could separate by event: any censored member plus
  // at least one event type, two or more event types, or a single type whose times vary. For
  // example, five members all with event type 1 at one time give variance 0 and no split.
  double *status = BV_RF_status[tree];
  double *time = BV_RF_time[tree];
  unsigned int typeCount = BV_RF_eventTypeSize;
  // At least one slot, so the vector has a valid range even when there are no event types.
  unsigned int *perType = uivector(1, typeCount > 0 ? typeCount : 1);
  for (unsigned int j = 1; j <= typeCount; ++j) perType[j] = 0;
  unsigned int censored = 0;
  const unsigned int *bag = node->bagMembrIndex, *present = node->presentMembrIndex;
  const unsigned int usable = node->presentMembrSize;
  for (unsigned int i = 1; i <= usable; ++i) {
    prefetch::readAhead(i, usable, [status, bag, present](unsigned int k) { return status + bag[present[k]]; });
    double s = status[bag[present[i]]];
    // A missing status counts as neither event nor censored.
    if (std::isnan(s)) continue;
    if (s > 0) {
      // Statuses above zero are events, mapped to their type through the index when there is one
      // and to type 1 otherwise. A type outside 1..typeCount is not counted, and zero or negative
      // statuses count as censored.
      unsigned int type = BV_RF_eventTypeIndex != nullptr ? BV_RF_eventTypeIndex[static_cast<unsigned int>(s)] : 1;
      if (type >= 1 && type <= typeCount) ++perType[type];
    } else {
      ++censored;
    }
  }
  unsigned int typesPresent = 0;
  for (unsigned int j = 1; j <= typeCount; ++j)
    if (perType[j] > 0) ++typesPresent;
  free_uivector(perType, 1, typeCount > 0 ? typeCount : 1);
  if (censored > 0) return typesPresent >= 1;
  if (typesPresent >= 2) return 1;
  if (typesPresent == 1) {
    double mean;
    // Only the spread of the times can separate members here; the mean is not used.
    return usableVariance(time, node, &mean) > kEpsilon;
  }
  return 0;
}

thread_local ThreadScratch<std::vector<unsigned int>> presentScratch;

char preSplit(unsigned int tree, Node *node, char imputedPassFlag, char skipResponseCheck, bool missingBranches) {
  // Reset first, so every early return leaves the node with no usable members.
  node->presentMembrSize = 0;
  // The node needs at least twice the node size in bag members: with a node size of 5, a node of 9
  // members stops here and one of 10 goes on.
  if (node->bagMembrSize < 2 * BV_RF_nodeSize) return 0;
  // A negative depth limit means no limit.
  if (BV_RF_nodeDepth >= 0 && node->depth >= static_cast<unsigned int>(BV_RF_nodeDepth)) return 0;
  // Catches an empty bag when the node size is 0.
  if (node->bagMembrSize == 0) return 0;

  // The list lives only while the node's split is searched, and a thread
  // searches one node at a time: it is the thread's, not the node's.
  unsigned int n = node->bagMembrSize;
  std::vector<unsigned int> &present = *presentScratch;
  // The list is 1-based, so it needs n + 1 slots. It only grows, and each node overwrites the
  // previous node's contents.
  if (present.size() < static_cast<size_t>(n) + 1) present.resize(static_cast<size_t>(n) + 1);
  node->presentMembrIndex = present.data();
  // Alloc 0 marks the list as the thread's, so unstackPreSplit leaves it unfreed.
  node->presentMembrAlloc = 0;
  unsigned int usable = 0;
  // Cases with a missing response are dropped only by the Generic variant, only on a first pass
  // that skips missing values, and only when the response is checked.
  bool filter = missingBranches && skipsMissing(imputedPassFlag) && !skipResponseCheck;
  for (unsigned int p = 1; p <= n; ++p)
    if (!filter || !caseHasMissingResponse(node->bagMembrIndex[p])) node->presentMembrIndex[++usable] = p;
  node->presentMembrSize = usable;

  char splittable;
  // A skipped check always splits. Otherwise survival data are judged by their events, other data
  // by the variance of the first response, and with no response the node does not split.
  if (skipResponseCheck) {
    splittable = 1;
  } else if (BV_RF_timeIndex > 0 && BV_RF_statusIndex > 0) {
    splittable = usable > 0 ? survivalSplittable(tree, node) : 0;
  } else if (BV_RF_ySize > 0 && BV_RF_response != nullptr && BV_RF_response[tree] != nullptr) {
    double mean = 0;
    splittable = usable > 0 && usableVariance(BV_RF_response[tree][1], node, &mean) > kEpsilon;
    // The usable mean is kept on the node; the regression tables centre the response on it.
    node->mean = mean;
  } else {
    splittable = 0;
  }
  if (!splittable) {
    // The scratch list is only unlinked, never freed.
    node->presentMembrIndex = nullptr;
    node->presentMembrAlloc = 0;
    node->presentMembrSize = 0;
    return 0;
  }
  // The working list starts as the usable list itself, shared rather than copied, with Alloc 0 so
  // that releasing it frees nothing.
  node->splitMembrIndex = node->presentMembrIndex;
  node->splitMembrSize = node->presentMembrSize;
  node->splitMembrAlloc = 0;
  return 1;
}

// A covariate's working list, when it differs from the usable positions.
void releaseWorkingList(Node *node) {
  // Only a list made by phase 1 has Alloc above 0; afterwards the working list points back at the
  // usable list.
  if (node->splitMembrAlloc > 0) free_uivector(node->splitMembrIndex, 1, node->splitMembrAlloc);
  node->splitMembrIndex = node->presentMembrIndex;
  node->splitMembrSize = node->presentMembrSize;
  node->splitMembrAlloc = 0;
}
}  // namespace

void initSplitInfoMax(SplitInfoMax *max, unsigned int indicatorSize) {
  // A NaN bestStat means no split has been recorded yet; summarizeSplitResult and the loop in
  // randomSplitGeneric both test it. The indicator exists only for a positive size.
  max->indicatorSize = indicatorSize;
  max->indicator = indicatorSize > 0 ? cvector(1, indicatorSize) : nullptr;
  max->bestStat = NA_REAL;
  max->bestCovariate = 0;
  max->bestSplitPoint = NA_REAL;
  max->bestSplitNext = NA_REAL;
  max->bestSplitRank = kUnranked;
  max->bestNextRank = 0;
  max->bestWordCount = 0;
  max->bestWords = nullptr;
  max->summaryStat = NA_REAL;
}

void releaseSplitInfoMax(SplitInfoMax *max) {
  // Pointers are reset, so a second release frees nothing twice; the sizes are left as they were.
  if (max->indicator != nullptr) free_cvector(max->indicator, 1, max->indicatorSize);
  if (max->bestWords != nullptr) free_uivector(max->bestWords, 1, max->bestWordCount);
  max->indicator = nullptr;
  max->bestWords = nullptr;
}

SplitInfoMax *makeSplitInfoMax(unsigned int indicatorSize) {
  SplitInfoMax *max = static_cast<SplitInfoMax *>(gblock(sizeof(SplitInfoMax)));
  initSplitInfoMax(max, indicatorSize);
  return max;
}

void freeSplitInfoMax(SplitInfoMax *max) {
  // A null pointer is accepted and ignored.
  if (max == nullptr) return;
  releaseSplitInfoMax(max);
  free_gblock(max);
}

char summarizeSplitResult(SplitInfoMax *max) {
  // Returns 0 when no candidate was ever accepted, leaving summaryStat NaN; otherwise the best
  // statistic becomes the summary.
  if (ISNAN(max->bestStat)) return 0;
  max->summaryStat = max->bestStat;
  return 1;
}

SplitRuleObj *makeSplitRuleObj(unsigned int rule) {
  // An unknown code is fatal here, unlike in splitRuleOf.
  const SplitRuleEntry *entry = findSplitRule(rule);
  if (entry == nullptr) fatalInternal("Split rule not found:  %10d", rule);
  // A rule with a variable routine is read through its pointer now, so the object holds the
  // routine that pointer names at creation.
  SplitRuleFunc function = entry->variable != nullptr ? *entry->variable : entry->direct;
  // The custom row names no routine, so one is chosen from the data: survival data take the
  // competing-risk or survival routine according to the run's family, and any other data the
  // multivariate one.
  if (entry->family == RuleFamily::Custom) {
    if (BV_RF_timeIndex > 0 && BV_RF_statusIndex > 0)
      function = runFamily().competingRisks() ? customCompetingRiskSplit : customSurvivalSplit;
    else
      function = customMultivariateSplit;
  }
  if (!entry->built) fatalInternal("Split rule not available in this build:  %10d", rule);
  SplitRuleObj *obj = static_cast<SplitRuleObj *>(gblock(sizeof(SplitRuleObj)));
  obj->rule = rule;
  obj->function = function;
  return obj;
}

void freeSplitRuleObj(SplitRuleObj *obj) { free_gblock(obj); }

char getBestSplit(unsigned int tree, Node *node, unsigned int rule, SplitInfoMax *max, char imputedPassFlag) {
  // The run's rule object must exist and match the rule asked for; otherwise the call is fatal.
  if (BV_RF_splitRuleObj == nullptr || BV_RF_splitRuleObj->rule != rule)
    fatalInternal("Split rule object missing for rule:  %10d", rule);
  return BV_RF_splitRuleObj->function(tree, node, max, imputedPassFlag);
}

char getPreSplitResultGeneric(unsigned int tree, Node *node, char imputedPassFlag, char skipResponseCheck) {
  // Drops members with a missing response when missing values are skipped.
  return preSplit(tree, node, imputedPassFlag, skipResponseCheck, true);
}

char getPreSplitResultNoMiss(unsigned int tree, Node *node, char imputedPassFlag, char skipResponseCheck) {
  // Keeps members with a missing response.
  return preSplit(tree, node, imputedPassFlag, skipResponseCheck, false);
}

void unstackPreSplit(unsigned int, Node *node) {
  // The working list is released first, since it may share the usable list. The usable list is
  // freed only when the node owns it, and preSplit always leaves its Alloc at 0.
  releaseWorkingList(node);
  if (node->presentMembrAlloc > 0) free_uivector(node->presentMembrIndex, 1, node->presentMembrAlloc);
  node->presentMembrIndex = nullptr;
  node->presentMembrAlloc = 0;
  node->presentMembrSize = 0;
  node->splitMembrIndex = nullptr;
  node->splitMembrSize = 0;
}

// Uniform draws of the candidate covariates, the common case, take their
// table from the thread's storage: a node's draws end before any other
// node's begin on the thread, and a table made and released for every node
// costs more than the draws themselves.
struct UniformCovariateDraw {
  DistributionObj obj{};
  std::vector<unsigned int> table;
};
static thread_local ThreadScratch<UniformCovariateDraw> uniformDrawScratch;

DistributionObj *stackRandomCovariatesGeneric(unsigned int tree, Node *node) {
  if (BV_RF_xWeightType == 1) {
    // The weightType 1 branch reuses the thread's object and table. The object is reset on every
    // call, so no field of the previous node's draw survives.
    UniformCovariateDraw &draw = *uniformDrawScratch;
    const unsigned int n = node->xSize;
    // A 1-based table of xSize + 1 slots that only grows.
    if (draw.table.size() < static_cast<size_t>(n) + 1) draw.table.resize(static_cast<size_t>(n) + 1);
    DistributionObj *obj = &draw.obj;
    *obj = DistributionObj{};
    obj->weightType = 1;
    obj->flags = node->permissibleFlag;
    obj->indexList = node->permissibleIndex;
    obj->size = n;
    obj->uniformTable = draw.table.data();
    listUniformEntries(obj);
    return obj;
  }
  // Other weightings get a fresh object whose CDF is built from the run's covariate weights;
  // unstackRandomCovariatesGeneric frees it.
  DistributionObj *obj = makeDistributionObjRaw();
  obj->weightType = BV_RF_xWeightType;
  obj->flags = node->permissibleFlag;
  obj->indexList = node->permissibleIndex;
  obj->size = node->xSize;
  obj->weight = BV_RF_xWeight;
  obj->weightSorted = BV_RF_xWeightSorted;
  obj->densitySize = BV_RF_xWeightDensitySize;
  initializeCDFNew(tree, obj);
  return obj;
}

void unstackRandomCovariatesGeneric(unsigned int tree, DistributionObj *distribution) {
  // The thread's uniform object is recognised by its address and kept.
  if (distribution == &uniformDrawScratch->obj) return;
  discardCDFNew(tree, distribution);
  freeDistributionObjRaw(distribution);
}

char selectRandomCovariatesGeneric(unsigned int tree, Node *node, DistributionObj *distribution, char *factorFlag,
                                   unsigned int *covariate, unsigned int *drawCount) {
  // Draws stop after mtry covariates, or earlier when the sampler returns 0.
  if (*drawCount >= BV_RF_mtry) return 0;
  unsigned int drawn = sampleFromCDFNew(ran1B, tree, distribution);
  if (drawn == 0) return 0;
  updateCDFNew(tree, distribution);
  ++(*drawCount);
  // The node's imputed values of a candidate are written when it is drawn.
  if (BV_RF_mRecordSize > 0) imputeDeferredCovariate(tree, node, drawn);
  *covariate = drawn;
  *factorFlag = BV_RF_xType[drawn] == 'C' ? 1 : 0;
  return 1;
}

// A node's search finishes before any other node's starts on the same
// thread, so its flags and split vector live in per-thread storage that is
// reused from node to node and tree to tree for the run.
static thread_local ThreadScratch<std::vector<char>> daughterFlagScratch;
static thread_local ThreadScratch<std::vector<double>> splitVectorScratch;

void stackSplitPreliminary(unsigned int n, char **daughterFlag, double **splitVector) {
  // At least two slots, so position 1 exists even when n is 0. Both buffers only grow and are
  // indexed by bag position from 1.
  const size_t size = static_cast<size_t>(n > 0 ? n : 1) + 1;
  if (daughterFlagScratch->size() < size) daughterFlagScratch->resize(size);
  if (splitVectorScratch->size() < size) splitVectorScratch->resize(size);
  *daughterFlag = daughterFlagScratch->data();
  *splitVector = splitVectorScratch->data();
}

// Nothing to release: the buffers stay with the thread.
void unstackSplitPreliminary(unsigned int, char *, double *) {}

// Covariate values of the working list and their order; this runs for
// every covariate of every node, so the storage is kept per thread for the
// run.  The order handed out stays valid until the next call.
static thread_local ThreadScratch<std::vector<double>> phase1Scratch;
static thread_local ThreadScratch<std::vector<unsigned int>> phase1OrderScratch;
// Positions still to draw from when candidates are drawn in phase 2.
static thread_local ThreadScratch<std::vector<unsigned int>> phase2DrawScratch;
static thread_local ThreadScratch<std::vector<double>> pointScratch;

static thread_local ThreadScratch<std::vector<char>> levelSeenScratch;

// The distinct level codes among values[1..w], ascending, into
// splitVector; their count.  Codes are whole numbers 1..levels; a value
// that is not one leaves the work to the sort (returns 0).
static unsigned int presentLevels(unsigned int w, const double *values, unsigned int levels, double *splitVector) {
  // For example, w of 4 with values 2, 3, 2, 1 and 3 levels gives splitVector 1, 2, 3 and a count
  // of 3. A value of 2.5, 0 or NaN fails the test and returns 0.
  std::vector<char> &seen = *levelSeenScratch;
  seen.assign(static_cast<size_t>(levels) + 1, 0);
  for (unsigned int j = 1; j <= w; ++j) {
    const double v = values[j];
    if (!(v >= 1 && v <= levels) || v != std::floor(v)) return 0;
    seen[static_cast<unsigned int>(v)] = 1;
  }
  unsigned int distinct = 0;
  for (unsigned int l = 1; l <= levels; ++l)
    if (seen[l]) splitVector[++distinct] = l;
  return distinct;
}

unsigned int stackAndConstructSplitVectorGenericPhase1(unsigned int tree, Node *node, unsigned int covariate,
                                                       double *splitVector, unsigned int **sortIndex,
                                                       char imputedPassFlag) {
  *sortIndex = nullptr;
  // Any previous covariate's working list is dropped first.
  releaseWorkingList(node);
  // On a pass that skips missing values, the working list is rebuilt from the usable list without
  // the members missing this covariate. Alloc records its size so it can be freed later.
  if (skipsMissing(imputedPassFlag)) {
    unsigned int n = node->presentMembrSize;
    unsigned int *list = uivector(1, n > 0 ? n : 1);
    unsigned int size = 0;
    for (unsigned int i = 1; i <= n; ++i) {
      unsigned int p = node->presentMembrIndex[i];
      if (!caseHasMissingCovariate(node->bagMembrIndex[p], covariate)) list[++size] = p;
    }
    node->splitMembrIndex = list;
    node->splitMembrSize = size;
    node->splitMembrAlloc = n > 0 ? n : 1;
  }
  unsigned int w = node->splitMembrSize;
  unsigned int distinct = 0;
  if (w > 0) {
    double *column = BV_RF_observation[tree][covariate];
    // Values are gathered in working order from position 1; the scratch is resized to w + 1 on
    // every call.
    phase1Scratch->resize(w + 1);
    double *values = phase1Scratch->data();
    for (unsigned int j = 1; j <= w; ++j) values[j] = column[node->bagMembrIndex[node->splitMembrIndex[j]]];
    phase1OrderScratch->resize(w + 1);
    unsigned int *order = phase1OrderScratch->data();
    if (BV_RF_xType[covariate] == 'C') {
      // A factor's candidates read its members in working order, never
      // sorted: only the node's levels are needed, and a table of the
      // levels finds them without sorting the members' many ties.
      distinct = presentLevels(w, values, BV_RF_xFactorSize[BV_RF_xFactorMap[covariate]], splitVector);
      // With two or more levels the order is the identity, so candidates read members in working
      // order.
      if (distinct >= 2) {
        for (unsigned int j = 1; j <= w; ++j) order[j] = j;
        *sortIndex = order;
        return distinct;
      }
      // A single level makes the covariate constant here, so it is handled below as such. A count
      // of 0 means the codes were not whole levels, and the values are then sorted like a
      // number's.
      if (distinct == 1) w = 0;
    }
  }
  if (w > 0) {
    double *values = phase1Scratch->data();
    unsigned int *order = phase1OrderScratch->data();
    // Distinct values are collected in ascending sorted order, skipping ties: sorted values 1, 1,
    // 2, 5, 5 give 1, 2, 5 and a count of 3.
    orderSplitValues(w, values, node->splitMembrIndex, node->bagMembrIndex, order);
    splitVector[1] = values[order[1]];
    distinct = 1;
    for (unsigned int k = 2; k <= w; ++k) {
      double v = values[order[k]];
      if (v > splitVector[distinct]) splitVector[++distinct] = v;
    }
    if (distinct >= 2) {
      *sortIndex = order;
      return distinct;
    }
  }
  // Constant in this node: never offered again in its subtree.
  node->permissibleFlag[covariate] = 0;
  node->permissibleStruckFlag = 1;
  releaseWorkingList(node);
  return 0;
}

unsigned int stackAndConstructSplitVectorGenericPhase2(unsigned int tree, Node *node, unsigned int covariate,
                                                       double *splitVector, unsigned int distinctCount,
                                                       char factorFlag, char *deterministic,
                                                       unsigned int *mwcpSize, void **candidates) {
  // Fewer than two distinct values allow no split, and that is fatal here.
  if (distinctCount <= 1)
    fatalInternal("Split vector is of insufficient size in Stack Phase II allocation:  %10d",
                  distinctCount);
  unsigned int d = distinctCount;
  unsigned int count = 0;
  *deterministic = 0;
  // A random rule gets a single candidate, whatever nsplit says.
  const bool random = splitRuleOf(BV_RF_splitRule).random;
  if (!factorFlag) {
    *mwcpSize = 0;
    // A covariate's points are used up before the next covariate's are
    // made, so the thread's storage serves them all.
    const unsigned int most =
        random ? 1 : (BV_RF_nsplit == 0 || d <= BV_RF_nsplit + 1) ? d - 1 : BV_RF_nsplit;
    if (pointScratch->size() < static_cast<size_t>(most) + 1) pointScratch->resize(static_cast<size_t>(most) + 1);
    double *points = pointScratch->data();
    if (random) {
      count = 1;
      // One point drawn from positions 1..d - 1.
      points[1] = splitVector[drawIndex(ran1B(tree), d - 1)];
    } else if (BV_RF_nsplit == 0 || d <= BV_RF_nsplit + 1) {
      count = d - 1;
      for (unsigned int i = 1; i <= count; ++i) points[i] = splitVector[i];
      *deterministic = 1;
    } else {
      // Draws without repeats: each chosen position is replaced by the last remaining one and the
      // pool shrinks, so nsplit distinct positions come out.
      count = BV_RF_nsplit;
      phase2DrawScratch->resize(d);
      unsigned int *work = phase2DrawScratch->data();
      for (unsigned int i = 1; i <= d - 1; ++i) work[i] = i;
      unsigned int m = d - 1;
      for (unsigned int i = 1; i <= count; ++i) {
        unsigned int k = drawIndex(ran1B(tree), m);
        points[i] = splitVector[work[k]];
        work[k] = work[m];
        --m;
      }
      // Points must ascend, because virtuallySplitNodeGeneric moves members left cumulatively
      // along the sorted order from one point to the next.
      qksort(points, count);
    }
    *candidates = points;
    // The returned length is one more than the number of candidates; unstackSplitVectorGeneric
    // takes the one back off.
    return count + 1;
  }

  unsigned int levels = BV_RF_xFactorSize[BV_RF_xFactorMap[covariate]];
  // Each word holds 32 levels, rounded up, so 40 levels take 2 words.
  unsigned int words = (levels >> 5) + ((levels & 31) ? 1 : 0);
  *mwcpSize = words;
  // Factor objects are cached per tree by the node's level count d and made on first use.
  Factor *f = BV_RF_factorList[tree][d];
  if (f == nullptr) f = BV_RF_factorList[tree][d] = makeFactor(d, 0);
  // Number of distinct splits; exact for up to 32 levels.
  double splits = d <= 32 ? static_cast<double>(static_cast<unsigned int *>(f->cardinalGroupSize)[f->cardinalGroupCount + 1])
                          : static_cast<double>(static_cast<double *>(f->cardinalGroupSize)[f->cardinalGroupCount + 1]);
  unsigned int bag = node->bagMembrSize;
  bool all;
  // All splits are enumerated only when d is at most 32 and their count is below the bag size
  // (with nsplit 0) or at most min(nsplit, bag size); otherwise that many random level sets are
  // drawn. For example, nsplit 10 with a bag of 50 enumerates when there are at most 10 distinct
  // splits.
  if (random) {
    all = false;
    count = 1;
  } else if (BV_RF_nsplit == 0) {
    all = d <= 32 && splits < static_cast<double>(bag);
    count = all ? static_cast<unsigned int>(splits) : bag;
  } else {
    unsigned int m = BV_RF_nsplit < bag ? BV_RF_nsplit : bag;
    all = d <= 32 && splits <= static_cast<double>(m);
    count = all ? static_cast<unsigned int>(splits) : m;
  }
  // Candidate c, counted from 0, occupies the words from c * words + 1 onward in the 1-based
  // vector.
  unsigned int *pairs = uivector(1, count * words);
  if (all) {
    // Each enumerated split is converted to words over the covariate's levels, using the node's
    // level codes in splitVector.
    bookFactor(f);
    unsigned int c = 0;
    unsigned int *groupSize = static_cast<unsigned int *>(f->cardinalGroupSize);
    for (unsigned int k = 1; k <= f->cardinalGroupCount; ++k)
      for (unsigned int s = 1; s <= groupSize[k]; ++s) {
        convertRelToAbsBinaryPair(tree, d, levels, f->cardinalGroupBinary[k][s], splitVector, pairs + c * words);
        ++c;
      }
    *deterministic = 1;
  } else {
    for (unsigned int c = 0; c < count; ++c) getRandomPair(tree, d, levels, splitVector, pairs + c * words);
  }
  *candidates = pairs;
  return count + 1;
}

// The order from phase 1 and numeric points live in the split search's
// per-thread storage.
void unstackSplitVectorGeneric(unsigned int, Node *node, unsigned int splitLength, char factorFlag,
                               unsigned int mwcpSize, void *candidates, unsigned int *) {
  // Only factor candidates were allocated, as count * mwcpSize words, matching phase 2; numeric
  // points stay in the thread's scratch.
  unsigned int count = splitLength > 0 ? splitLength - 1 : 0;
  if (candidates != nullptr && count > 0 && factorFlag)
    free_uivector(static_cast<unsigned int *>(candidates), 1, count * mwcpSize);
  releaseWorkingList(node);
}

unsigned int virtuallySplitNodeGeneric(unsigned int, Node *node, char factorFlag, unsigned int mwcpSize,
                                       double *observation, unsigned int *sortIndex, void *candidates,
                                       unsigned int candidate, char *daughterFlag, unsigned int *leftSize,
                                       unsigned int start, unsigned int *next) {
  // Assigns daughters for one candidate, numbered from 1, and flags members by bag position. A
  // factor candidate reclassifies every working member. A numeric one works incrementally:
  // starting at sorted position start with leftSize members already left, it flags members left
  // while their value is at most the point, flags the first larger one right, and returns that
  // position in next for the next, larger point. With sorted values 1, 2, 2, 5, point 1 gives left
  // 1 and next 2; point 2 then adds two more, giving left 3 and next 4.
  unsigned int w = node->splitMembrSize;
  const unsigned int *working = node->splitMembrIndex;
  const unsigned int *bag = node->bagMembrIndex;
  unsigned int left;
  if (factorFlag) {
    unsigned int *words = static_cast<unsigned int *>(candidates) + (candidate - 1) * mwcpSize;
    left = 0;
    for (unsigned int j = 1; j <= w; ++j) {
      unsigned int p = working[j];
      char side = splitOnFactor(static_cast<unsigned int>(observation[bag[p]]), words);
      daughterFlag[p] = side;
      if (side == 1) ++left;
    }
    *next = start;
  } else {
    double point = static_cast<double *>(candidates)[candidate];
    left = *leftSize;
    unsigned int k = start;
    for (; k <= w; ++k) {
      unsigned int p = working[sortIndex[k]];
      if (point - observation[bag[p]] >= 0) {
        daughterFlag[p] = 1;
        ++left;
      } else {
        daughterFlag[p] = 2;
        break;
      }
    }
    *next = k;
  }
  *leftSize = left;
  // An empty daughter on either side is fatal.
  if (left == 0 || left == w) {
    fatalInternal("Left or Right Daughter of size zero:  (%10d, %10d)", left, w);
  }
  return left;
}

char updateMaximumSplitGeneric(unsigned int, Node *, double statistic, unsigned int covariate, unsigned int candidate,
                               char factorFlag, unsigned int mwcpSize, void *candidates, SplitInfoMax *max) {
  // A NaN statistic is never recorded.
  if (ISNAN(statistic)) return 0;
  // The statistic is scaled by the covariate's weight before comparing.
  double s = statistic * BV_RF_xWeightStat[covariate];
  // A new statistic must exceed the best by more than kEpsilon, so ties keep the earlier
  // candidate; the first valid statistic always enters.
  if (!ISNAN(max->bestStat) && s - max->bestStat <= kEpsilon) return 0;
  max->bestStat = s;
  max->bestCovariate = covariate;
  if (!factorFlag) {
    max->bestSplitPoint = static_cast<double *>(candidates)[candidate];
    max->bestSplitNext = NA_REAL;
    max->bestSplitRank = kUnranked;
    // Any factor words from an earlier best are released.
    if (max->bestWords != nullptr) free_uivector(max->bestWords, 1, max->bestWordCount);
    max->bestWords = nullptr;
    max->bestWordCount = 0;
  } else {
    // The words buffer is reused when the word count matches and reallocated otherwise.
    if (max->bestWords != nullptr && max->bestWordCount != mwcpSize) {
      free_uivector(max->bestWords, 1, max->bestWordCount);
      max->bestWords = nullptr;
    }
    if (max->bestWords == nullptr) max->bestWords = uivector(1, mwcpSize);
    max->bestWordCount = mwcpSize;
    const unsigned int *words = static_cast<unsigned int *>(candidates) + (candidate - 1) * mwcpSize;
    for (unsigned int k = 1; k <= mwcpSize; ++k) max->bestWords[k] = words[k];
    max->bestSplitPoint = NA_REAL;
    max->bestSplitNext = NA_REAL;
    max->bestSplitRank = kUnranked;
  }
  return 1;
}

char randomSplitGeneric(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  char skipResponseCheck;
  // Survival data are always checked. Other data are checked only when there is exactly one
  // response, factor or not, and several responses skip the check.
  if (BV_RF_timeIndex > 0 && BV_RF_statusIndex > 0) {
    skipResponseCheck = 0;
  } else {
    bool single = (BV_RF_rFactorCount == 1 && BV_RF_rNonFactorCount == 0) ||
                  (BV_RF_rFactorCount == 0 && BV_RF_rNonFactorCount == 1);
    skipResponseCheck = single ? 0 : 1;
  }
  // When the node may not split, the result is read from max as it stands.
  if (!getPreSplitResult(tree, node, imputedPassFlag, skipResponseCheck)) {
    unstackPreSplit(tree, node);
    return summarizeSplitResult(max);
  }
  char *daughterFlag;
  double *splitVector;
  stackSplitPreliminary(node->bagMembrSize, &daughterFlag, &splitVector);
  DistributionObj *distribution = stackRandomCovariates(tree, node);
  unsigned int drawCount = 0, covariate = 0;
  char factorFlag = 0;
  // Covariates are drawn until one yields a split: the first with two or more distinct values
  // wins, and constant ones are skipped.
  while (ISNAN(max->bestStat) &&
         selectRandomCovariates(tree, node, distribution, &factorFlag, &covariate, &drawCount)) {
    unsigned int *sortIndex = nullptr;
    unsigned int distinct =
        stackAndConstructSplitVectorGenericPhase1(tree, node, covariate, splitVector, &sortIndex, imputedPassFlag);
    if (distinct == 0) continue;
    char deterministic;
    unsigned int mwcpSize;
    void *candidates;
    unsigned int splitLength = stackAndConstructSplitVectorGenericPhase2(
        tree, node, covariate, splitVector, distinct, factorFlag, &deterministic, &mwcpSize, &candidates);
    // Every working member starts on the right, as the numeric walk in virtuallySplitNodeGeneric
    // expects.
    for (unsigned int j = 1; j <= node->splitMembrSize; ++j) daughterFlag[node->splitMembrIndex[j]] = 2;
    unsigned int leftSize = 0, next = 0;
    virtuallySplitNode(tree, node, factorFlag, mwcpSize, BV_RF_observation[tree][covariate], sortIndex, candidates,
                       1, daughterFlag, &leftSize, 1, &next);
    // A valid split records the statistic 0, which also ends the loop because bestStat is then no
    // longer NaN.
    double statistic = (leftSize > 0 && leftSize < node->splitMembrSize) ? 0.0 : NA_REAL;
    updateMaximumSplit(tree, node, statistic, covariate, 1, factorFlag, mwcpSize, candidates, max);
    unstackSplitVector(tree, node, splitLength, factorFlag, mwcpSize, candidates, sortIndex);
  }
  // Released in the reverse order of their stacking.
  unstackRandomCovariates(tree, distribution);
  unstackSplitPreliminary(node->bagMembrSize, daughterFlag, splitVector);
  unstackPreSplit(tree, node);
  return summarizeSplitResult(max);
}
