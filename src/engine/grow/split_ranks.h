// Numeric split candidates found through dense ranks instead of a sort.
//
// Each numeric covariate is ranked once per forest: every case gets the
// rank of its value among the distinct values of the column.  A node then
// marks the ranks of its members in a bit set, and prefix counts of that
// set give each member's position among the node's distinct values in
// O(1).  The distinct values, the split points drawn from them and the
// members that each point sends left are exactly those of a sorted walk,
// at O(members + cases / 64) per covariate instead of a sort.
#ifndef BRISVANE_GROW_SPLIT_RANKS_H
#define BRISVANE_GROW_SPLIT_RANKS_H

#include <cstddef>
#include <vector>

#include "engine/grow/node.h"

// Ranks every numeric covariate of the training data.  A column with
// missing values is ranked over its present values, its missing entries
// marked kUnranked: in-node imputation fills them with present values of
// the column, whose ranks a tree keeps beside its own copy of the column.
void stackCovariateRanks();
void unstackCovariateRanks();

constexpr unsigned int kUnranked = 0xffffffffu;
// A covariate's ranks by case: the rank of case i (1..cases) is
// base[i * stride].  Empty (false) when the covariate is unranked.
struct RankColumn {
  const unsigned int *base = nullptr;
  size_t stride = 1;
  unsigned int operator[](size_t i) const { return base[i * stride]; }
  const unsigned int *at(size_t i) const { return base + i * stride; }
  explicit operator bool() const { return base != nullptr; }
};
RankColumn covariateRanks(unsigned int covariate);
// The side of a numeric split by rank.  The point lies at or above the
// value of pointRank and below that of nextRank: a case ranked at or below
// the one goes left, at or above the other right (a missing value too), and
// one ranked between them, a value that no in-bag member of the node has,
// by its value as the split compares it.
struct RankedSide {
  RankColumn ranks;  // empty when the covariate is unranked
  unsigned int pointRank = 0, nextRank = 0;
  const double *values = nullptr;
  double point = 0;
  bool left(unsigned int c) const {
    const unsigned int r = ranks[c];
    return r <= pointRank || (r < nextRank && point - values[r] >= 0);
  }
};
RankedSide rankedSide(unsigned int covariate, unsigned int pointRank, unsigned int nextRank, double point);

// The candidates of one covariate in one node.  Split points are kept as
// ranks; only the chosen one needs its value (pointOf).
struct RankedCandidates {
  unsigned int count = 0;
  unsigned int covariate = 0;
  std::vector<unsigned int> pointRank;  // [1..count], ascending
  std::vector<unsigned int> nextRank;   // [1..count], the node's next distinct value above each point
  std::vector<unsigned int> order;      // working positions grouped by the candidate that moves them left
  std::vector<unsigned int> bucketEnd;  // candidate c moves order[bucketEnd[c-1] .. bucketEnd[c]-1] left
  // Left ungrouped instead: the candidate that first moves each working
  // member left, [1..members], count + 1 for none; valid until the next call.
  const unsigned int *memberBucket = nullptr;
};

enum class RankedResult { NotApplicable, Struck, Candidates };

// Draws the candidates of a numeric covariate exactly as the sorted search
// would (same random draws, same points).  NotApplicable leaves the node
// untouched for the sorted search; Struck means the covariate is constant in
// the node and has been struck from it.  With `grouped` false the members
// are not grouped (order and bucketEnd are left as they were), and only
// memberBucket tells each one's candidate: rules whose left tables are
// counts tally the members by candidate in one pass instead.
RankedResult rankedNumericCandidates(unsigned int tree, Node *node, unsigned int covariate, RankedCandidates &out,
                                     bool grouped = true);

// The split point of candidate c (1..count): the largest value it sends
// left, and the smallest value it leaves right.
double pointOf(const RankedCandidates &candidates, unsigned int c);
double nextPointOf(const RankedCandidates &candidates, unsigned int c);

// The calling thread's candidate storage, reused from node to node.
RankedCandidates &rankedCandidatesScratch();

#endif
