// Log-rank split statistics for competing risks, the causes combined with
// the cause weights: U = sum_j w_j U_j, V = sum_j w_j^2 V_j.
//
// "cr_logrank" compares cause-specific hazards on the ordinary risk sets, which
// are shared by the causes, so the weighted sums collapse into one log-rank
// comparison with hazard increments sum_j w_j d_jk / r_k and variance
// factors sum_j w_j^2 d_jk (r_k - d_jk) / (r_k - 1).
//
// "cr_gray" compares subdistribution hazards: a member that failed from
// another cause stays in cause j's risk set after its event, so for cause
// j it is at risk through every event slot.  Each cause then has its own
// slots and risk sets R_jk, and one left-daughter accumulator per cause.
#include <Rinternals.h>

#include <vector>

#include "engine/core/split_rule_table.h"
#include "engine/grow/split_survival_search.h"
#include "engine/core/console.h"
#include "engine/numeric/thread_scratch.h"

namespace {

using survival_split::LeftLogRank;

class CompetingTables {
 public:
  void build(unsigned int tree, const Node *node) {
    const unsigned int J = BV_RF_eventTypeSize;
    const bool subdistribution = splitRuleOf(BV_RF_splitRule).subdistribution;
    const unsigned int *timeIndex = BV_RF_masterTimeIndex[tree];
    const double *status = BV_RF_status[tree];
    const unsigned int *bag = node->bagMembrIndex;
    const unsigned int n = node->splitMembrSize;
    survival_split::orderByTime(tree, node, order_);
    slot_.assign(node->bagMembrSize + 1, 0);
    cause_.assign(node->bagMembrSize + 1, 0);

    // Event-time slots with their at-risk counts and per-cause deaths.
    atRisk_.clear();
    deaths_.clear();  // slot-major, J per slot
    unsigned int before = 0, slots = 0;
    for (unsigned int g = 0; g < n;) {
      unsigned int t = timeIndex[bag[order_[g]]];
      unsigned int h = g;
      bool event = false;
      for (; h < n && timeIndex[bag[order_[h]]] == t; ++h) {
        unsigned int p = order_[h];
        double s = status[bag[p]];
        cause_[p] = s > 0 ? BV_RF_eventTypeIndex[static_cast<unsigned int>(s)] : 0;
        if (cause_[p] > 0) event = true;
      }
      if (event) {
        ++slots;
        atRisk_.push_back(static_cast<double>(n - before));
        deaths_.resize(deaths_.size() + J, 0.0);
        for (unsigned int i = g; i < h; ++i)
          if (cause_[order_[i]] > 0) deaths_[(slots - 1) * J + cause_[order_[i]] - 1] += 1.0;
      }
      for (unsigned int i = g; i < h; ++i) slot_[order_[i]] = slots;
      before += h - g;
      g = h;
    }
    slotCount_ = slots;

    // Per accumulated comparison: the cause it stands for (0 for the
    // collapsed rule-27 comparison) and its prefix sums.
    comparisons_.clear();
    if (!subdistribution) {
      Comparison c;
      c.cause = 0;
      c.prepare(slots);
      for (unsigned int k = 1; k <= slots; ++k) {
        double r = atRisk_[k - 1], h = 0, v = 0;
        for (unsigned int j = 1; j <= J; ++j) {
          double w = BV_RF_crWeight[j];
          if (w <= 0) continue;
          double d = deaths_[(k - 1) * J + j - 1];
          h += w * d / r;
          if (r > 1) v += w * w * d * (r - d) / (r - 1);
        }
        c.append(k, h, v / r, v / (r * r));
      }
      comparisons_.push_back(std::move(c));
    } else {
      for (unsigned int j = 1; j <= J; ++j) {
        double w = BV_RF_crWeight[j];
        if (w <= 0) continue;
        Comparison c;
        c.cause = j;
        c.prepare(slots);
        double competed = 0;  // events of other causes at earlier slots
        for (unsigned int k = 1; k <= slots; ++k) {
          double r = atRisk_[k - 1];
          double R = r + competed;
          double d = deaths_[(k - 1) * J + j - 1];
          double v = r > 1 ? w * w * d * (R - d) / (R - 1) : 0.0;
          c.append(k, w * d / R, v / R, v / (R * R));
          for (unsigned int jj = 1; jj <= J; ++jj)
            if (jj != j) competed += deaths_[(k - 1) * J + jj - 1];
        }
        comparisons_.push_back(std::move(c));
      }
    }
    for (Comparison &c : comparisons_) c.left.setSlots(c.cumHazard, c.cumLinear, c.cumQuad);
    resetLeft();
  }

  void resetLeft() {
    observed_ = 0;
    for (Comparison &c : comparisons_) c.left.reset();
  }

  void addLeft(unsigned int position) {
    unsigned int cause = cause_[position];
    unsigned int s = slot_[position];
    for (Comparison &c : comparisons_) {
      if (c.cause == 0) {
        if (cause > 0) observed_ += BV_RF_crWeight[cause];
        c.left.add(s);
      } else {
        if (cause == c.cause) observed_ += BV_RF_crWeight[cause];
        // A competing event keeps the member in this cause's risk set.
        c.left.add(cause > 0 && cause != c.cause ? slotCount_ : s);
      }
    }
  }

  double statistic(unsigned int) const {
    double u = observed_, v = 0, scale = 0;
    for (const Comparison &c : comparisons_) {
      u -= c.left.expected();
      v += c.left.variance();
      scale += c.left.linear();
    }
    return survival_split::standardise(u, v, scale);
  }


 private:
  struct Comparison {
    unsigned int cause = 0;
    std::vector<double> cumHazard, cumLinear, cumQuad;
    LeftLogRank left;
    void prepare(unsigned int slots) {
      cumHazard.assign(slots + 1, 0.0);
      cumLinear.assign(slots + 1, 0.0);
      cumQuad.assign(slots + 1, 0.0);
    }
    void append(unsigned int k, double h, double l, double a) {
      cumHazard[k] = cumHazard[k - 1] + h;
      cumLinear[k] = cumLinear[k - 1] + l;
      cumQuad[k] = cumQuad[k - 1] + a;
    }
  };
  std::vector<unsigned int> order_, slot_, cause_;
  std::vector<double> atRisk_, deaths_;
  unsigned int slotCount_ = 0;
  std::vector<Comparison> comparisons_;
  double observed_ = 0;
};

// Kept per thread so that the storage is reused from node to node.
thread_local ThreadScratch<CompetingTables> competingScratch;

}  // namespace


char logRankCR(unsigned int tree, Node *node, SplitInfoMax *max, char imputedPassFlag) {
  return survival_split::searchSurvivalSplit(tree, node, max, imputedPassFlag, *competingScratch);
}
