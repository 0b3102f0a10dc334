// The search shared by the split rules whose statistic is kept in
// left-daughter tables.  A rule supplies a Tables type with
//   void build(unsigned int tree, const Node *node)  node tables over the working list
//   void resetLeft()                                 empty left daughter
//   void addLeft(unsigned int position)              one working position joins the left
//   double statistic(unsigned int leftSize) const    NA_REAL drops the candidate
// and optionally
//   void planLeft(unsigned int candidates, double members)  how to keep the left sums
//   double statisticAbove(unsigned int leftSize, double bar) const
//                                                    the statistic where it may exceed bar
//                                                    (> 0), else any value below bar
//   bool prepareNode(unsigned int tree, Node *node)  once the node may split; false: no split
//   bool beginCovariate(unsigned int tree, Node *node, unsigned int covariate)
//                                                    before a covariate's candidates; true
//                                                    rebuilds the tables for it
//   static constexpr char kSkipResponseCheck = 1     rules that judge their scored
//                                                    variables themselves
//   void tallyBuckets(const unsigned int *bucket, unsigned int buckets)
//   unsigned int addLeftBucket(unsigned int b)       tables of counts, whose left sums do
//                                                    not depend on the order members join:
//                                                    the members tallied by the candidate
//                                                    that moves them left (bucket[1..w] in
//                                                    1..buckets), then candidate b's members
//                                                    all join the left; returns the left size
// and the search walks numeric candidates in ascending order, so each one
// only adds the members it newly moves to the left (grouped by candidate
// through the covariate ranks where they apply, else in sorted order).
#ifndef BRISVANE_GROW_SPLIT_SKELETON_H
#define BRISVANE_GROW_SPLIT_SKELETON_H

#include <Rinternals.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/factor.h"
#include "engine/grow/split_ranks.h"
#include "engine/grow/split_search.h"
#include "engine/core/run_state.h"
#include "engine/numeric/thread_scratch.h"

namespace split_skeleton {

constexpr double kEpsilon = 1e-9;

// A rule's tables may choose how to keep their left sums once the number
// of candidates ahead and of members they will add are known; tables
// without that choice ignore it.
template <class Tables>
auto planLeft(Tables &tables, unsigned int candidates, double members, int)
    -> decltype(tables.planLeft(candidates, members), void()) {
  tables.planLeft(candidates, members);
}
template <class Tables>
void planLeft(Tables &, unsigned int, double, long) {}

// Once a best candidate is known, a rule may skip the costly part of its
// statistic for candidates that cannot beat it.
template <class Tables>
auto statisticAbove(Tables &tables, unsigned int leftSize, double bar, int)
    -> decltype(tables.statisticAbove(leftSize, bar)) {
  return tables.statisticAbove(leftSize, bar);
}
template <class Tables>
double statisticAbove(Tables &tables, unsigned int leftSize, double, long) {
  return tables.statistic(leftSize);
}

template <class Tables>
auto prepareNode(Tables &tables, unsigned int tree, Node *node, int) -> decltype(tables.prepareNode(tree, node)) {
  return tables.prepareNode(tree, node);
}
template <class Tables>
bool prepareNode(Tables &, unsigned int, Node *, long) {
  return true;
}

template <class Tables>
auto beginCovariate(Tables &tables, unsigned int tree, Node *node, unsigned int covariate, int)
    -> decltype(tables.beginCovariate(tree, node, covariate)) {
  return tables.beginCovariate(tree, node, covariate);
}
template <class Tables>
bool beginCovariate(Tables &, unsigned int, Node *, unsigned int, long) {
  return false;
}

template <class Tables>
constexpr auto skipResponseCheck(int) -> decltype(Tables::kSkipResponseCheck) {
  return Tables::kSkipResponseCheck;
}
template <class Tables>
constexpr char skipResponseCheck(long) {
  return 0;
}

// Tables of counts take a covariate's members by candidate without the
// members being grouped first.
template <class Tables>
constexpr auto talliesBuckets(int)
    -> decltype(std::declval<Tables &>().tallyBuckets(nullptr, 0u), std::declval<Tables &>().addLeftBucket(0u), bool()) {
  return true;
}
template <class Tables>
constexpr bool talliesBuckets(long) {
  return false;
}

// Tables of sums take a factor's members level by level for a first look
// at every candidate (tallyLevels: the members' levels bucket[1..w] in
// 1..levels, over the working list; addLeftLevel(l): level l's members
// join the left, returning the left size).  Sums gathered by level round
// differently from sums gathered member by member, so the first look only
// singles out the candidates that may be best, and those are scored again
// member by member: levelTolerance(top) bounds how far below the largest
// first-look statistic top such a candidate may look.
template <class Tables>
constexpr auto sumsLevels(int)
    -> decltype(std::declval<Tables &>().tallyLevels(nullptr, nullptr, 0u), std::declval<Tables &>().addLeftLevel(0u),
                std::declval<const Tables &>().levelTolerance(0.0), bool()) {
  return true;
}
template <class Tables>
constexpr bool sumsLevels(long) {
  return false;
}

// The first candidate with the largest statistic (later ones must beat it
// by more than rounding).
struct BestCandidate {
  double statistic = NA_REAL;
  unsigned int candidate = 0;

