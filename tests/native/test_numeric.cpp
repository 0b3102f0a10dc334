// Indexed vectors, the numerical error block, the integer functions and the
// sorts.
#include "harness.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "engine/numeric/nrutil.h"
#include "engine/numeric/radix_sort.h"
#include "engine/numeric/sort.h"

NATIVE_TEST(indexed_vectors_cover_their_whole_range) {
  size_t before = outstandingBlockCount();
  int *one = ivector(1, 1);
  one[1] = 7;
  double *zeroBased = dvector(0, 9);
  for (int i = 0; i <= 9; i++) zeroBased[i] = i;
  unsigned int *shifted = uivector(5, 9);
  for (unsigned int i = 5; i <= 9; i++) shifted[i] = i;
  // Rows run from 1 to 3 and columns from 0 to 4, so m[r][c] = 10r + c covers a row base other
  // than the column base.
  double **m = dmatrix(1, 3, 0, 4);
  for (int r = 1; r <= 3; r++)
    for (int c = 0; c <= 4; c++) m[r][c] = 10 * r + c;
  CHECK_EQ(one[1], 7);
  CHECK_EQ(zeroBased[9], 9.0);
  CHECK_EQ(shifted[5] + shifted[9], 14u);
  CHECK_EQ(m[3][4], 34.0);
  // Distinct row pointers show that each row got its own storage rather than an alias.
  CHECK(m[1] != m[2]);
  // The check expects seven new blocks: one for each of the three vectors and four for the
  // three-row matrix.
  CHECK_EQ(outstandingBlockCount(), before + 7);
  free_dmatrix(m, 1, 3, 0, 4);
  free_uivector(shifted, 5, 9);
  free_dvector(zeroBased, 0, 9);
  free_ivector(one, 1, 1);
  CHECK_EQ(outstandingBlockCount(), before);
}

NATIVE_TEST(bad_ranges_and_kinds_stop_with_the_numerical_block) {
  int *v = ivector(1, 2);
  // An upper bound below the lower one is rejected. In dmatrix the inverted column range (3..1)
  // gives the same gvector message.
  CHECK_FATAL(ivector(1, 0), "Illegal indices in gvector().");
  CHECK_FATAL(dmatrix(1, 2, 3, 1), "Illegal indices in gvector().");
  CHECK_FATAL(free_ivector(v, 1, 0), "Illegal indices in free_gvector().");
  // 2^60 ints cannot be allocated, so the stop comes from gblock rather than from the index check.
  CHECK_FATAL(ivector(1, 1ULL << 60), "Allocation Failure in gblock().");
  // A range whose byte count wraps must not come back as a tiny block.
  CHECK_FATAL(dvector(0, ULLONG_MAX - 1), "Allocation Failure in gblock().");
  CHECK_FATAL(new_vvector(1, 3, 11), "Illegal case in new_vvector().");
  CHECK_FATAL(new_vvector(1, 3, 31), "Illegal case in new_vvector().");
  CHECK_FATAL(free_new_vvector(nullptr, 1, 3, 11), "Illegal case in free_new_vvector().");
  for (unsigned int kind = 0; kind <= 30; kind++) {
    if (kind == 11) continue;
    void *p = new_vvector(1, 3, kind);
    free_new_vvector(p, 1, 3, kind);
  }
  // fatalText returns the whole stop message, which for the inverted range 2..1 must carry the
  // numerical block's heading.
  std::string block = harness::fatalText([] { uivector(2, 1); });
  CHECK(block.find("Numerical Recipes Run-Time Error:") != std::string::npos);
  free_ivector(v, 1, 2);
}

