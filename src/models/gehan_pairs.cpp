// Enumeration of the Gehan comparable pairs and the two products with D.
#include "models/gehan_pairs.h"

#include <algorithm>
#include <stdexcept>

// n E counts each event against all n subjects, itself included; subtracting E self-pairs and the
// E(E - 1)/2 event pairs counted twice leaves n E - E(E + 1)/2. For n = 4 with events at 0 and 2
// this gives 8 - 3 = 5.
double gehanPairCount(const std::vector<char> &event) {
  const double n = (double)event.size();
  double events = 0.0;
  for (char e : event) events += e ? 1.0 : 0.0;
  return n * events - events * (events + 1.0) / 2.0;
}

GehanPairs buildGehanPairs(const std::vector<char> &event) {
  const std::size_t n = event.size();
  const double expected = gehanPairCount(event);
  // The count is checked before any reserve, so an oversized input fails with this message rather
  // than during allocation.
  if (n >= 1 && expected > 2147483647.0)
    throw std::length_error("Exact Gehan pair count exceeds the supported index range.");
  const std::size_t m = (std::size_t)expected;

  // Pushed in index order, so the list is ascending as upper_bound requires.
  std::vector<std::uint32_t> events;
  for (std::size_t j = 0; j < n; j++)
    if (event[j]) events.push_back((std::uint32_t)j);

  GehanPairs pairs;
  pairs.first.reserve(m);
  pairs.second.reserve(m);
  pairs.rowStart.resize(n + 1);
  for (std::size_t j = 0; j < n; j++) {
    if (j % 128 == 0) Rcpp::checkUserInterrupt();
    pairs.rowStart[j] = (std::uint32_t)pairs.first.size();
    // For events {1, 0, 1, 0} this gives (0,1), (0,2), (0,3) from subject 0, (1,2) from subject 1
    // and (2,3) from subject 2, which are the five pairs counted above; two censored subjects
    // never pair.
    if (event[j]) {
      for (std::size_t k = j + 1; k < n; k++) {
        pairs.first.push_back((std::uint32_t)j);
        pairs.second.push_back((std::uint32_t)k);
      }
    } else {
      // A censored subject pairs only with the events after it.
      for (auto it = std::upper_bound(events.begin(), events.end(), (std::uint32_t)j); it != events.end(); ++it) {
        pairs.first.push_back((std::uint32_t)j);
        pairs.second.push_back(*it);
      }
    }
  }
  // The closing entry lets subject n - 1's range end at the total.
  pairs.rowStart[n] = (std::uint32_t)pairs.first.size();

  return pairs;
}

void pairDifference(const GehanPairs &pairs, const arma::vec &x, arma::vec &out) {
  const std::size_t m = pairs.size();
  out.set_size(m);
  const std::uint32_t *first = pairs.first.data();
  const std::uint32_t *second = pairs.second.data();
  const double *xv = x.memptr();
  double *o = out.memptr();
  // x is indexed by subject, so it must hold at least as many values as there are subjects.
  for (std::size_t p = 0; p < m; p++) o[p] = xv[first[p]] - xv[second[p]];
}
