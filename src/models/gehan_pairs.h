// Comparable pairs of a Gehan rank regression and the pair-difference
// operator D (+1 at a pair's first member, -1 at its second) applied without
// ever forming D.
#ifndef BRISVANE_MODELS_GEHAN_PAIRS_H
#define BRISVANE_MODELS_GEHAN_PAIRS_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <vector>

// Unordered pairs (j, k), j < k, with at least one event, ordered by first
// member and then by second member.  Indices are 32-bit, which bounds the
// number of pairs by 2^31 - 1.
struct GehanPairs {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> second;
  std::vector<std::uint32_t> rowStart;  // pairs with first member j: rowStart[j] .. rowStart[j+1]-1

  std::size_t size() const { return first.size(); }
  std::size_t subjects() const { return rowStart.empty() ? 0 : rowStart.size() - 1; }
};

// n E - E (E + 1) / 2 for E events among n subjects, in double precision so
// that it can be compared with the index limit before anything is built.
double gehanPairCount(const std::vector<char> &event);

// Throws std::length_error when the pairs exceed the index range; checks for
// a user interrupt every 128 subjects.
GehanPairs buildGehanPairs(const std::vector<char> &event);

// out = D x (length m) from a subject vector x (length n).
void pairDifference(const GehanPairs &pairs, const arma::vec &x, arma::vec &out);

// out = D' w (length n) for the pair vector w_p = value(p), evaluated once per
// pair in pair order so that callers can pass an expression without storing
// it.  For subject i this is the sum of w over the pairs whose first member
// is i minus the sum over the pairs whose second member is i, each summed in
// increasing pair order.
template <class PairValue>
void pairAdjoint(const GehanPairs &pairs, PairValue value, arma::vec &out) {
  const std::size_t n = pairs.subjects();
  out.set_size(n);
  const std::uint32_t *second = pairs.second.data();
  // The second-member sums are scattered while w is read sequentially;
  // they receive their terms in the same order as a walk of each subject's
  // list of pairs would add them.
  std::vector<double> asSecond(n, 0.0);
  for (std::size_t i = 0; i < n; i++) {
    double asFirst = 0.0;
    for (std::uint32_t p = pairs.rowStart[i]; p < pairs.rowStart[i + 1]; p++) {
      const double w = value(p);
      asFirst += w;
      asSecond[second[p]] += w;
    }
    out[i] = asFirst;
  }
  for (std::size_t i = 0; i < n; i++) out[i] -= asSecond[i];
}

inline void pairAdjoint(const GehanPairs &pairs, const arma::vec &w, arma::vec &out) {
  const double *wv = w.memptr();
  pairAdjoint(pairs, [wv](std::uint32_t p) { return wv[p]; }, out);
}

#endif