NATIVE_TEST(integer_functions) {
  struct { unsigned int x, n, expected; } powers[] = {
      {1, 40, 1}, {0, 40, 0}, {0, 0, 1}, {7, 0, 1}, {2, 31, 2147483648u}, {3, 4, 81},
      {3, 31, 1264544299u},  // 3^31 wraps modulo 2^32 unchecked
  };
  for (auto &c : powers) CHECK_EQ(upower(c.x, c.n), c.expected);
  CHECK_EQ(upower2(0), 1u);
  CHECK_EQ(upower2(31), 2147483648u);
  struct { unsigned int n, expected; } logs[] = {
      {0, 0}, {1, 0}, {2, 1}, {7, 2}, {8, 3}, {UINT_MAX, 31},
  };
  // ulog2 gives the floor of the base-2 logarithm, with 0 mapped to 0: 7 gives 2, 8 gives 3, and
  // UINT_MAX gives 31.
  for (auto &c : logs) CHECK_EQ(ulog2(c.n), c.expected);
  CHECK_FATAL(upower(2, 32), "Overflow in upower(), exponent too large.");
  CHECK_FATAL(upower2(32), "Overflow in upower2(), exponent too large.");
}

namespace {
// Keys in 1-based arrays: values drawn from `levels` distinct values, so a
// small level count gives many ties.
std::vector<double> randomKeys(unsigned int n, unsigned int levels, std::mt19937 &gen) {
  // Keys are -3.0 plus 0.5 times a level index, so two levels give only -3.0 and -2.5.
  std::uniform_int_distribution<unsigned int> pick(0, levels - 1);
  std::vector<double> a(n + 1, 0.0);
  for (unsigned int i = 1; i <= n; i++) a[i] = pick(gen) * 0.5 - 3.0;
  return a;
}

std::vector<double> sortedCopy(const std::vector<double> &a) {
  // Slot 0 is padding in the 1-based arrays and is left out of the reference.
  std::vector<double> s(a.begin() + 1, a.end());
  std::sort(s.begin(), s.end());
  return s;
}

// indx must be a permutation of 1..n listing a in ascending order.
bool isSortingPermutation(const std::vector<double> &a, const std::vector<unsigned int> &indx) {
  size_t n = a.size() - 1;
  std::vector<char> seen(n + 1, 0);
  for (size_t i = 1; i <= n; i++) {
    // An index out of 1..n or seen twice fails, so a list that is ascending but repeats or misses
    // a position cannot pass.
    if (indx[i] < 1 || indx[i] > n || seen[indx[i]]) return false;
    seen[indx[i]] = 1;
    if (i > 1 && a[indx[i - 1]] > a[indx[i]]) return false;
  }
  return true;
}
}  // namespace

NATIVE_TEST(sorts_agree_with_std_sort) {
  // A fixed seed makes any failing n and level count reproducible.
  std::mt19937 gen(20240517);
  // The sizes straddle the seven-key insertion limit and small powers of two, and the largest
  // forces many partition rounds.
  std::vector<unsigned int> sizes = {1, 2, 3, 6, 7, 8, 9, 15, 16, 100, 1000, 20000};
  for (unsigned int n : sizes) {
    for (unsigned int levels : {2u, 5u, 1000000u}) {
      std::vector<double> a = randomKeys(n, levels, gen);
      std::vector<double> expected = sortedCopy(a);

      std::vector<double> q = a;
      qksort(q.data(), n);
      std::vector<double> h = a;
      hpsort(h.data(), n);
      std::vector<unsigned int> indx(n + 1, 0);
      indexx(n, a.data(), indx.data());

      // The sorted arrays are compared from index 1, past the padding slot.
      bool qOk = std::equal(expected.begin(), expected.end(), q.begin() + 1);
      bool hOk = std::equal(expected.begin(), expected.end(), h.begin() + 1);
      if (!qOk || !hOk || !isSortingPermutation(a, indx)) {
        harness::fail(__FILE__, __LINE__, "n=" + std::to_string(n) + " levels=" + std::to_string(levels) +
                                              " qksort=" + std::to_string(qOk) + " hpsort=" + std::to_string(hOk));
      }
    }
  }
  // Unsigned keys above 2^31 must not be compared as signed.
  std::vector<unsigned int> u = {0, 3000000000u, 5, UINT_MAX, 0, 2147483648u, 5, 7, 1, 2};
  std::vector<unsigned int> uExpected(u.begin() + 1, u.end());
  std::sort(uExpected.begin(), uExpected.end());
  // u[0] is padding and is excluded by passing size - 1. Keys such as 3000000000 and UINT_MAX must
  // come after 7, which they would not if they were read as negative.
  hpsortui(u.data(), (unsigned int)u.size() - 1);
  CHECK(std::equal(uExpected.begin(), uExpected.end(), u.begin() + 1));
}

