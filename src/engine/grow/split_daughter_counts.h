// Members of each category (a class, or a bin of the response) in the two
// daughters of a candidate.  The sums of squared counts are kept as members
// move, in 64-bit integers: a candidate costs the same however many
// categories there are, and the squares of large counts stay exact.
#ifndef BRISVANE_GROW_SPLIT_DAUGHTER_COUNTS_H
#define BRISVANE_GROW_SPLIT_DAUGHTER_COUNTS_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace split_skeleton {

class DaughterCounts {
 public:
  // Categories 1..categories for positions 1..positions, all unlabelled.
  void reset(unsigned int categories, unsigned int positions) {
    categories_ = categories;
    label_.resize(static_cast<size_t>(positions) + 1);
    node_.assign(categories + 1, 0);
    left_.assign(categories + 1, 0);
    right_.assign(categories + 1, 0);
    nodeSquares_ = 0;
  }
  void setLabel(unsigned int position, unsigned int category) { label_[position] = category; }
  unsigned int label(unsigned int position) const { return label_[position]; }

  // The node's counts over the labelled working positions [1..size].
  void countNode(const unsigned int *working, unsigned int size) {
    std::fill(node_.begin(), node_.end(), 0u);
    for (unsigned int j = 1; j <= size; ++j) ++node_[label_[working[j]]];
    nodeSquares_ = 0;
    for (unsigned int c = 1; c <= categories_; ++c) nodeSquares_ += square(node_[c]);
    resetLeft();
  }

  // Every member on the right.
  void resetLeft() {
    std::fill(left_.begin(), left_.end(), 0u);
    right_ = node_;
    leftSquares_ = 0;
    rightSquares_ = nodeSquares_;
  }

  void moveLeft(unsigned int position) {
    const unsigned int c = label_[position];
    leftSquares_ += 2 * uint64_t{left_[c]} + 1;
    rightSquares_ -= 2 * uint64_t{right_[c]} - 1;
    ++left_[c];
    --right_[c];
  }

  // k members of category c, all on the right, move left.
  void moveLeft(unsigned int c, unsigned int k) {
    const uint64_t kk = k;
    leftSquares_ += (2 * uint64_t{left_[c]} + kk) * kk;
    rightSquares_ -= (2 * uint64_t{right_[c]} - kk) * kk;
    left_[c] += k;
    right_[c] -= k;
  }

  unsigned int categories() const { return categories_; }
  unsigned int node(unsigned int c) const { return node_[c]; }
  unsigned int left(unsigned int c) const { return left_[c]; }
  unsigned int right(unsigned int c) const { return right_[c]; }
  uint64_t leftSquares() const { return leftSquares_; }
  uint64_t rightSquares() const { return rightSquares_; }

  static uint64_t square(unsigned int k) { return uint64_t{k} * k; }

 private:
  unsigned int categories_ = 0;
  std::vector<unsigned int> label_;  // [position]
  std::vector<unsigned int> node_, left_, right_;  // [1..categories]
  uint64_t nodeSquares_ = 0, leftSquares_ = 0, rightSquares_ = 0;
};

// (sum_c L_c^2 / nL + sum_c R_c^2 / nR) / n: the weighted Gini gain of
// the "gini" rule, also the score of the quantile rules over bins.
inline double weightedGini(uint64_t leftSquares, uint64_t rightSquares, unsigned int leftSize, unsigned int size) {
  const double nL = leftSize, nR = size - leftSize;
  return (static_cast<double>(leftSquares) / nL + static_cast<double>(rightSquares) / nR) / size;
}

}  // namespace split_skeleton

#endif
