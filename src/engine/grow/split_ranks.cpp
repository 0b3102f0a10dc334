#include "engine/grow/split_ranks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <omp.h>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/impute.h"
#include "engine/data/data_state.h"
#include "engine/grow/draw_index.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/prefetch.h"
#include "engine/numeric/radix_sort.h"
#include "engine/numeric/random.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/options.h"
#include "engine/core/page_advice.h"
#include "engine/core/run_state.h"

namespace {

// Below this many members the sorted search is as cheap.
constexpr unsigned int kMinMembers = 16;

// The ranks of a case lie side by side, one row per case: a node draws
// several covariates and reads each one's ranks for the same members, so
// at large n, where every member's read misses the cache, the first
// covariate brings in the lines that the others then find.
struct RankTable {
  bool ready = false;
  unsigned int slots = 0;       // entries of column, value and distinct
  unsigned int covariates = 0;  // entries set (empty or made)
  unsigned int cases = 0;
  unsigned int width = 0;          // ranked covariates: the length of a row
  unsigned int *rows = nullptr;    // [case * width + column] rank 0..distinct-1, cases 1..n
  unsigned int *column = nullptr;  // [covariate] 1 + its place in a row; 0 when unranked
  double **value = nullptr;        // [covariate][0..distinct-1] ascending distinct values
  unsigned int *distinct = nullptr;  // [covariate]
  std::vector<char> incomplete;    // [covariate] some ranks are kUnranked
};

RankTable table;

// Rank of case i in the covariate whose row place is `place` (0-based).
inline unsigned int &rankAt(unsigned int i, unsigned int place) {
  return table.rows[static_cast<size_t>(i) * table.width + place];
}

struct RankScratch {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> spareKeys;
  std::vector<uint64_t> bits;
  std::vector<unsigned int> rankOfPlace;  // [1..d]
  std::vector<unsigned int> bucket;       // [1..w]
  std::vector<unsigned int> drawn;
  std::vector<unsigned int> bucketOf;
  std::vector<unsigned int> wordStart;  // [0..words]: set ranks in the words before
  std::vector<unsigned int> pointsBefore;  // [word]: 1 + drawn points in the words before
  std::vector<uint64_t> pointBits;         // [word]: the drawn points within it
  std::vector<std::pair<unsigned int, unsigned int>> swapped;
};

thread_local ThreadScratch<RankScratch> rankScratch;

// A covariate's ranks of a node's members by working position.
struct MemberRanks {
  RankColumn column;
  const unsigned int *bag;
  unsigned int operator[](unsigned int position) const { return column[bag[position]]; }
  const unsigned int *at(unsigned int position) const { return column.at(bag[position]); }
};

// Ordering a node's members by rank through keys costs the cheaper of a
// comparison and a radix sort; a bit set costs a pass over its words, 2
// steps each.
struct KeyOrder {
  bool keys;
  bool radix;
};

KeyOrder cheaperOrder(unsigned int w, unsigned int words, unsigned int distinct) {
  const uint64_t sort = radix::comparisonSortCost(w);
  const uint64_t byRadix = radix::radixSortCost(w, distinct > 0 ? distinct - 1 : 0);
  return {std::min(sort, byRadix) < uint64_t{16} * words, byRadix < sort};
}

// Entry k of a virtual array 1..m that starts as the identity and has had
// the entries in `swapped` overwritten.
unsigned int swappedEntry(const std::vector<std::pair<unsigned int, unsigned int>> &swapped, unsigned int k) {
  for (const auto &e : swapped)
    if (e.first == k) return e.second;
  return k;
}

void setSwapped(std::vector<std::pair<unsigned int, unsigned int>> &swapped, unsigned int k, unsigned int v) {
  for (auto &e : swapped)
    if (e.first == k) {
      e.second = v;
      return;
    }
  swapped.emplace_back(k, v);
}

// Set bits of a word, without relying on a population count instruction.
inline unsigned int bitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned int>((x * 0x0101010101010101ULL) >> 56);
}

