// The Mahalanobis split rule: the node's non-constant responses (q of them)
// are scored jointly.  With O the members' responses centred at the node
// means and S the inverse of O^T O (the pseudo-inverse by singular value
// decomposition, or the run's fixed matrix restricted to the kept
// responses), a daughter's spread is D = sum over its members of
// (O_m - u) S (O_m - u)^T about its mean row u, and a candidate scores
//   1 - ((nL / n) D_L + (nR / n) D_R) / q.
// Since D = sum_m O_m S O_m^T - s S s^T / size, with s the daughter's sum of
// rows, the tables keep each member's quadratic form and the left sums of
// rows, and a candidate costs O(q^2) whatever its size.  Without an inverse
// (one varying response, or a singular cross product) the candidate gets
// the standardised statistic of "multivariate" on the last varying response.
#include <Rinternals.h>

#include <vector>

#include "engine/data/data_state.h"
#include "engine/grow/split_multivariate_tables.h"
#include "engine/grow/split_skeleton.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/svd.h"
#include "engine/numeric/thread_scratch.h"

namespace {

constexpr double kEpsilon = 1e-9;

class MahalanobisTables {
 public:
  static constexpr char kSkipResponseCheck = 1;

  // The responses that vary over the node's usable members (NA values of a
  // response are left out of its mean and variance).
  bool prepareNode(unsigned int tree, Node *node) {
    kept_.clear();
    double *const *response = BV_RF_response[tree];
    const unsigned int *bag = node->bagMembrIndex;
    for (unsigned int k = 1; k <= BV_RF_ySize; ++k) {
      double count = 0, sum = 0, ss = 0;
      for (unsigned int j = 1; j <= node->presentMembrSize; ++j) {
        const double y = response[k][bag[node->presentMembrIndex[j]]];
        if (ISNAN(y)) continue;
        count += 1;
        sum += y;
      }
      if (count == 0) continue;
      const double mean = sum / count;
      for (unsigned int j = 1; j <= node->presentMembrSize; ++j) {
        const double y = response[k][bag[node->presentMembrIndex[j]]];
        if (!ISNAN(y)) ss += (y - mean) * (y - mean);
      }
      if (ss / count > kEpsilon) kept_.push_back(k);
    }
    return !kept_.empty();
  }

  void build(unsigned int tree, const Node *node) {
    const unsigned int q = static_cast<unsigned int>(kept_.size());
    const unsigned int *bag = node->bagMembrIndex;
    const unsigned int *working = node->splitMembrIndex;
    const unsigned int w = node->splitMembrSize;
    double *const *response = BV_RF_response[tree];
    q_ = q;
    n_ = w;
    // A value still missing sits at its response's mean: it moves neither
    // daughter's spread.
    std::vector<double> mean(q, 0.0);
    for (unsigned int l = 0; l < q; ++l) {
      double count = 0;
      for (unsigned int j = 1; j <= w; ++j) {
        const double y = response[kept_[l]][bag[working[j]]];
        if (ISNAN(y)) continue;
        mean[l] += y;
        count += 1;
      }
      mean[l] = count > 0 ? mean[l] / count : 0.0;
    }
    rows_.assign((static_cast<size_t>(node->bagMembrSize) + 1) * q, 0.0);
    for (unsigned int j = 1; j <= w; ++j) {
      const unsigned int p = working[j];
      for (unsigned int l = 0; l < q; ++l) {
        const double y = response[kept_[l]][bag[p]];
        rows_[p * q + l] = ISNAN(y) ? 0.0 : y - mean[l];
      }
    }
    inverse_.clear();
    if (BV_RF_qStarPlus != nullptr) {
      inverse_.resize(static_cast<size_t>(q) * q);
      for (unsigned int a = 0; a < q; ++a)
        for (unsigned int b = 0; b < q; ++b) inverse_[a * q + b] = BV_RF_qStarPlus[kept_[a]][kept_[b]];
    } else {
      invertCrossProduct(working, w);
    }
    if (inverse_.empty()) {
      // The standardised statistic of the last varying response.
      fallback_.setWeighting(split_multivariate::Weighting::Standardised);
      std::vector<split_multivariate::ScoredVariable> &vars = fallback_.variables();
      vars.assign(1, split_multivariate::ScoredVariable());
      vars[0].values = response[kept_.back()];
      fallback_.build(tree, node);
      return;
    }
    form_.assign(node->bagMembrSize + 1, 0.0);
    totalForm_ = 0;
    total_.assign(q, 0.0);
    for (unsigned int j = 1; j <= w; ++j) {
      const unsigned int p = working[j];
      form_[p] = quadratic(&rows_[p * q]);
      totalForm_ += form_[p];
      for (unsigned int l = 0; l < q; ++l) total_[l] += rows_[p * q + l];
    }
    resetLeft();
  }

