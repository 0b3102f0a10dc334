// Log-rank score split statistic.  Each working member l carries its
// log-rank score a_l = delta_l - Lambda(T_l), with Lambda the Nelson-Aalen
// cumulative hazard of the node's members at the member's own time (ties
// included), and a left daughter of nL of the n members with score sum S_L
// is compared with its expectation under random allocation:
//   |S_L - nL abar| / sqrt((1 - nL / n) nL v),
// abar and v the mean and variance of the scores.  The scores do not
// depend on the candidate, so a candidate costs only the members it moves.
#include <Rinternals.h>

#include <vector>

#include "engine/grow/split_survival_search.h"
#include "engine/numeric/thread_scratch.h"

namespace {

class ScoreTables {
 public:
  void build(unsigned int tree, const Node *node) {
    const unsigned int *timeIndex = BV_RF_masterTimeIndex[tree];
    const double *status = BV_RF_status[tree];
    const unsigned int *bag = node->bagMembrIndex;
    const unsigned int n = node->splitMembrSize;
    survival_split::orderByTime(tree, node, order_);
    score_.assign(node->bagMembrSize + 1, 0.0);
    double hazard = 0, sum = 0, sumSquares = 0;
    unsigned int before = 0;
    for (unsigned int g = 0; g < n;) {
      unsigned int t = timeIndex[bag[order_[g]]];
      unsigned int h = g, deaths = 0;
      for (; h < n && timeIndex[bag[order_[h]]] == t; ++h)
        if (status[bag[order_[h]]] > 0) ++deaths;
      hazard += static_cast<double>(deaths) / static_cast<double>(n - before);
      for (unsigned int i = g; i < h; ++i) {
        unsigned int p = order_[i];
        double a = (status[bag[p]] > 0 ? 1.0 : 0.0) - hazard;
        score_[p] = a;
        sum += a;
        sumSquares += a * a;
      }
      before += h - g;
      g = h;
    }
    n_ = n;
    mean_ = n > 0 ? sum / n : 0.0;
    variance_ = n > 1 ? (sumSquares - sum * sum / n) / (n - 1) : 0.0;
    resetLeft();
  }

  void resetLeft() { leftSum_ = 0; }
  void addLeft(unsigned int position) { leftSum_ += score_[position]; }

  double statistic(unsigned int leftSize) const {
    double nL = static_cast<double>(leftSize);
    double u = leftSum_ - nL * mean_;
    double v = (1.0 - nL / n_) * nL * variance_;
    if (v < 0) v = 0;
    double root = std::sqrt(v);
    if (root <= survival_split::kEpsilon) return std::fabs(u) <= survival_split::kEpsilon ? 0.0 : NA_REAL;
    return std::fabs(u) / root;
  }


 private:
  std::vector<unsigned int> order_;
  std::vector<double> score_;
  unsigned int n_ = 0;
  double mean_ = 0, variance_ = 0, leftSum_ = 0;
};

thread_local ThreadScratch<ScoreTables> scoreScratch;

}  // namespace


char logRankScoreNCR(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return survival_split::searchSurvivalSplit(tree, node, max, imputedPassFlag, *scoreScratch);
}