// Keys are (rank << 32 | position) with positions ascending, as the ranked
// candidate search makes them: a stable sort by rank must give exactly
// std::sort's order.  Spans cover no pass, one pass, a digit's boundary,
// two and three passes, ranks that do not start at 0 and the full range.
NATIVE_TEST(radix_sort_by_high_word_equals_std_sort) {
  std::mt19937 gen(7);
  const std::vector<std::pair<unsigned int, unsigned int>> cases = {
      {0, 0}, {5, 0}, {1000, 1}, {1000, 2047}, {1000, 2048}, {3000, 1000000}, {5000, 4000000}, {777, UINT_MAX}};
  for (const auto &c : cases) {
    // lowest is 0 only for the full-range case, where 12345 + UINT_MAX would wrap past the top of
    // unsigned int.
    const unsigned int lowest = c.second == UINT_MAX ? 0 : 12345, span = c.second;
    for (unsigned int count : {1u, 2u, 33u, c.first}) {
      std::vector<uint64_t> keys(count);
      for (unsigned int j = 0; j < count; ++j) {
        unsigned int rank = lowest + static_cast<unsigned int>(span == 0 ? 0 : gen() % (uint64_t{span} + 1));
        // The first two keys pin the lowest and highest ranks, so the whole span is present
        // whenever count is at least 2.
        if (j == 0) rank = lowest;
        if (j == 1) rank = lowest + span;
        // The low word is the position j + 1, which rises with j, so std::sort on the full key
        // gives exactly a stable sort by rank.
        keys[j] = (uint64_t{rank} << 32) | (j + 1);
      }
      std::vector<uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      std::vector<uint64_t> spare;
      const uint64_t *sorted = radix::sortByHighWord(keys.data(), count, lowest, lowest + span, spare);
      // The result may be left in either buffer, depending on the number of passes; spare is sized
      // by the call.
      if (count > 0) CHECK(sorted == keys.data() || sorted == spare.data());
      if (!std::equal(expected.begin(), expected.end(), sorted))
        harness::fail(__FILE__, __LINE__, "count=" + std::to_string(count) + " span=" + std::to_string(span));
    }
  }
  // These checks place a pass boundary between spans 2047 and 2048, and the full 32-bit span takes
  // three passes.
  CHECK_EQ(radix::plan(0).passes, 0u);
  CHECK_EQ(radix::plan(2047).passes, 1u);
  CHECK_EQ(radix::plan(2048).passes, 2u);
  CHECK_EQ(radix::plan(UINT_MAX).passes, 3u);
}

NATIVE_TEST(sorts_of_one_element_and_of_none) {
  // one[0] is padding; only one[1] is a key.
  double one[2] = {-1.0, 4.5};
  hpsort(one, 1);
  qksort(one, 1);
  CHECK_EQ(one[1], 4.5);
  unsigned int indx[2] = {0, 0};
  indexx(1, one, indx);
  CHECK_EQ(indx[1], 1u);
  CHECK_FATAL(qksort(one, 0), "n of zero (0) length in qksort().");
  CHECK_FATAL(indexx(0, one, indx), "n of zero (0) length in indexx().");
}

