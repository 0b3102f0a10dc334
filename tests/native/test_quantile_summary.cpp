// The epsilon-approximate quantile summary: every answer is a value of the
// stream whose rank lies within epsilon * n of the wanted rank, for streams
// with and without ties, in adversarial orders, and after merges.
#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/estimate/quantile_summary.h"
#include "harness.h"

namespace {

// Whether v sits, in the sorted stream, at some rank within eps * n of
// ceil(phi * n).
bool withinRank(const std::vector<double> &sorted, double v, double phi, double eps) {
  const double n = sorted.size();
  const double r = std::min(std::max(std::ceil(n * phi), 1.0), n);
  const double lo = std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin() + 1;
  const double hi = std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
  return hi >= lo && lo <= r + eps * n && hi >= r - eps * n;
}

void checkAnswers(QuantileSummary &s, std::vector<double> values, const std::string &what) {
  std::sort(values.begin(), values.end());
  CHECK_EQ(s.count(), static_cast<uint64_t>(values.size()));
  for (double phi = 0.005; phi <= 1.0; phi += 0.005) {
    const double v = s.query(phi);
    if (!withinRank(values, v, phi, s.epsilon()))
      harness::fail(__FILE__, __LINE__, what + ": phi " + std::to_string(phi) + " answered " + std::to_string(v));
  }
  const double top = s.query(1.0);
  CHECK_EQ(top, values.back());
}

std::vector<double> stream(std::mt19937 &gen, unsigned int n, unsigned int kind) {
  std::vector<double> v(n);
  for (double &x : v) {
    switch (kind) {
      case 0: x = std::normal_distribution<double>()(gen); break;
      case 1: x = static_cast<double>(gen() % 7); break;  // heavy ties
      default: x = std::exp(std::normal_distribution<double>(0, 3)(gen)); break;
    }
  }
  if (kind == 0) std::sort(v.begin(), v.end());  // ascending: every value a new maximum
  if (kind == 2) std::sort(v.rbegin(), v.rend());  // descending: every value a new minimum
  return v;
}

}  // namespace

NATIVE_TEST(quantile_summary_answers_within_epsilon_rank) {
  std::mt19937 gen(31);
  for (double eps : {0.001, 0.01, 0.05, 0.2, 0.45})
    for (unsigned int n : {1u, 2u, 9u, 300u, 20000u})
      for (unsigned int kind : {0u, 1u, 2u, 3u}) {
        std::vector<double> values = stream(gen, n, kind);
        if (kind == 3) std::shuffle(values.begin(), values.end(), gen);
        QuantileSummary s(eps);
        for (double v : values) s.insert(v);
        checkAnswers(s, values, "eps " + std::to_string(eps) + " n " + std::to_string(n) + " kind " +
                                    std::to_string(kind));
      }
}

NATIVE_TEST(quantile_summary_merges_within_epsilon_rank) {
  // Summaries of pieces of unequal sizes, merged one after another and in
  // pairs, answer as one summary of the whole stream would.
  std::mt19937 gen(32);
  for (double eps : {0.01, 0.1}) {
    std::vector<double> all;
    std::vector<QuantileSummary> parts;
    for (unsigned int k = 0; k < 12; ++k) {
      std::vector<double> piece = stream(gen, 1 + gen() % 3000, k % 3);
      QuantileSummary s(eps);
      for (double v : piece) s.insert(v);
      parts.push_back(s);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    QuantileSummary serial(eps);
    for (const QuantileSummary &p : parts) serial.merge(p);
    checkAnswers(serial, all, "serial merge");
    while (parts.size() > 1) {
      std::vector<QuantileSummary> next;
      for (size_t k = 0; k + 1 < parts.size(); k += 2) {
        next.push_back(parts[k]);
        next.back().merge(parts[k + 1]);
      }
      if (parts.size() % 2) next.push_back(parts.back());
      parts.swap(next);
    }
    checkAnswers(parts[0], all, "pairwise merge");
  }
}

NATIVE_TEST(quantile_summary_small_and_empty) {
  QuantileSummary empty(0.05);
  CHECK(ISNAN(empty.query(0.5)));
  QuantileSummary one(0.05);
  one.insert(3.5);
  one.insert(NA_REAL);
  for (double phi : {0.01, 0.5, 1.0}) CHECK_EQ(one.query(phi), 3.5);
  // Nothing compressed yet: the exact order statistic, not merely one
  // within the margin.
  QuantileSummary few(0.05);
  for (double v : {5.0, 1.0, 4.0, 2.0, 3.0}) few.insert(v);
  CHECK_EQ(few.query(0.2), 1.0);
  CHECK_EQ(few.query(0.5), 3.0);
  CHECK_EQ(few.query(0.61), 4.0);
}

NATIVE_TEST(quantile_summary_stays_small) {
  // The summary of a long stream keeps of the order of (1 / eps) log(eps n)
  // tuples, not a share of the stream.
  std::mt19937 gen(33);
  for (double eps : {0.01, 0.05}) {
    QuantileSummary s(eps);
    const unsigned int n = 200000;
    for (unsigned int i = 0; i < n; ++i) s.insert(std::normal_distribution<double>()(gen));
    const double bound = (1.0 / eps) * std::log2(2.0 * eps * n);
    if (static_cast<double>(s.tuples()) > bound)
      harness::fail(__FILE__, __LINE__, "eps " + std::to_string(eps) + ": " + std::to_string(s.tuples()) +
                                            " tuples, bound " + std::to_string(bound));
  }
}