  template <class Tables>
  void consider(Tables &tables, unsigned int leftSize, unsigned int members, unsigned int c) {
    if (leftSize == 0 || leftSize >= members) return;
    // std::isnan rather than ISNAN, which in C++ is a call into R for
    // every candidate.
    const bool first = std::isnan(statistic);
    const double s = first ? tables.statistic(leftSize) : statisticAbove(tables, leftSize, statistic + kEpsilon, 0);
    if (!std::isnan(s) && (first || s - statistic > kEpsilon)) {
      statistic = s;
      candidate = c;
    }
  }
};

// A factor's node levels, its members' levels and the levels the candidate
// at hand sends left; a node's search ends before another's begins on the
// thread.
struct FactorLevels {
  std::vector<unsigned int> relative;     // [level code] 1..d among the node's levels
  std::vector<unsigned int> memberLevel;  // [1..w] by working index
  std::vector<char> left;                 // [1..d]
  std::vector<double> firstLook;          // [1..candidates]
};
inline thread_local ThreadScratch<FactorLevels> factorLevelsScratch;

// Factor candidates scored from the members grouped by level: a candidate
// costs the node's d levels rather than its w members, and a search over
// every split of a factor (or as many random splits as members) costs
// O(w d) rather than O(w^2).  The candidates are taken in the same order
// and scored with the same statistic as member by member: counts are exact
// whatever order members join in, and sums are scored again member by
// member where the first look cannot rule a candidate out, so the chosen
// split and its statistic stay as they were.
template <class Tables>
void searchFactorByLevels(Tables &tables, const Node *node, const double *column, const double *levelCode,
                          unsigned int d, unsigned int levels, unsigned int *words, unsigned int mwcpSize,
                          unsigned int count, BestCandidate &best) {
  FactorLevels &s = *factorLevelsScratch;
  const unsigned int w = node->splitMembrSize;
  const unsigned int *working = node->splitMembrIndex;
  const unsigned int *bag = node->bagMembrIndex;
  if (s.relative.size() < static_cast<size_t>(levels) + 1) s.relative.resize(static_cast<size_t>(levels) + 1);
  for (unsigned int r = 1; r <= d; ++r) s.relative[static_cast<unsigned int>(levelCode[r])] = r;
  if (s.memberLevel.size() < static_cast<size_t>(w) + 1) s.memberLevel.resize(static_cast<size_t>(w) + 1);
  unsigned int *memberLevel = s.memberLevel.data();
  for (unsigned int j = 1; j <= w; ++j) memberLevel[j] = s.relative[static_cast<unsigned int>(column[bag[working[j]]])];
  s.left.resize(static_cast<size_t>(d) + 1);
  char *left = s.left.data();
  auto mark = [&](unsigned int c) {
    unsigned int *pair = words + static_cast<size_t>(c - 1) * mwcpSize;
    for (unsigned int r = 1; r <= d; ++r) left[r] = splitOnFactor(static_cast<unsigned int>(levelCode[r]), pair) == 1;
  };
  if constexpr (talliesBuckets<Tables>(0)) {
    tables.tallyBuckets(memberLevel, d);
    for (unsigned int c = 1; c <= count; ++c) {
      mark(c);
      tables.resetLeft();
      unsigned int leftSize = 0;
      for (unsigned int r = 1; r <= d; ++r)
        if (left[r]) leftSize = tables.addLeftBucket(r);
      best.consider(tables, leftSize, w, c);
    }
  } else if constexpr (sumsLevels<Tables>(0)) {
    tables.tallyLevels(memberLevel, working, d);
    if (s.firstLook.size() < static_cast<size_t>(count) + 1) s.firstLook.resize(static_cast<size_t>(count) + 1);
    double *firstLook = s.firstLook.data();
    double top = NA_REAL;
    for (unsigned int c = 1; c <= count; ++c) {
      mark(c);
      tables.resetLeft();
      unsigned int leftSize = 0;
      for (unsigned int r = 1; r <= d; ++r)
        if (left[r]) leftSize = tables.addLeftLevel(r);
      const double v = (leftSize > 0 && leftSize < w) ? tables.statistic(leftSize) : NA_REAL;
      firstLook[c] = v;
      if (!std::isnan(v) && (std::isnan(top) || v > top)) top = v;
    }
    if (std::isnan(top)) return;
    // The margin holds far more than the rounding of either look, so the
    // candidates passed over lie well below any the search could choose.
    const double bar = top - tables.levelTolerance(top);
    for (unsigned int c = 1; c <= count; ++c) {
      if (!(firstLook[c] >= bar)) continue;
      mark(c);
      tables.resetLeft();
      unsigned int leftSize = 0;
      for (unsigned int j = 1; j <= w; ++j)
        if (left[memberLevel[j]]) {
          tables.addLeft(working[j]);
          ++leftSize;
        }
      best.consider(tables, leftSize, w, c);
    }
  }
}

// Whether a covariate's best statistic would replace the node's best split
// (the test updateMaximumSplit makes).
inline bool improvesMaximum(const SplitInfoMax *max, double statistic, unsigned int covariate) {
  if (ISNAN(statistic)) return false;
  const double s = statistic * BV_RF_xWeightStat[covariate];
  return ISNAN(max->bestStat) || s - max->bestStat > kEpsilon;
}

template <class Tables>
char searchSplit(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag, Tables &tables) {
  if (!getPreSplitResult(tree, node, imputedPassFlag, skipResponseCheck<Tables>(0)) ||
      !prepareNode(tables, tree, node, 0)) {
    unstackPreSplit(tree, node);
    return summarizeSplitResult(max);
  }
  char *daughterFlag;
  double *splitVector;
  stackSplitPreliminary(node->bagMembrSize, &daughterFlag, &splitVector);
  DistributionObj *distribution = stackRandomCovariates(tree, node);
  // Cases with the covariate at hand missing may be left out of its working
  // list, and the node tables then follow that list; otherwise the tables
  // of the node serve every covariate.
  bool nodeTablesBuilt = false;
  auto prepareTables = [&](unsigned int covariate) {
    const bool ownList = node->splitMembrAlloc > 0;
    const bool fresh = beginCovariate(tables, tree, node, covariate, 0);
    if (ownList || fresh || !nodeTablesBuilt) {
      tables.build(tree, node);
      nodeTablesBuilt = !ownList && !fresh;
    } else {
      tables.resetLeft();
    }
  };
  unsigned int drawCount = 0, covariate = 0;
  char factorFlag = 0;
  while (selectRandomCovariates(tree, node, distribution, &factorFlag, &covariate, &drawCount)) {
    if (!factorFlag) {
      // Tallies pay where candidates are few against the members; with
      // every distinct value a candidate, adding members one by one costs
      // less than adding every category at every candidate.
      const bool tallied = talliesBuckets<Tables>(0) && BV_RF_nsplit != 0;
      RankedCandidates &ranked = rankedCandidatesScratch();
      RankedResult result = rankedNumericCandidates(tree, node, covariate, ranked, !tallied);
      if (result == RankedResult::Struck) continue;
      if (result == RankedResult::Candidates) {
        prepareTables(covariate);
        const unsigned int w = node->splitMembrSize;
        BestCandidate best;
        if (tallied) {
          if constexpr (talliesBuckets<Tables>(0)) {
            tables.tallyBuckets(ranked.memberBucket, ranked.count + 1);
            for (unsigned int c = 1; c <= ranked.count; ++c) best.consider(tables, tables.addLeftBucket(c), w, c);
          }
        } else {
          planLeft(tables, ranked.count, w, 0);
          const unsigned int *order = ranked.order.data();
          const unsigned int *end = ranked.bucketEnd.data();
          for (unsigned int c = 1; c <= ranked.count; ++c) {
            for (unsigned int k = end[c - 1]; k < end[c]; ++k) tables.addLeft(order[k]);
            best.consider(tables, end[c], w, c);
          }
        }
        // Only a candidate that becomes the node's best needs its split
        // point, a read from a table of the whole column.
        if (best.candidate > 0 && improvesMaximum(max, best.statistic, covariate)) {
          double point[2] = {0.0, pointOf(ranked, best.candidate)};
          if (updateMaximumSplit(tree, node, best.statistic, covariate, 1, factorFlag, 0, point, max)) {
            max->bestSplitNext = nextPointOf(ranked, best.candidate);
            max->bestSplitRank = ranked.pointRank[best.candidate];
            max->bestNextRank = ranked.nextRank[best.candidate];
          }
        }
        continue;
      }
    }
    unsigned int *sortIndex = nullptr;
    unsigned int distinct =
        stackAndConstructSplitVectorGenericPhase1(tree, node, covariate, splitVector, &sortIndex, imputedPassFlag);
    if (distinct == 0) continue;
    char deterministic;
    unsigned int mwcpSize;
    void *candidates;
    unsigned int splitLength = stackAndConstructSplitVectorGenericPhase2(
        tree, node, covariate, splitVector, distinct, factorFlag, &deterministic, &mwcpSize, &candidates);
    prepareTables(covariate);
    if constexpr (talliesBuckets<Tables>(0) || sumsLevels<Tables>(0)) {
      if (factorFlag) {
        BestCandidate best;
        searchFactorByLevels(tables, node, BV_RF_observation[tree][covariate], splitVector, distinct,
                             BV_RF_xFactorSize[BV_RF_xFactorMap[covariate]], static_cast<unsigned int *>(candidates),
                             mwcpSize, splitLength - 1, best);
        updateMaximumSplit(tree, node, best.statistic, covariate, best.candidate, factorFlag, mwcpSize, candidates,
                           max);
        unstackSplitVector(tree, node, splitLength, factorFlag, mwcpSize, candidates, sortIndex);
        continue;
      }
    }
    unsigned int w = node->splitMembrSize;
    // A factor candidate refills the left daughter from scratch.
    planLeft(tables, splitLength - 1, factorFlag ? 0.5 * w * (splitLength - 1) : w, 0);
    const unsigned int *working = node->splitMembrIndex;
    for (unsigned int j = 1; j <= w; ++j) daughterFlag[working[j]] = 2;
    double *column = BV_RF_observation[tree][covariate];
    unsigned int leftSize = 0, start = 1, next = 1;
    BestCandidate best;
    for (unsigned int c = 1; c < splitLength; ++c) {
      virtuallySplitNode(tree, node, factorFlag, mwcpSize, column, sortIndex, candidates, c, daughterFlag,
                         &leftSize, start, &next);
      if (factorFlag) {
        tables.resetLeft();
        for (unsigned int j = 1; j <= w; ++j)
          if (daughterFlag[working[j]] == 1) tables.addLeft(working[j]);
      } else {
        for (unsigned int k = start; k < next; ++k) tables.addLeft(working[sortIndex[k]]);
        start = next;
      }
      best.consider(tables, leftSize, w, c);
    }
    updateMaximumSplit(tree, node, best.statistic, covariate, best.candidate, factorFlag, mwcpSize, candidates, max);
    unstackSplitVector(tree, node, splitLength, factorFlag, mwcpSize, candidates, sortIndex);
  }
  unstackRandomCovariates(tree, distribution);
  unstackSplitPreliminary(node->bagMembrSize, daughterFlag, splitVector);
  unstackPreSplit(tree, node);
  return summarizeSplitResult(max);
}

}  // namespace split_skeleton

#endif