NATIVE_TEST(indexx_order_of_equal_keys) {
  // Up to 7 keys are sorted by insertion alone, which keeps ties in input
  // order.
  double small[8] = {0, 2, 1, 2, 1, 2, 1, 0};
  unsigned int indx[8];
  indexx(7, small, indx);
  std::vector<unsigned int> got(indx + 1, indx + 8);
  CHECK((got == std::vector<unsigned int>{7, 2, 4, 6, 1, 3, 5}));

  // From 8 keys on the median-of-three and the partition decide; this order
  // was traced by hand through those steps.
  double eight[9] = {0, 2, 1, 2, 1, 2, 1, 2, 1};
  unsigned int indx8[9];
  indexx(8, eight, indx8);
  std::vector<unsigned int> got8(indx8 + 1, indx8 + 9);
  CHECK((got8 == std::vector<unsigned int>{8, 6, 4, 2, 5, 3, 7, 1}));
}

NATIVE_TEST(work_stack_suffices_for_a_million_keys) {
  // A million keys in several shapes (random, three levels, ascending, descending, rising then
  // falling, all equal) test whether the bounded work stack overflows; an empty fatalText means no
  // stop was raised.
  const unsigned int n = 1000000;
  std::mt19937 gen(7);
  std::vector<std::vector<double>> inputs;
  inputs.push_back(randomKeys(n, 1000000, gen));
  inputs.push_back(randomKeys(n, 3, gen));
  std::vector<double> ascending(n + 1), descending(n + 1), organPipe(n + 1), equal(n + 1, 1.0);
  for (unsigned int i = 1; i <= n; i++) {
    ascending[i] = i;
    descending[i] = n - i;
    organPipe[i] = std::min(i, n - i);
  }
  inputs.insert(inputs.end(), {ascending, descending, organPipe, equal});
  std::vector<unsigned int> indx(n + 1);
  for (auto &a : inputs) {
    std::vector<double> expected = sortedCopy(a);
    std::string stop = harness::fatalText([&] { indexx(n, a.data(), indx.data()); });
    CHECK_EQ(stop, std::string());
    CHECK(isSortingPermutation(a, indx));
    // qksort runs after indexx because it overwrites a in place, and indexx must read the unsorted
    // keys.
    stop = harness::fatalText([&] { qksort(a.data(), n); });
    CHECK_EQ(stop, std::string());
    CHECK(std::equal(expected.begin(), expected.end(), a.begin() + 1));
  }
}

namespace {
// The index quicksort written plainly over the index array: median of
// three, partition, straight insertion below 8 keys, the larger part
// stacked.  The split search walks equal keys in the order this produces.
void referenceIndexSort(unsigned int n, const double *arr, unsigned int *indx) {
  for (unsigned int j = 1; j <= n; j++) indx[j] = j;
  // The stack holds pairs of bounds, and entry 0 is unused because top is pre-incremented by 2.
  std::vector<unsigned int> stack(51);
  unsigned int top = 0, l = 1, ir = n;
  for (;;) {
    // A difference below 7 means at most 7 keys, which are sorted by straight insertion.
    if (ir - l < 7) {
      for (unsigned int j = l + 1; j <= ir; j++) {
        unsigned int t = indx[j];
        double a = arr[t];
        unsigned int i = j - 1;
        // l is at least 1, so i can fall to l - 1 without wrapping below zero.
        for (; i >= l; i--) {
          // Stopping at <= leaves equal keys in their current order.
          if (arr[indx[i]] <= a) break;
          indx[i + 1] = indx[i];
        }
        indx[i + 1] = t;
      }
      if (top == 0) break;
      ir = stack[top--];
      l = stack[top--];
    } else {
      // The middle element is moved to l + 1, and l, l + 1 and ir are put in order. This makes the
      // pivot at l + 1 a median, and indx[l] and indx[ir] serve as sentinels for the scans below.
      unsigned int k = (l + ir) >> 1;
      std::swap(indx[k], indx[l + 1]);
      if (arr[indx[l]] > arr[indx[ir]]) std::swap(indx[l], indx[ir]);
      if (arr[indx[l + 1]] > arr[indx[ir]]) std::swap(indx[l + 1], indx[ir]);
      if (arr[indx[l]] > arr[indx[l + 1]]) std::swap(indx[l], indx[l + 1]);
      unsigned int i = l + 1, j = ir, t = indx[l + 1];
      double a = arr[t];
      for (;;) {
        // Both scans stop on keys equal to the pivot, so runs of ties are split between the two
        // sides.
        do i++; while (arr[indx[i]] < a);
        do j--; while (arr[indx[j]] > a);
        if (j < i) break;
        std::swap(indx[i], indx[j]);
      }
      // The pivot goes to its final slot j, swapping with the last key of the left part.
      indx[l + 1] = indx[j];
      indx[j] = t;
      top += 2;
      // The larger part is pushed and the smaller part is sorted next, which keeps the stack depth
      // logarithmic in n.
      if (ir - i + 1 >= j - l) {
        stack[top] = ir;
        stack[top - 1] = i;
        ir = j - 1;
      } else {
        stack[top] = j - 1;
        stack[top - 1] = l;
        l = i;
      }
    }
  }
}
}  // namespace