  void resetLeft() {
    if (inverse_.empty()) {
      fallback_.resetLeft();
      return;
    }
    leftForm_ = 0;
    left_.assign(q_, 0.0);
  }

  void addLeft(unsigned int position) {
    if (inverse_.empty()) {
      fallback_.addLeft(position);
      return;
    }
    leftForm_ += form_[position];
    const double *row = &rows_[position * q_];
    for (unsigned int l = 0; l < q_; ++l) left_[l] += row[l];
  }

  double statistic(unsigned int leftSize) const {
    if (inverse_.empty()) return fallback_.statistic(leftSize);
    const double n = n_, nL = leftSize, nR = n - nL;
    right_.resize(q_);
    for (unsigned int l = 0; l < q_; ++l) right_[l] = total_[l] - left_[l];
    const double dL = leftForm_ - quadratic(left_.data()) / nL;
    const double dR = (totalForm_ - leftForm_) - quadratic(right_.data()) / nR;
    return 1.0 - ((nL / n) * dL + (nR / n) * dR) / q_;
  }

 private:
  double quadratic(const double *x) const {
    double s = 0;
    for (unsigned int a = 0; a < q_; ++a) {
      double t = 0;
      for (unsigned int b = 0; b < q_; ++b) t += inverse_[a * q_ + b] * x[b];
      s += x[a] * t;
    }
    return s;
  }

  // Pseudo-inverse of O^T O when all q singular values are non-zero (and
  // q >= 2); otherwise inverse_ stays empty.
  void invertCrossProduct(const unsigned int *working, unsigned int w) {
    const unsigned int q = q_;
    if (q < 2) return;
    double **cross = dmatrix(1, q, 1, q);
    for (unsigned int a = 0; a < q; ++a)
      for (unsigned int b = 0; b <= a; ++b) {
        double s = 0;
        for (unsigned int j = 1; j <= w; ++j) s += rows_[working[j] * q + a] * rows_[working[j] * q + b];
        cross[a + 1][b + 1] = cross[b + 1][a + 1] = s;
      }
    double **u, *sv, **v;
    svdcmp(cross, q, q, &u, &sv, &v);
    double **inverse = svdinv(u, sv, v, q, q, q);
    if (inverse != nullptr) {
      inverse_.resize(static_cast<size_t>(q) * q);
      for (unsigned int a = 0; a < q; ++a)
        for (unsigned int b = 0; b < q; ++b) inverse_[a * q + b] = inverse[a + 1][b + 1];
      free_dmatrix(inverse, 1, q, 1, q);
    }
    free_svdcmp(cross, q, q, u, sv, v);
  }

  std::vector<unsigned int> kept_;
  unsigned int q_ = 0, n_ = 0;
  std::vector<double> rows_;     // [position * q + l] centred responses
  std::vector<double> inverse_;  // q x q, empty without an inverse
  std::vector<double> form_;     // [position] O_m S O_m^T
  std::vector<double> total_, left_;
  mutable std::vector<double> right_;
  double totalForm_ = 0, leftForm_ = 0;
  split_multivariate::ScoredTables fallback_;
};

thread_local ThreadScratch<MahalanobisTables> mahalanobisScratch;

}  // namespace

char mahalanobis(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return split_skeleton::searchSplit(tree, node, max, imputedPassFlag, *mahalanobisScratch);
}
