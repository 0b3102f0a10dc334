#include "engine/estimate/quantile_summary.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/fatal_block.h"

namespace {
// Folding a batch costs a pass over the summary; a larger batch saves
// passes but every summary keeps room for one.
constexpr unsigned int kLargestBatch = 64;
}  // namespace

QuantileSummary::QuantileSummary(double epsilon) : epsilon_(epsilon) {
  const double c = std::floor(1.0 / (2.0 * epsilon));
  batch_ = c < 1 ? 1u : c > kLargestBatch ? kLargestBatch : static_cast<unsigned int>(c);
}

void QuantileSummary::insert(double value) {
  if (std::isnan(value)) return;
  // Exactly one batch of room, rather than what doubling would leave.
  if (buffer_.capacity() == 0) buffer_.reserve(batch_);
  buffer_.push_back(value);
  if (buffer_.size() >= batch_) flush();
}

void QuantileSummary::flush() {
  if (buffer_.empty()) return;
  std::sort(buffer_.begin(), buffer_.end());
  std::vector<Tuple> exact(buffer_.size());
  for (size_t k = 0; k < buffer_.size(); ++k) exact[k] = {buffer_[k], 1, 0};
  const uint64_t added = buffer_.size();
  buffer_.clear();
  mergeSorted(exact, added);
}

void QuantileSummary::merge(const QuantileSummary &other) {
  if (&other == this) {
    const QuantileSummary copy(other);
    merge(copy);
    return;
  }
  // The other summary's pending values join this one's buffer.
  for (double v : other.buffer_) insert(v);
  if (other.count_ == 0) return;
  epsilon_ = std::max(epsilon_, other.epsilon_);
  mergeSorted(other.tuples_, other.count_);
}

// Interleaves the tuples of this summary (A) and of `b`, equal values from
// A first.  With that order the A members below a B tuple are those of A at
// or below its value: at least rmin of the last such A tuple, at most rmax
// of the next A tuple minus one (and symmetrically for an A tuple, with the
// B members strictly below it).  So each tuple's rank bounds in the union
// are its own plus those, and consecutive tuples keep
// g + delta <= 2 eps nA + 2 eps nB.
void QuantileSummary::mergeSorted(const std::vector<Tuple> &b, uint64_t bCount) {
  if (count_ + bCount > std::numeric_limits<uint32_t>::max())
    fatalInternal("Quantile summary holds more values than it can count:  %.0f",
                  static_cast<double>(count_ + bCount));
  const std::vector<Tuple> &a = tuples_;
  const size_t na = a.size(), nb = b.size();
  std::vector<Tuple> out;
  out.reserve(na + nb);
  uint64_t aMin = 0, bMin = 0;  // rmin of the last tuple taken from each side
  uint64_t aNextMin = na > 0 ? a[0].g : 0, bNextMin = nb > 0 ? b[0].g : 0;
  uint64_t previous = 0;
  size_t i = 0, j = 0;
  auto emit = [&](double v, uint64_t rmin, uint64_t rmax) {
    out.push_back({v, static_cast<uint32_t>(rmin - previous), static_cast<uint32_t>(rmax - rmin)});
    previous = rmin;
  };
  while (i < na || j < nb) {
    if (j >= nb || (i < na && a[i].v <= b[j].v)) {
      const uint64_t rmin = aNextMin + bMin;
      const uint64_t rmax = aNextMin + a[i].delta + (j < nb ? bNextMin + b[j].delta - 1 : bCount);
      emit(a[i].v, rmin, rmax);
      aMin = aNextMin;
      if (++i < na) aNextMin += a[i].g;
    } else {
      const uint64_t rmin = bNextMin + aMin;
      const uint64_t rmax = bNextMin + b[j].delta + (i < na ? aNextMin + a[i].delta - 1 : count_);
      emit(b[j].v, rmin, rmax);
      bMin = bNextMin;
      if (++j < nb) bNextMin += b[j].g;
    }
  }
  tuples_.swap(out);
  count_ += bCount;
  compress();
  // A forest keeps a summary per case and target for the whole run: the
  // room the merge needed and compression freed goes back.
  if (tuples_.capacity() > 2 * tuples_.size()) tuples_.shrink_to_fit();
}

// Merges a tuple into its successor while the successor's rank range
// stays within 2 eps n of its new predecessor.  The first and last tuples
// stay, so the minimum and maximum stay exact.
void QuantileSummary::compress() {
  const size_t size = tuples_.size();
  if (size < 3) return;
  const uint64_t threshold = static_cast<uint64_t>(std::floor(2.0 * epsilon_ * static_cast<double>(count_)));
  Tuple *t = tuples_.data();
  size_t kept = size - 1;
  for (size_t i = size - 2; i >= 1; --i) {
    Tuple &next = t[kept];
    if (uint64_t{t[i].g} + next.g + next.delta <= threshold)
      next.g += t[i].g;
    else
      t[--kept] = t[i];
  }
  t[--kept] = t[0];
  tuples_.erase(tuples_.begin(), tuples_.begin() + static_cast<std::ptrdiff_t>(kept));
}

size_t QuantileSummary::tuples() {
  flush();
  return tuples_.size();
}

// Of the tuples whose rank range lies within eps n of the wanted rank, the
// one whose range lies closest: an exact answer while nothing has been
// compressed away.
double QuantileSummary::query(double phi) {
  flush();
  if (count_ == 0) return NA_REAL;
  const double n = static_cast<double>(count_);
  double rank = std::ceil(n * phi);
  rank = std::min(std::max(rank, 1.0), n);
  double rmin = 0, bestError = std::numeric_limits<double>::infinity(), best = NA_REAL;
  for (const Tuple &t : tuples_) {
    rmin += t.g;
    if (rmin - rank >= bestError) break;
    const double error = std::max(rank - rmin, rmin + t.delta - rank);
    if (error < bestError) {
      bestError = error;
      best = t.v;
    }
  }
  return best;
}