NATIVE_TEST(indexx_order_of_equal_keys_matches_the_index_quicksort) {
  // Tie-heavy inputs as the split search sees them: bootstrap duplicates of
  // a few values, runs, and sizes around the insertion limit.
  std::mt19937 gen(99);
  for (unsigned int n : {2u, 7u, 8u, 9u, 13u, 64u, 500u, 5000u}) {
    // A pool of 1 makes every key equal, and a pool of n gives mostly distinct keys.
    for (unsigned int pool : {1u, 2u, 3u, 10u, n}) {
      std::vector<double> values(pool);
      std::normal_distribution<double> normal;
      for (double &v : values) v = normal(gen);
      std::uniform_int_distribution<unsigned int> pick(0, pool - 1);
      std::vector<double> a(n + 1, 0.0);
      for (unsigned int i = 1; i <= n; ++i) a[i] = values[pick(gen)];
      std::vector<unsigned int> got(n + 1, 0), expected(n + 1, 0);
      indexx(n, a.data(), got.data());
      referenceIndexSort(n, a.data(), expected.data());
      if (got != expected)
        harness::fail(__FILE__, __LINE__, "n=" + std::to_string(n) + " pool=" + std::to_string(pool));
    }
  }
}

NATIVE_TEST(blocks_made_on_worker_threads_are_counted_and_freed_anywhere) {
  size_t before = outstandingBlockCount();
  const unsigned int perThread = 200, threads = 4;
  std::vector<double *> made(perThread * threads, nullptr);
  std::vector<std::thread> workers;
  for (unsigned int t = 0; t < threads; ++t)
    workers.emplace_back([&made, t] {
      // Vector lengths cycle through 3 to 7, and the same expression gives the bounds when the
      // vectors are freed.
      for (unsigned int i = 0; i < perThread; ++i) made[t * perThread + i] = dvector(1, 3 + i % 5);
    });
  for (auto &w : workers) w.join();
  CHECK_EQ(outstandingBlockCount(), before + made.size());
  std::vector<std::thread> freers;
  for (unsigned int t = 0; t < threads; ++t)
    freers.emplace_back([&made, t] {
      // Each thread frees blocks another thread made.
      unsigned int owner = (t + 1) % threads;
      for (unsigned int i = 0; i < perThread; i += 2) free_dvector(made[owner * perThread + i], 1, 3 + i % 5);
    });
  for (auto &w : freers) w.join();
  CHECK_EQ(outstandingBlockCount(), before + made.size() / 2);
  for (unsigned int t = 0; t < threads; ++t)
    for (unsigned int i = 1; i < perThread; i += 2) free_dvector(made[t * perThread + i], 1, 3 + i % 5);
  CHECK_EQ(outstandingBlockCount(), before);
}
