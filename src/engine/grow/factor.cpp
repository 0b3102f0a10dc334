/*
 * Builds, for each factor size a tree meets, a table of how many complementary splits exist for
 * each left-group size, can list those splits as bit masks, and draws random splits from it.
 * makeFactor fills the counts: exact unsigned values up to 32 levels, doubles above that.
 * bookFactor and bookPair turn the counts into lexicographic subset masks. getRandomPair picks a
 * group size in proportion to its count, and createRandomBinaryPair sets that many random levels
 * in the multi-word pair. stackFactorInSitu must run for a tree before any draw, since
 * getRandomPair looks the Factor up in BV_RF_factorList[tree]; unstackFactorInSitu frees it.
 */
#include "engine/grow/factor.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/sampling.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/random.h"
#include "engine/numeric/sort.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/numeric/thread_scratch.h"

namespace {
// Each thread has its own positions buffer. It grows to the largest factor size seen and is reused
// by createRandomBinaryPair across draws, so trees grown at once never share it.
thread_local ThreadScratch<std::vector<unsigned int>> pairPositionScratch;
}  // namespace

// Reads a group count as unsigned, which is the stored type only when r is at most 32; above that
// the counts are doubles.
static unsigned int groupSizeU(const Factor *f, unsigned int k) {
  return static_cast<unsigned int *>(f->cardinalGroupSize)[k];
}

