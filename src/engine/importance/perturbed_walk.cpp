/*
 * Destroys the information in chosen predictors while a tree's cases are walked, drawing every
 * random choice from the tree's importance stream. For the permutation type, the constructor
 * builds permuted copies of the chosen columns and points data() at a column table that mixes them
 * with the untouched ones. For the anti and random types, it only flags the predictors, and at
 * each node split on one of them the walker asks goesLeft for the daughter. permuteFromStream
 * draws a permutation in O(n log n) through FreePositions.
 */
#include "engine/importance/perturbed_walk.h"

#include <algorithm>
#include <cmath>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/numeric/random.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {
bool requested() { return runVimp(); }

// Order statistics over the positions still free: the k-th free position
// in O(log n), where a scan would make a permutation O(n^2).
class FreePositions {
 public:
  // A Fenwick tree of ones built in O(n): i & (~i + 1) is the lowest set bit of i, and each node
  // adds its total into the next node that covers it.
  explicit FreePositions(unsigned int n) : n_(n), tree_(n + 1, 0) {
    for (unsigned int i = 1; i <= n; ++i) {
      tree_[i] += 1;
      const unsigned int parent = i + (i & (~i + 1));
      if (parent <= n) tree_[parent] += tree_[i];
    }
    // top_ is the largest power of two not above n, where the descent in take starts.
    top_ = 1;
    while (top_ * 2 <= n_) top_ *= 2;
  }
  // Returns the k-th still-free position and marks it taken; k must lie in 1..free count. The
  // descent keeps pos as the largest index whose free-prefix count is below k. With n = 4 all
  // free, take(3) skips 4 (count 4), moves to 2 (count 2, k becomes 1), skips 3 (count 1), and
  // returns 3.
  unsigned int take(unsigned int k) {
    unsigned int pos = 0;
    for (unsigned int step = top_; step > 0; step /= 2) {
      const unsigned int next = pos + step;
      if (next <= n_ && tree_[next] < k) {
        pos = next;
        k -= tree_[next];
      }
    }
    const unsigned int found = pos + 1;
    for (unsigned int i = found; i <= n_; i += i & (~i + 1)) tree_[i] -= 1;
    return found;
  }

 private:
  unsigned int n_, top_;
  std::vector<unsigned int> tree_;
};
}  // namespace

void checkPerturbationRequest() {
  if (!requested()) return;
  if (runRequest().noising == Noising::Invalid)
    fatalParameter("Unknown VIMP type encountered:  %10d", (int)runOptionWord(BV_RF_opt));
  if (BV_RF_importanceFlag == nullptr || BV_RF_intrPredictorSize == 0)
    fatalParameter("Variable importance needs the predictors to be perturbed.");
}

void permuteFromStream(unsigned int tree, unsigned int n, unsigned int *perm) {
  FreePositions free(n);
  // Each value r, from n down to 1, goes to the k-th of the r positions still free, so the choice
  // spans exactly the free slots; n = 0 draws nothing.
  for (unsigned int r = n; r >= 1; --r) {
    const double u = static_cast<double>(ran1D(tree));
    unsigned int k = static_cast<unsigned int>(std::ceil(r * u));
    // ceil(r * u) is 0 when u is 0, so k is clamped into 1..r.
    if (k < 1) k = 1;
    if (k > r) k = r;
    perm[free.take(k)] = r;
  }
}

TreePerturbation::TreePerturbation(unsigned int tree, double **x, unsigned int length,
                                   const std::vector<unsigned int> &cases, const std::vector<unsigned int> &vars)
    : tree_(tree), data_(x) {
  const unsigned int p = BV_RF_xSize;
  // Both type bits, refused where importance is asked, permute as the
  // permutation bit alone does.
  const Noising noising = runRequest().noising;
  // These types leave the data unchanged, so data_ stays x and only the decided flags are set.
  if (noising == Noising::Anti || noising == Noising::Random) {
    anti_ = noising == Noising::Anti;
    decided_.assign(p + 1, 0);
    for (unsigned int v : vars) decided_[v] = 1;
    return;
  }
  const unsigned int m = static_cast<unsigned int>(cases.size());
  // Both the column table and the columns are 1-based: entry 0 is not
  // storage and is never read.
  columns_.assign(p + 1, nullptr);
  for (unsigned int v = 1; v <= p; ++v) columns_[v] = x[v];
  std::vector<unsigned int> perm(m + 1);
  permuted_.reserve(vars.size());
  for (unsigned int v : vars) {
    permuteFromStream(tree, m, perm.data());
    permuted_.emplace_back(length + 1, 0.0);
    std::vector<double> &column = permuted_.back();
    std::copy(x[v] + 1, x[v] + length + 1, column.begin() + 1);
    // Case j in walking order takes the value of case perm[j]; entries of cases not walked keep
    // their copied values.
    for (unsigned int j = 1; j <= m; ++j) column[cases[j - 1]] = x[v][cases[perm[j] - 1]];
    columns_[v] = column.data();
  }
  // data_ points into columns_, so data() is only valid while this object lives.
  data_ = columns_.data();
}

bool TreePerturbation::goesLeft(bool dataLeft, double leftSize, double nodeSize) const {
  const double u = static_cast<double>(ran1D(tree_));
  const double t = BV_RF_vimpThreshold;
  // Anti: the case is sent to the other daughter when the draw is at most the threshold.
  if (anti_) return u <= t ? !dataLeft : dataLeft;
  if (u > t) return dataLeft;
  // Random: a zero-sized node sends the case right. With a threshold of 1, leftSize 3 and nodeSize
  // 4, the case goes left when u <= 0.75.
  return nodeSize > 0 && u <= leftSize / (nodeSize * t);
}
