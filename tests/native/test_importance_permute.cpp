// The permutation of the importance streams against the plain scan it
// stands for (the k-th free position found by counting from the start).
#include "harness.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/importance/perturbed_walk.h"
#include "engine/numeric/random.h"

namespace {
// Each block of the test builds its own VimpStreams, so both permutations draw from identically
// seeded streams: it stacks streams for two trees, seeds the importance chains of trees 1 and 2
// with -18 and -19, and unstacks them when it goes out of scope.
struct VimpStreams {
  VimpStreams() {
    selectParallelRandomRoutines();
    randomStack(2, 2);
    for (unsigned int b = 1; b <= 2; b++) randomSetChainVimp(b, -17 - (int)b);
  }
  ~VimpStreams() { randomUnstack(2, 2); }
};

std::vector<unsigned int> scanPermutation(unsigned int tree, unsigned int n) {
  std::vector<unsigned int> perm(n + 1, 0);
  for (unsigned int r = n; r >= 1; --r) {
    // k is ceil(r times the draw), clamped to 1..r. For example, with r = 5 and a draw of 0.41, k
    // = ceil(2.05) = 3, so the value 5 goes into the third still-empty slot, counting from
    // position 1.
    unsigned int k = static_cast<unsigned int>(std::ceil(r * static_cast<double>(ran1D(tree))));
    k = std::min(std::max(k, 1u), r);
    for (unsigned int pos = 1, seen = 0; pos <= n; ++pos)
      if (perm[pos] == 0 && ++seen == k) {
        perm[pos] = r;
        break;
      }
  }
  return perm;
}
}  // namespace

NATIVE_TEST(importance_permutation_matches_the_scan) {
  for (unsigned int n : {1u, 2u, 7u, 64u, 1000u}) {
    std::vector<unsigned int> fast(n + 1, 0), slow;
    {
      VimpStreams streams;
      permuteFromStream(1, n, fast.data());
    }
    {
      VimpStreams streams;
      slow = scanPermutation(1, n);
    }
    CHECK(fast == slow);
    std::vector<unsigned int> sorted(fast.begin() + 1, fast.end());
    std::sort(sorted.begin(), sorted.end());
    for (unsigned int k = 0; k < n; ++k) CHECK_EQ(sorted[k], k + 1);
  }
}