// Euclid's algorithm; gcd(a, 0) is a, so nChooseK's first step, gcd(1, 1), gives 1.
static unsigned long long gcd(unsigned long long a, unsigned long long b) {
  while (b != 0) {
    unsigned long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// k above n gives 0. The exact branch multiplies in one factor per step, so after step i result is
// C(n - k + i, i). For n 5, k 2: step 1 gives 4; step 2 takes g = gcd(4, 2) = 2, so r is 2, d is 1
// and the product is 2 * 5 = 10. The double branch reaches the same value as a running ratio (5,
// then 5 * 4 / 2) and has no overflow check.
double nChooseK(unsigned int n, unsigned int k, char integerFlag) {
  if (k > n) return 0;
  if (integerFlag) {
    unsigned long long result = 1;
    for (unsigned int i = 1; i <= k; ++i) {
      // result * (n - k + i) / i is exact; divide out what i shares with
      // result first so the product stays as small as it can.
      unsigned long long factor = n - k + i;
      unsigned long long g = gcd(result, i);
      unsigned long long r = result / g;
      unsigned long long d = i / g;
      factor /= d;
      unsigned long long product = r * factor;
      // The counts go into unsigned int group-size slots, so any product above UINT32_MAX stops
      // the run before it is stored.
      if (product > UINT32_MAX) {
        FatalBlock()
            .line("Arithmetic Overflow Encountered in nChooseK(n, k). ")
            .line("Incoming parameters are (%10d, %10d). ", n, k)
            .raiseInternal();
      }
      result = product;
    }
    return static_cast<double>(result);
  }
  double result = 1.0;
  for (unsigned int i = 1; i <= k; ++i) result *= static_cast<double>(n - i + 1) / static_cast<double>(i);
  return result;
}

// Group k counts the splits whose left side has k levels. Left and right are interchangeable, so
// only k up to r/2 is kept, and for even r each split at k = r/2 is counted from both sides, hence
// the halving. Slot count + 1 holds the total, 2^(r-1) - 1. For r 4 the counts are 4 and 3 with
// total 7; for r 5 they are 5 and 10 with total 15. Factors with 0 or 1 level keep null tables.
Factor *makeFactor(unsigned int r, char bookFlag) {
  Factor *f = static_cast<Factor *>(gblock(sizeof(Factor)));
  f->r = r;
  f->cardinalGroupCount = r / 2;
  // Words needed for r bits: r 33 gives 1 + 1 = 2.
  f->mwcpSize = (r >> 5) + ((r & 31) ? 1 : 0);
  f->cardinalGroupSize = nullptr;
  f->cardinalGroupBinary = nullptr;
  if (r <= 1) return f;
  unsigned int count = f->cardinalGroupCount;
  // Up to 32 levels a subset fits one unsigned mask, so the exact table and optional booking are
  // used; above that the counts are doubles and no masks are booked.
  if (r <= 32) {
    unsigned int *size = uivector(1, count + 1);
    for (unsigned int k = 1; k <= count; ++k) size[k] = static_cast<unsigned int>(nChooseK(r, k, 1));
    if ((r & 1) == 0) size[count] /= 2;
    size[count + 1] = upower2(r - 1) - 1;
    f->cardinalGroupSize = size;
    // Booking has to come after the sizes are stored, because bookFactor reads them to size its
    // rows.
    if (bookFlag) bookFactor(f);
  } else {
    double *size = dvector(1, count + 1);
    for (unsigned int k = 1; k <= count; ++k) size[k] = nChooseK(r, k, 0);
    if ((r & 1) == 0) size[count] /= 2;
    size[count + 1] = std::pow(2.0, static_cast<double>(r - 1)) - 1;
    f->cardinalGroupSize = size;
  }
  return f;
}

// unbookFactor runs first because it reads the group sizes to free each booked row. The size
// vector is then freed as the type it was made with, chosen again by r.
void freeFactor(Factor *f) {
  if (f == nullptr) return;
  unbookFactor(f);
  if (f->cardinalGroupSize != nullptr) {
    if (f->r <= 32)
      free_uivector(static_cast<unsigned int *>(f->cardinalGroupSize), 1, f->cardinalGroupCount + 1);
    else
      free_dvector(static_cast<double *>(f->cardinalGroupSize), 1, f->cardinalGroupCount + 1);
  }
  free_gblock(f);
}

// Returns 1 when it builds the masks and 0 when they already exist, so a repeat call keeps the
// existing rows. Row k gets exactly size[k] masks, so for even r the last row holds only half of
// the k-subsets.
char bookFactor(Factor *f) {
  if (f->r < 2 || f->r > 32) {
    FatalBlock()
        .line("Minimum or Maximum number of factor levels violated in bookFactor(). ")
        .line("Requested %10d, Minimum Allowed %10d, Maximum Allowed %10d ", f->r, 2, 32)
        .raiseInternal();
  }
  if (f->cardinalGroupBinary != nullptr) return 0;
  unsigned int count = f->cardinalGroupCount;
  f->cardinalGroupBinary = static_cast<unsigned int **>(new_vvector(1, count, 1));
  for (unsigned int k = 1; k <= count; ++k) {
    f->cardinalGroupBinary[k] = uivector(1, groupSizeU(f, k));
    unsigned int pairCount = 0;
    bookPair(f->r, k, f->cardinalGroupBinary[k], &pairCount, f);
  }
  return 1;
}

char unbookFactor(Factor *f) {
  if (f->cardinalGroupBinary == nullptr) return 0;
  unsigned int count = f->cardinalGroupCount;
  for (unsigned int k = 1; k <= count; ++k) free_uivector(f->cardinalGroupBinary[k], 1, groupSizeU(f, k));
  free_new_vvector(f->cardinalGroupBinary, 1, count, 1);
  f->cardinalGroupBinary = nullptr;
  return 1;
}

// Writes from row[*pairCount + 1] onward until the booked count is reached. With the halved limit
// at k = r/2, lexicographic order keeps exactly the subsets that hold level 1. For r 4, k 2 these
// are {1,2}, {1,3} and {1,4}, whose complements are never produced. The inner scan looks for the
// rightmost position below its maximum, levelCount - groupSize + i; if there is none, every subset
// has been emitted.
void bookPair(unsigned int levelCount, unsigned int groupSize, unsigned int *row, unsigned int *pairCount, Factor *f) {
  unsigned int limit = groupSizeU(f, groupSize);
  // c[1..k] is the current subset, advanced in lexicographic order.
  unsigned int c[33];
  for (unsigned int i = 1; i <= groupSize; ++i) c[i] = i;
  while (*pairCount < limit) {
    unsigned int mask = 0;
    // Level v becomes bit v - 1, so {1, 3} is mask 5.
    for (unsigned int i = 1; i <= groupSize; ++i) mask |= 1u << (c[i] - 1);
    row[++(*pairCount)] = mask;
    int i = static_cast<int>(groupSize);
    while (i >= 1 && c[i] == levelCount - groupSize + static_cast<unsigned int>(i)) --i;
    if (i < 1) break;
    ++c[i];
    for (unsigned int j = static_cast<unsigned int>(i) + 1; j <= groupSize; ++j) c[j] = c[j - 1] + 1;
  }
}

// Level 33 is word 2, bit 0; level 32 is word 1, bit 31. A set bit sends the case left (1),
// otherwise it goes right (2).
char splitOnFactor(unsigned int level, unsigned int *mwcp) {
  unsigned int word = (level >> 5) + ((level & 31) ? 1 : 0);
  unsigned int bit = level - 32 * (word - 1) - 1;
  return ((mwcp[word] >> bit) & 1u) ? 1 : 2;
}

static void setLevel(unsigned int *pair, unsigned int level) {
  unsigned int word = (level >> 5) + ((level & 31) ? 1 : 0);
  unsigned int bit = level - 32 * (word - 1) - 1;
  pair[word] |= 1u << bit;
}

static unsigned int wordCount(unsigned int levels) { return (levels >> 5) + ((levels & 31) ? 1 : 0); }

void getRandomPair(unsigned int tree, unsigned int relativeFactorSize, unsigned int absoluteFactorSize,
                   double *absoluteLevel, unsigned int *mwcpPtr) {
  // The Factor is looked up by the number of levels present, not by the variable's full level
  // count. If stackFactorInSitu made none of that size for this tree, the run stops.
  Factor *f = nullptr;
  if (BV_RF_factorList != nullptr && BV_RF_factorList[tree] != nullptr && relativeFactorSize <= BV_RF_maxFactorLevel)
    f = BV_RF_factorList[tree][relativeFactorSize];
  if (f == nullptr) {
    fatalInternal("Factor not allocated for size:  %10d", relativeFactorSize);
  }
  unsigned int count = f->cardinalGroupCount;
  double u = static_cast<double>(ran1B(tree));
  unsigned int group = count;
  if (f->r <= 32) {
    // Running sums of the group sizes; a group is chosen in proportion to
    // its size, so every distinct split is equally likely.
    unsigned long long total = 0;
    for (unsigned int k = 1; k <= count; ++k) total += groupSizeU(f, k);
    // For r 4 the counts 4 and 3 total 7. u 0.5 gives b 4, which group 1 reaches; u 0.6 gives b 5,
    // which group 2 reaches. If no running sum reaches b, group stays at count.
    double b = std::ceil(u * static_cast<double>(total));
    unsigned long long running = 0;
    for (unsigned int k = 1; k <= count; ++k) {
      running += groupSizeU(f, k);
      if (static_cast<double>(running) >= b) {
        group = k;
        break;
      }
    }
  } else {
    double *size = static_cast<double *>(f->cardinalGroupSize);
    double total = 0;
    for (unsigned int k = 1; k <= count; ++k) total += size[k];
    double b = std::ceil(u * total);
    double running = 0;
    for (unsigned int k = 1; k <= count; ++k) {
      running += size[k];
      if (running >= b) {
        group = k;
        break;
      }
    }
  }
  // The group is the number of levels that go left; the next call draws which levels they are.
  createRandomBinaryPair(tree, relativeFactorSize, absoluteFactorSize, group, absoluteLevel, mwcpPtr);
}

// Draws groupIndex distinct positions without replacement: the drawn slot is refilled with the
// last remaining position and the pool shrinks by one. Each drawn position p maps to the level
// code absoluteLevel[p], whose bit is set in words cleared beforehand.
void createRandomBinaryPair(unsigned int tree, unsigned int relativeFactorSize, unsigned int absoluteFactorSize,
                            unsigned int groupIndex, double *absoluteLevel, unsigned int *pair) {
  unsigned int words = wordCount(absoluteFactorSize);
  for (unsigned int w = 1; w <= words; ++w) pair[w] = 0;
  // A search may draw as many pairs as the node has members: the positions
  // live in the thread's storage rather than being made for every pair.
  std::vector<unsigned int> &positions = *pairPositionScratch;
  if (positions.size() < static_cast<size_t>(relativeFactorSize) + 1)
    positions.resize(static_cast<size_t>(relativeFactorSize) + 1);
  unsigned int *position = positions.data();
  // The positions are reset on each call, because earlier draws left the buffer reordered.
  for (unsigned int i = 1; i <= relativeFactorSize; ++i) position[i] = i;
  unsigned int remaining = relativeFactorSize;
  for (unsigned int i = 1; i <= groupIndex; ++i) {
    unsigned int slot = 0;
    unsigned int p = sampleUniformlyFromVector(tree, position, remaining, &slot);
    position[slot] = position[remaining];
    --remaining;
    setLevel(pair, static_cast<unsigned int>(absoluteLevel[p]));
  }
}

// Bit i - 1 of the relative mask stands for position i. Mask 5 with absoluteLevel 3, 7, 9 sets the
// bits of levels 3 and 9. Only 32 positions fit in the unsigned mask.
void convertRelToAbsBinaryPair(unsigned int, unsigned int relativeFactorSize, unsigned int absoluteFactorSize,
                               unsigned int relativePair, double *absoluteLevel, unsigned int *pair) {
  unsigned int words = wordCount(absoluteFactorSize);
  for (unsigned int w = 1; w <= words; ++w) pair[w] = 0;
  for (unsigned int i = 1; i <= relativeFactorSize; ++i)
    if ((relativePair >> (i - 1)) & 1u) setLevel(pair, static_cast<unsigned int>(absoluteLevel[i]));
}

// Makes one unbooked Factor for each distinct level count among covariate and response factors,
// shared by every variable of that size. Nothing is made when there are no factors or the largest
// level count is 0. Every size must be within 1..BV_RF_maxFactorLevel, the range of the list.
void stackFactorInSitu(unsigned int tree) {
  if (BV_RF_xFactorCount == 0 && BV_RF_rFactorCount == 0) return;
  if (BV_RF_maxFactorLevel == 0) return;
  Factor **list = static_cast<Factor **>(new_vvector(1, BV_RF_maxFactorLevel, 6));
  for (unsigned int l = 1; l <= BV_RF_maxFactorLevel; ++l) list[l] = nullptr;
  for (unsigned int f = 1; f <= BV_RF_xFactorCount; ++f) {
    unsigned int levels = BV_RF_xFactorSize[f];
    if (levels >= 1 && list[levels] == nullptr) list[levels] = makeFactor(levels, 0);
  }
  for (unsigned int f = 1; f <= BV_RF_rFactorCount; ++f) {
    unsigned int levels = BV_RF_rFactorSize[f];
    if (levels >= 1 && list[levels] == nullptr) list[levels] = makeFactor(levels, 0);
  }
  BV_RF_factorList[tree] = list;
}

// Returns without effect when nothing was stacked, and clears the slot so a second call also does
// nothing.
void unstackFactorInSitu(unsigned int tree) {
  if (BV_RF_factorList == nullptr || BV_RF_factorList[tree] == nullptr) return;
  Factor **list = BV_RF_factorList[tree];
  for (unsigned int l = 1; l <= BV_RF_maxFactorLevel; ++l)
    if (list[l] != nullptr) freeFactor(list[l]);
  free_new_vvector(list, 1, BV_RF_maxFactorLevel, 6);
  BV_RF_factorList[tree] = nullptr;
}
