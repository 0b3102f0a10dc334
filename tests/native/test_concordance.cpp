// Gathering an event type's subset, which only the forest engine reaches.
#include "harness.h"
#include "stats/concordance.h"

#include <vector>

namespace {
// Every array is 1-based with a pad at index 0. The outputs start filled with 99, so any slot the
// gather leaves alone still shows 99.
struct SubsetFixture {
  // Cases 1..5; event type 2's subset lists cases 4, 1, 4 (order kept, a
  // case may repeat); event type 1's subset is empty.
  std::vector<double> time{0, 10, 20, 30, 40, 50};
  std::vector<double> status{0, 1, 0, 2, 2, 1};
  std::vector<double> predicted{0, .1, .2, .3, .4, .5};
  std::vector<double> denom{0, 1, 2, 3, 4, 5};
  std::vector<double> extra{0, -1, -2, -3, -4, -5};
  // These are indexed by event type. size[2] is 3, and index[2] points at type2, whose case
  // numbers start at position 1. Type 1 has size 0 and no list.
  std::vector<unsigned int> size{0, 0, 3};
  std::vector<unsigned int> type2{0, 4, 1, 4};
  std::vector<const unsigned int *> index{nullptr, nullptr, type2.data()};
  std::vector<double> t = std::vector<double>(5, 99.0), s = t, p = t, d = t, x = t;

  // When withExtra is false, null goes in for both the extra input and its output.
  void gather(unsigned int type, bool withExtra, bool competingRisk) {
    getConditionalConcordanceArrays(type, time.data(), status.data(), predicted.data(), denom.data(),
                                    withExtra ? extra.data() : nullptr, size.data(), index.data(), t.data(),
                                    s.data(), p.data(), d.data(), withExtra ? x.data() : nullptr, competingRisk);
  }
};
}  // namespace

NATIVE_TEST(conditional_arrays_gather_the_subset_in_order) {
  SubsetFixture f;
  f.gather(2, true, true);
  // Case 4 gives time 40, status 2, predicted .4, denom 4 and extra -4. Case 1 gives 10, 1, .1, 1
  // and -1. Slots 1 to 3 are written; slots 0 and 4 stay 99.
  const std::vector<double> t{99, 40, 10, 40, 99}, s{99, 2, 1, 2, 99}, p{99, .4, .1, .4, 99},
      d{99, 4, 1, 4, 99}, x{99, -4, -1, -4, 99};
  CHECK(f.t == t);
  CHECK(f.s == s);
  CHECK(f.p == p);
  CHECK(f.d == d);
  CHECK(f.x == x);

  SubsetFixture g;
  // Without the extra arrays, x is never written. An empty subset (type 1) writes nothing, so t
  // keeps the values from the type 2 gather.
  g.gather(2, false, true);
  CHECK(g.t == t);
  CHECK(g.x == std::vector<double>(5, 99.0));
  g.gather(1, true, true);
  CHECK(g.t == t);
  CHECK(g.x == std::vector<double>(5, 99.0));
}

NATIVE_TEST(conditional_arrays_refuse_a_non_competing_risk_run) {
  SubsetFixture f;
  CHECK_FATAL(f.gather(2, true, false), "Attempt to update event type subsets in a non-CR analysis.");
  // The refused gather has written no output.
  CHECK(f.t == std::vector<double>(5, 99.0));
}