// Place of the (k+1)-th set bit of a word (k from 0): the bytes' counts
// find its byte, then at most seven bits are cleared, instead of up to 63.
inline unsigned int selectInWord(uint64_t b, unsigned int k) {
  uint64_t x = b - ((b >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  unsigned int shift = 0;
  for (unsigned int c = x & 0xff; k >= c; c = (x >> shift) & 0xff) {
    k -= c;
    shift += 8;
  }
  uint64_t byte = (b >> shift) & 0xff;
  for (; k > 0; --k) byte &= byte - 1;
  return shift + static_cast<unsigned int>(__builtin_ctzll(byte));
}

// The rank of the node's k-th distinct value (k from 1), from the bit set
// and its running word counts; `word` starts at 0 and only moves forward,
// so ascending k cost one pass over the words in all.
unsigned int selectRank(const uint64_t *bits, const unsigned int *wordStart, unsigned int &word, unsigned int k) {
  while (wordStart[word + 1] < k) ++word;
  return word * 64 + selectInWord(bits[word], k - wordStart[word] - 1);
}

// Draws nsplit places among the first d - 1 of the node's d distinct
// values, in the same order and with the same draws as drawing from the
// sorted distinct values (without replacement, by swapping the last
// undrawn place into the drawn slot), and sets the candidates' ranks: from
// rankOfPlace when the places are listed, else from the bit set.
void drawnCandidates(unsigned int tree, unsigned int d, RankScratch &s, RankedCandidates &out,
                     const unsigned int *rankOfPlace = nullptr) {
  const unsigned int count = BV_RF_nsplit;
  s.drawn.resize(count + 1);
  s.swapped.clear();
  unsigned int m = d - 1;
  for (unsigned int i = 1; i <= count; ++i) {
    const unsigned int k = drawIndex(ran1B(tree), m);
    s.drawn[i] = swappedEntry(s.swapped, k);
    setSwapped(s.swapped, k, swappedEntry(s.swapped, m));
    --m;
  }
  std::sort(s.drawn.begin() + 1, s.drawn.end());
  out.pointRank.resize(count + 1);
  out.nextRank.resize(count + 1);
  if (rankOfPlace != nullptr) {
    for (unsigned int c = 1; c <= count; ++c) {
      out.pointRank[c] = rankOfPlace[s.drawn[c]];
      out.nextRank[c] = rankOfPlace[s.drawn[c] + 1];
    }
    return;
  }
  const uint64_t *bits = s.bits.data();
  unsigned int word = 0;
  for (unsigned int c = 1; c <= count; ++c) {
    const unsigned int point = selectRank(bits, s.wordStart.data(), word, s.drawn[c]);
    out.pointRank[c] = point;
    // The next distinct value is the next set bit: a point is never the
    // node's largest value.
    unsigned int i = point >> 6;
    uint64_t above = (point & 63) == 63 ? 0 : bits[i] & (~uint64_t{0} << ((point & 63) + 1));
    while (above == 0) above = bits[++i];
    out.nextRank[c] = i * 64 + static_cast<unsigned int>(__builtin_ctzll(above));
  }
}

// Members grouped by the candidate that first moves them left (s.bucket,
// count + 1 for none), in working-list order within a group.
// `counted`: out.bucketEnd[c] already holds the size of group c.
RankedResult groupByCandidate(const Node *node, unsigned int covariate, unsigned int count, RankScratch &s,
                              RankedCandidates &out, bool grouped, bool counted = false) {
  const unsigned int w = node->splitMembrSize;
  const unsigned int *working = node->splitMembrIndex;
  const unsigned int *bucket = s.bucket.data();
  out.count = count;
  out.covariate = covariate;
  out.memberBucket = bucket;
  if (!grouped) return RankedResult::Candidates;
  if (!counted) {
    out.bucketEnd.assign(count + 2, 0);
    for (unsigned int j = 1; j <= w; ++j) ++out.bucketEnd[bucket[j]];
  }
  unsigned int *end = out.bucketEnd.data();
  for (unsigned int c = 1; c <= count + 1; ++c) end[c] += end[c - 1];
  // end[c] is now one past the last slot of bucket c; fill backwards.
  out.order.resize(w);
  unsigned int *order = out.order.data();
  for (unsigned int j = w; j >= 1; --j) order[--end[bucket[j]]] = working[j];
  // end[c] is now the first slot of bucket c: shift so that it ends bucket c.
  for (unsigned int c = 0; c <= count; ++c) end[c] = end[c + 1];
  return RankedResult::Candidates;
}

}  // namespace

void stackCovariateRanks() {
  table = RankTable();
  if (BV_RF_observationIn == nullptr || BV_RF_observation == nullptr) return;
  const unsigned int p = BV_RF_xSize, n = BV_RF_observationSize;
  if (p == 0 || n == 0) return;
  // Every entry is empty before any column's storage is made, so that a
  // call stopped part way releases exactly what was made.
  table.cases = n;
  table.slots = p;
  table.column = uivector(1, p);
  table.value = static_cast<double **>(gvector(1, p, sizeof(double *)));
  table.distinct = uivector(1, p);
  for (unsigned int j = 1; j <= p; ++j) {
    table.column[j] = 0;
    table.value[j] = nullptr;
    table.distinct[j] = 0;
  }
  table.covariates = p;
  table.incomplete.assign(p + 1, 0);
  std::vector<unsigned int> present(p + 1, 0);
  unsigned int width = 0;
  for (unsigned int j = 1; j <= p; ++j) {
    if (BV_RF_xType[j] == 'C') continue;
    const double *column = BV_RF_observationIn[j];
    for (unsigned int i = 1; i <= n; ++i) present[j] += !std::isnan(column[i]);
    table.incomplete[j] = present[j] < n;
    if (present[j] > 0) table.column[j] = ++width;
  }
  if (width > 0) {
    const size_t bytes = static_cast<size_t>(n + 1) * width * sizeof(unsigned int);
    table.rows = static_cast<unsigned int *>(gblock(bytes));
    // Nodes read rows all over the table: with base pages nearly every
    // read of a large table also misses the address cache.
    adviseHugePages(table.rows, bytes);
    table.width = width;
  }
  // Ranks are found in parallel, with all storage made beforehand: nothing
  // inside the loop allocates or can stop the run.
  const int threads = BV_RF_numThreads > 0 ? BV_RF_numThreads : 1;
  std::vector<std::vector<unsigned int>> orders(threads, std::vector<unsigned int>(n));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (unsigned int j = 1; j <= p; ++j) {
    if (table.column[j] == 0) continue;
    const double *column = BV_RF_observationIn[j];
    const unsigned int place = table.column[j] - 1;
    std::vector<unsigned int> &order = orders[omp_get_thread_num()];
    unsigned int m = 0;
    for (unsigned int i = 1; i <= n; ++i) {
      if (std::isnan(column[i]))
        rankAt(i, place) = kUnranked;
      else
        order[m++] = i;
    }
    std::sort(order.begin(), order.begin() + m,
              [column](unsigned int a, unsigned int b) { return column[a] < column[b]; });
    unsigned int distinct = 0;
    for (unsigned int k = 0; k < m; ++k) {
      if (k == 0 || column[order[k]] > column[order[k - 1]]) ++distinct;
      rankAt(order[k], place) = distinct - 1;
    }
    table.distinct[j] = distinct;
  }
  // The distinct values of each column, ascending, indexed by rank.
  for (unsigned int j = 1; j <= p; ++j) {
    if (table.column[j] == 0) continue;
    table.value[j] = dvector(0, table.distinct[j] - 1);
    const unsigned int place = table.column[j] - 1;
    for (unsigned int i = 1; i <= n; ++i)
      if (rankAt(i, place) != kUnranked) table.value[j][rankAt(i, place)] = BV_RF_observationIn[j][i];
  }
  table.ready = true;
}

void unstackCovariateRanks() {
  const unsigned int p = table.covariates;
  for (unsigned int j = 1; j <= p; ++j)
    if (table.value[j] != nullptr) free_dvector(table.value[j], 0, table.distinct[j] - 1);
  if (table.rows != nullptr) free_gblock(table.rows);
  if (table.column != nullptr) free_uivector(table.column, 1, table.slots);
  if (table.value != nullptr) free_gvector(table.value, 1, table.slots);
  if (table.distinct != nullptr) free_uivector(table.distinct, 1, table.slots);
  table = RankTable();
}

RankedResult rankedNumericCandidates(unsigned int tree, Node *node, unsigned int covariate, RankedCandidates &out,
                                     bool grouped) {
  if (!table.ready || covariate > table.covariates || table.column[covariate] == 0) return RankedResult::NotApplicable;
  // Working lists of the present cases of each covariate are not ranked.
  if (BV_RF_mRecordSize > 0 && (runRequest().missingSkip || node->splitMembrAlloc > 0))
    return RankedResult::NotApplicable;
  const unsigned int w = node->splitMembrSize;
  if (w < kMinMembers) return RankedResult::NotApplicable;

  const unsigned int *working = node->splitMembrIndex;
  const unsigned int *bag = node->bagMembrIndex;
  MemberRanks rank{covariateRanks(covariate), bag};
  if (BV_RF_observation[tree][covariate] != BV_RF_observationIn[covariate]) {
    // The tree's own copy: its ranks follow the imputed values, as long as
    // those are present values of the column.
    rank.column = RankColumn{imputedRanks(tree, covariate), 1};
    if (!rank.column) return RankedResult::NotApplicable;
  }
  auto rankAhead = [rank, working](unsigned int j) { return rank.at(working[j]); };
  if (table.incomplete[covariate])
    for (unsigned int j = 1; j <= w; ++j) {
      prefetch::readAhead(j, w, rankAhead);
      if (rank[working[j]] == kUnranked) return RankedResult::NotApplicable;
    }

  RankScratch &s = *rankScratch;
  s.bucket.resize(w + 1);
  s.rankOfPlace.resize(w + 1);
  unsigned int *bucket = s.bucket.data();
  unsigned int *rankOfPlace = s.rankOfPlace.data();
  const unsigned int words = (table.distinct[covariate] + 63) / 64;
  unsigned int d = 0;
  const KeyOrder byKeys = cheaperOrder(w, words, table.distinct[covariate]);
  if (byKeys.keys) {
    // Few members against a wide bit set: sort (rank, member) keys instead.
    // Members are listed in ascending j, so sorting by rank alone, stably,
    // gives the order of the whole keys.
    s.keys.resize(w);
    uint64_t *keys = s.keys.data();
    unsigned int lowest = kUnranked, highest = 0;
    for (unsigned int j = 1; j <= w; ++j) {
      prefetch::readAhead(j, w, rankAhead);
      const unsigned int r = rank[working[j]];
      lowest = std::min(lowest, r);
      highest = std::max(highest, r);
      keys[j - 1] = (uint64_t{r} << 32) | j;
    }
    const uint64_t *sorted = keys;
    if (byKeys.radix)
      sorted = radix::sortByHighWord(keys, w, lowest, highest, s.spareKeys);
    else
      std::sort(keys, keys + w);
    unsigned int last = 0;
    for (unsigned int q = 0; q < w; ++q) {
      const unsigned int r = static_cast<unsigned int>(sorted[q] >> 32);
      if (d == 0 || r != last) rankOfPlace[++d] = last = r;
      bucket[static_cast<unsigned int>(sorted[q])] = d;
    }
  } else {
    s.bits.assign(words, 0);
    uint64_t *bits = s.bits.data();
    for (unsigned int j = 1; j <= w; ++j) {
      prefetch::readAhead(j, w, rankAhead);
      const unsigned int r = rank[working[j]];
      bucket[j] = r;
      bits[r >> 6] |= uint64_t{1} << (r & 63);
    }
    // Running counts of set ranks before each word: the number of the
    // node's distinct values, and where the k-th of them lies, without
    // listing them all.
    s.wordStart.resize(words + 1);
    unsigned int *wordStart = s.wordStart.data();
    for (unsigned int i = 0; i < words; ++i) {
      wordStart[i] = d;
      d += bitCount(bits[i]);
    }
    wordStart[words] = d;
    if (d >= 2 && BV_RF_nsplit != 0 && d > BV_RF_nsplit + 1) {
      drawnCandidates(tree, d, s, out);
      // A member moves left at the first drawn point at or above its rank:
      // its candidate is one more than the points below its rank, those of
      // the words before its own counted once per word, and the few words
      // that hold a point looked into.
      const unsigned int count = BV_RF_nsplit;
      const unsigned int *point = out.pointRank.data() + 1;
      s.pointsBefore.resize(words);
      s.pointBits.resize(words);
      unsigned int *before = s.pointsBefore.data();
      uint64_t *pointBits = s.pointBits.data();
      for (unsigned int i = 0, c = 0; i < words; ++i) {
        before[i] = c + 1;
        uint64_t mask = 0;
        for (; c < count && point[c] < 64 * (i + 1); ++c) mask |= uint64_t{1} << (point[c] & 63);
        pointBits[i] = mask;
      }
      out.bucketEnd.assign(count + 2, 0);
      unsigned int *size = out.bucketEnd.data();
      for (unsigned int j = 1; j <= w; ++j) {
        const unsigned int r = bucket[j];
        unsigned int b = before[r >> 6];
        const uint64_t mask = pointBits[r >> 6];
        if (mask != 0) b += bitCount(mask & ((uint64_t{1} << (r & 63)) - 1));
        bucket[j] = b;
        ++size[b];
      }
      return groupByCandidate(node, covariate, count, s, out, grouped, true);
    }
    // The set ranks in ascending order are the node's distinct values, and
    // every one of them is a candidate: a member's place among them is the
    // set ranks below its own, read off its word of the bit set.
    if (d >= 2) {
      unsigned int place = 0;
      for (unsigned int i = 0; i < words; ++i)
        for (uint64_t b = bits[i]; b != 0; b &= b - 1)
          rankOfPlace[++place] = i * 64 + static_cast<unsigned int>(__builtin_ctzll(b));
      const unsigned int count = d - 1;
      out.pointRank.assign(rankOfPlace, rankOfPlace + count + 1);
      out.nextRank.assign(rankOfPlace + 1, rankOfPlace + count + 2);
      out.bucketEnd.assign(count + 2, 0);
      unsigned int *size = out.bucketEnd.data();
      for (unsigned int j = 1; j <= w; ++j) {
        const unsigned int r = bucket[j];
        const unsigned int b = wordStart[r >> 6] + bitCount(bits[r >> 6] & ((uint64_t{1} << (r & 63)) - 1)) + 1;
        bucket[j] = b;
        ++size[b];
      }
      return groupByCandidate(node, covariate, count, s, out, grouped, true);
    }
  }
  if (d < 2) {
    // Constant in this node: never offered again in its subtree.
    node->permissibleFlag[covariate] = 0;
    node->permissibleStruckFlag = 1;
    return RankedResult::Struck;
  }

  const bool deterministic = BV_RF_nsplit == 0 || d <= BV_RF_nsplit + 1;
  unsigned int count;
  // bucket[j] becomes the first candidate that moves member j left, or
  // count + 1 for none.
  if (deterministic) {
    count = d - 1;
    out.pointRank.assign(rankOfPlace, rankOfPlace + count + 1);
    out.nextRank.assign(rankOfPlace + 1, rankOfPlace + count + 2);
  } else {
    count = BV_RF_nsplit;
    drawnCandidates(tree, d, s, out, rankOfPlace);
    s.bucketOf.resize(d + 1);
    unsigned int c = 1;
    for (unsigned int k = 1; k <= d; ++k) {
      while (c <= count && s.drawn[c] < k) ++c;
      s.bucketOf[k] = c;
    }
    for (unsigned int j = 1; j <= w; ++j) bucket[j] = s.bucketOf[bucket[j]];
  }
  return groupByCandidate(node, covariate, count, s, out, grouped);
}

RankColumn covariateRanks(unsigned int covariate) {
  if (!table.ready || covariate == 0 || covariate > table.covariates || table.column[covariate] == 0) return {};
  return {table.rows + (table.column[covariate] - 1), table.width};
}

RankedSide rankedSide(unsigned int covariate, unsigned int pointRank, unsigned int nextRank, double point) {
  RankedSide side;
  side.ranks = covariateRanks(covariate);
  if (!side.ranks || nextRank >= table.distinct[covariate] || pointRank >= nextRank) return RankedSide{};
  side.pointRank = pointRank;
  side.nextRank = nextRank;
  side.values = table.value[covariate];
  side.point = point;
  return side;
}

double pointOf(const RankedCandidates &candidates, unsigned int c) {
  return table.value[candidates.covariate][candidates.pointRank[c]];
}

double nextPointOf(const RankedCandidates &candidates, unsigned int c) {
  return table.value[candidates.covariate][candidates.nextRank[c]];
}

thread_local ThreadScratch<RankedCandidates> candidateScratch;

RankedCandidates &rankedCandidatesScratch() { return *candidateScratch; }
