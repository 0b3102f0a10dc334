// Brier-score gradient split statistic.  At the node's Kaplan-Meier
// quantile times the inverse-probability-of-censoring weighted Brier score
// of the node's survival estimate has, per member, the gradient
//   gamma_l = -2 w_l (y_l - F),  y_l = 1{T_l > t},  F = sum_{y=1} w / sum w,
// and a candidate scores (nL / n) |mean left gradient|^2 + (nR / n) |mean
// right gradient|^2 over the quantile times: the split that separates the
// members whose residuals point in different directions.  The gradients
// depend on the node only, so a candidate costs only the members it moves.
#include <Rinternals.h>

#include <vector>

#include "engine/grow/split_survival_search.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/numeric/thread_scratch.h"

namespace {

class BrierTables {
 public:
  void build(unsigned int tree, const Node *node) {
    const unsigned int *timeIndex = BV_RF_masterTimeIndex[tree];
    const double *status = BV_RF_status[tree];
    const unsigned int *bag = node->bagMembrIndex;
    const unsigned int n = node->splitMembrSize;
    survival_split::orderByTime(tree, node, order_);
    n_ = n;

    // Event times with Kaplan-Meier survival and the censoring survival
    // just before each of them.
    eventTime_.clear();
    survival_.clear();
    censorBefore_.clear();
    double S = 1, G = 1;
    unsigned int before = 0;
    for (unsigned int g = 0; g < n;) {
      unsigned int t = timeIndex[bag[order_[g]]];
      unsigned int h = g, deaths = 0, censored = 0;
      for (; h < n && timeIndex[bag[order_[h]]] == t; ++h)
        (status[bag[order_[h]]] > 0 ? deaths : censored)++;
      unsigned int atRisk = n - before;
      if (atRisk == 0 && (deaths > 0 || censored > 0)) {
        fatalInternal("Zero At Risk Count encountered in local ratio calculation for (tree, leaf) = (%10d, %10d)",
                      tree, node->nodeID);
      }
      if (deaths > 0) {
        S *= 1.0 - static_cast<double>(deaths) / atRisk;
        eventTime_.push_back(t);
        survival_.push_back(S);
        censorBefore_.push_back(G);
      }
      if (censored > 0) G *= 1.0 - static_cast<double>(censored) / atRisk;
      before += h - g;
      g = h;
    }
    const unsigned int K = static_cast<unsigned int>(eventTime_.size());

    // Event slot of each quantile point (0: before the first event time);
    // the walk carries on from one probability to the next.
    active_.clear();
    unsigned int i = 1;
    for (unsigned int q = 1; q <= BV_RF_quantileSize; ++q) {
      while (i <= K && survival_[i - 1] > 1.0 - BV_RF_quantile[q]) ++i;
      if (i - 1 > 0) active_.push_back(i - 1);
    }
    evaluated_ = K > 0 && BV_RF_quantileSize > 0;

    // Gradients, member-major over the active quantile points.
    const unsigned int A = static_cast<unsigned int>(active_.size());
    gradient_.assign(static_cast<size_t>(node->bagMembrSize + 1) * (A > 0 ? A : 1), 0.0);
    total_.assign(A, 0.0);
    missing_ = false;
    std::vector<double> weight(n);
    for (unsigned int a = 0; a < A; ++a) {
      unsigned int k = active_[a];
      unsigned int t = eventTime_[k - 1];
      double gNow = censorBefore_[k - 1];
      double gPrevious = censorBefore_[k >= 2 ? k - 2 : 0];
      double sumAll = 0, sumAlive = 0;
      bool missing = false;
      for (unsigned int j = 0; j < n; ++j) {
        unsigned int p = order_[j];
        unsigned int T = timeIndex[bag[p]];
        double w;
        if (T > t)
          w = gNow > 0 ? 1.0 / gNow : NA_REAL;
        else if (status[bag[p]] > 0)
          w = gPrevious > 0 ? 1.0 / gPrevious : NA_REAL;
        else
          w = 0;
        if (ISNAN(w)) missing = true;
        weight[j] = w;
        sumAll += w;
        if (T > t) sumAlive += w;
      }
      if (missing) {
        missing_ = true;
        continue;
      }
      double F = sumAlive / sumAll;
      for (unsigned int j = 0; j < n; ++j) {
        unsigned int p = order_[j];
        double y = timeIndex[bag[p]] > t ? 1.0 : 0.0;
        double gamma = -2.0 * weight[j] * (y - F);
        gradient_[static_cast<size_t>(p) * A + a] = gamma;
        total_[a] += gamma;
      }
    }
    left_.assign(A, 0.0);
  }

  void resetLeft() { std::fill(left_.begin(), left_.end(), 0.0); }

  void addLeft(unsigned int position) {
    const size_t A = left_.size();
    const double *g = gradient_.data() + position * A;
    for (size_t a = 0; a < A; ++a) left_[a] += g[a];
  }

  double statistic(unsigned int leftSize) const {
    if (!evaluated_ || missing_) return NA_REAL;
    double nL = static_cast<double>(leftSize), nR = static_cast<double>(n_ - leftSize);
    double sumL = 0, sumR = 0;
    for (size_t a = 0; a < left_.size(); ++a) {
      double gl = left_[a] / nL, gr = (total_[a] - left_[a]) / nR;
      sumL += gl * gl;
      sumR += gr * gr;
    }
    return (nL / n_) * sumL + (nR / n_) * sumR;
  }


 private:
  std::vector<unsigned int> order_, eventTime_, active_;
  std::vector<double> survival_, censorBefore_, gradient_, total_, left_;
  unsigned int n_ = 0;
  bool evaluated_ = false, missing_ = false;
};

thread_local ThreadScratch<BrierTables> brierScratch;

}  // namespace


char brierScoreGradient1(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return survival_split::searchSurvivalSplit(tree, node, max, imputedPassFlag, *brierScratch);
}
