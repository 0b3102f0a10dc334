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
  std::vector<std::uint32_t> colStart;  // pairs with second member k listed in colPairs[colStart[k] ..]
  std::vector<std::uint32_t> colPairs;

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

// out = D' w (length n) from a pair vector w (length m).
void pairAdjoint(const GehanPairs &pairs, const arma::vec &w, arma::vec &out);

#endif
