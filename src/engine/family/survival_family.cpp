// Survival forests, with or without competing risks: Kaplan-Meier and
// Nelson-Aalen estimates (cause-specific hazards and cumulative incidences
// under competing risks) and mortality in every terminal node, their
// ensembles over the time grid, and the concordance error of the ensemble
// mortality.
#include "engine/core/family.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/performance.h"
#include "engine/estimate/estimate_state.h"
#include "engine/estimate/terminal.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

namespace {

// The grid positions where a tree's terminal estimates move and by how
// much.
struct TreeSteps : TreeContribution {
  Terminal **termList = nullptr;
  unsigned int leafCount = 0;
  std::vector<unsigned int> start;  // steps of leaf l: start[l] .. start[l + 1] - 1
  std::vector<unsigned int> grid;
  std::vector<double> delta;
};

// The grid estimates a terminal contributes, in the order of its step
// values: nelsonAalen and survival, or CSH[e] and CIF[e] for each cause.
unsigned int seriesCount(bool competing) { return competing ? 2 * BV_RF_eventTypeSize : 2; }

double seriesValue(const Terminal *term, bool competing, unsigned int q, unsigned int k) {
  if (competing) return q % 2 == 0 ? term->CSH[q / 2 + 1][k] : term->CIF[q / 2 + 1][k];
  return q == 0 ? term->nelsonAalen[k] : term->survival[k];
}

// A terminal's grid estimates are step functions that move at its own
// event times only.  The grid ensembles therefore collect, per case, the
// steps of its terminals rather than the values, and normalisation
// accumulates them along the grid: a tree then costs the steps of its
// terminals per case instead of the whole grid per case.
//
// A terminal without grid arrays holds its estimates at its grid steps;
// otherwise the whole grid is read.  Appends the grid positions where a
// series moves and, series-major within a position, how far.
void appendSteps(const Terminal *term, unsigned int K, bool competing, unsigned int series,
                 std::vector<unsigned int> &grid, std::vector<double> &delta) {
  std::vector<double> last(series, 0.0), current(series);
  const bool stepped = term->gridStepValue != nullptr && term->gridStepSeries == series;
  const unsigned int positions = stepped ? term->gridStepSize : K;
  for (unsigned int s = 1; s <= positions; ++s) {
    const unsigned int k = stepped ? term->gridStep[s] : s;
    bool moved = false;
    for (unsigned int q = 0; q < series; ++q) {
      current[q] = stepped ? term->gridStepValue[static_cast<size_t>(s - 1) * series + q + 1]
                           : seriesValue(term, competing, q, k);
      moved = moved || current[q] != last[q];
    }
    if (!moved) continue;
    grid.push_back(k);
    for (unsigned int q = 0; q < series; ++q) delta.push_back(current[q] - last[q]);
    last.swap(current);
  }
}

void buildTreeSteps(TreeSteps &t, unsigned int tree, unsigned int K, bool competing, unsigned int series) {
  t.leafCount = BV_RF_tLeafCount[tree];
  t.termList = BV_RF_tTermList[tree];
  t.start.assign(t.leafCount + 2, 0);
  for (unsigned int leaf = 1; leaf <= t.leafCount; ++leaf) {
    t.start[leaf] = static_cast<unsigned int>(t.grid.size());
    if (t.termList != nullptr && t.termList[leaf] != nullptr)
      appendSteps(t.termList[leaf], K, competing, series, t.grid, t.delta);
  }
  t.start[t.leafCount + 1] = static_cast<unsigned int>(t.grid.size());
}

// True when term is the tree's terminal of its number.
bool listedTerminal(const TreeSteps &t, const Terminal *term) {
  return t.termList != nullptr && term->nodeID >= 1 && term->nodeID <= t.leafCount &&
         t.termList[term->nodeID] == term;
}

// One ensemble set: its denominators, mortality sums and grid step sums
// [q][k][i] in the order of seriesValue().
struct EnsembleTarget {
  double *den = nullptr;
  double **mrt = nullptr;
  std::vector<double **> series;
};

// An out-of-bag set made for its error alone holds mortality only.
bool mortalityOnly(bool oob) { return oob && runRequest().oobMortalityOnly; }

EnsembleTarget ensembleTarget(bool oob, bool competing) {
  EnsembleTarget t;
  t.den = oob ? BV_RF_oobEnsembleDen : BV_RF_fullEnsembleDen;
  t.mrt = oob ? BV_RF_oobEnsembleMRTnum : BV_RF_fullEnsembleMRTnum;
  if (mortalityOnly(oob)) return t;
  double ***srg = oob ? BV_RF_oobEnsembleSRGnum : BV_RF_fullEnsembleSRGnum;
  if (competing) {
    double ***cif = oob ? BV_RF_oobEnsembleCIFnum : BV_RF_fullEnsembleCIFnum;
    for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e) {
      t.series.push_back(srg[e]);
      t.series.push_back(cif[e]);
    }
  } else {
    t.series.push_back(srg[1]);
    t.series.push_back(oob ? BV_RF_oobEnsembleSRVnum : BV_RF_fullEnsembleSRVnum);
  }
  return t;
}

inline void addTerminalCounts(const EnsembleTarget &t, const Terminal *term, unsigned int mortalityRows,
                              unsigned int i) {
  t.den[i] += 1.0;
  for (unsigned int e = 1; e <= mortalityRows; ++e) t.mrt[e][i] += term->mortality[e];
}

inline void addTerminalSteps(const EnsembleTarget &t, const unsigned int *grid, const double *delta,
                             unsigned int steps, unsigned int i) {
  const unsigned int series = static_cast<unsigned int>(t.series.size());
  double **const *target = t.series.data();
  for (unsigned int s = 0; series > 0 && s < steps; ++s) {
    const unsigned int k = grid[s];
    const double *d = delta + static_cast<size_t>(s) * series;
    for (unsigned int q = 0; q < series; ++q) target[q][k][i] += d[q];
  }
}

// Cases whose grid sums take a tree's steps together: their rows' stretches
// (series x grid times x this many doubles) stay small beside the caches.
// A stretch also ends once it holds kStretchSteps steps, so that the
// pending steps stay small when leaves carry thousands of time points.
constexpr unsigned int kStretch = 2048;
constexpr size_t kStretchSteps = size_t{1} << 16;

// The grid steps of a stretch of cases, gathered case by case and then
// grouped by grid time, each group in case order.
class GridSteps {
 public:
  void begin(unsigned int K) {
    count_.assign(K + 2, 0);
    cases_.clear();
    steps_.clear();
    pendingSteps_ = 0;
  }
  bool full() const { return cases_.size() >= kStretch || pendingSteps_ >= kStretchSteps; }
  bool empty() const { return cases_.empty(); }
  void addCase(unsigned int i, bool oob, const unsigned int *grid, const double *delta, unsigned int steps) {
    if (steps == 0) return;
    cases_.push_back(Case{i, oob, grid, delta, steps});
    pendingSteps_ += steps;
    for (unsigned int s = 0; s < steps; ++s) ++count_[grid[s] + 1];
  }
  void sortByGrid(unsigned int series) {
    const size_t rows = count_.size() - 1;
    for (size_t k = 1; k <= rows; ++k) count_[k] += count_[k - 1];
    steps_.resize(count_[rows]);
    for (const Case &c : cases_)
      for (unsigned int s = 0; s < c.steps; ++s)
        steps_[count_[c.grid[s]]++] = Step{c.i, c.oob, c.delta + static_cast<size_t>(s) * series};
    // count_[k] now ends the steps of grid time k.
  }
  // Every step of the stretch (oob: only those of out-of-bag cases) into
  // the grid sums of t.
  void addRows(const EnsembleTarget &t, bool oob) const {
    const unsigned int targets = static_cast<unsigned int>(t.series.size());
    if (targets == 0) return;
    double **const *target = t.series.data();
    const size_t rows = count_.size() - 1;
    for (size_t k = 1; k < rows; ++k) {
      const Step *step = steps_.data() + count_[k - 1], *end = steps_.data() + count_[k];
      for (unsigned int q = 0; q < targets; ++q) {
        double *row = target[q][k];
        for (const Step *p = step; p != end; ++p)
          if (!oob || p->oob) row[p->i] += p->delta[q];
      }
    }
  }

 private:
  struct Case {
    unsigned int i;
    bool oob;
    const unsigned int *grid;
    const double *delta;
    unsigned int steps;
  };
  struct Step {
    unsigned int i;
    bool oob;
    const double *delta;
  };
  std::vector<unsigned int> count_;  // by grid time, then the ends of the groups
  std::vector<Case> cases_;
  std::vector<Step> steps_;
  size_t pendingSteps_ = 0;
};

thread_local ThreadScratch<GridSteps> gridStepScratch;

// Terminal estimates that no later step reads are released once the tree
// has been added.
void releaseSurvivalEstimates(char mode, unsigned int treeID) {
  if (mode == RF_GROW) {
    if (runRequest().valuesSave) return;
  } else if (runRequest().partial) {
    return;
  }
  Terminal **termList = BV_RF_tTermList[treeID];
  if (termList == nullptr) return;
  for (unsigned int leaf = 1; leaf <= BV_RF_tLeafCount[treeID]; ++leaf) {
    Terminal *term = termList[leaf];
    if (term == nullptr) continue;
    freeTerminalNodeSurvivalStructuresIntermediate(term);
    freeTerminalNodeSurvivalStructuresFinal(term);
  }
}


void *element(char mode, char type, unsigned long long length, double fill, int code, void *view, unsigned int dims,
              std::initializer_list<int> codes) {
  return stackOutput(mode, type, length, fill, code, view, dims, codes);
}

bool ensembleSet(bool oob) { return oob ? runEnsembleOob() : runEnsembleAll(); }

class SurvivalFamily : public Family {
 public:
  explicit SurvivalFamily(bool competing) : competing_(competing) {}

  const char *name() const override { return competing_ ? "competing risks" : "survival"; }
  bool competingRisks() const override { return competing_; }

  unsigned int plannedElements(char) const override {
    unsigned int count = 0;
    for (bool oob : {true, false})
      if (ensembleSet(oob)) count += mortalityOnly(oob) ? 1 : 3;  // CHF, MRT, and CIF or SRV
    if (runPerf()) count += 1;
    return count;
  }

  unsigned long long plannedBytes(char mode) const override {
    const unsigned long long g = ensembleCaseCount(mode), trees = BV_RF_ntree;
    const unsigned long long e = BV_RF_eventTypeSize, k = BV_RF_sortedTimeInterestSize;
    unsigned long long doubles = 0;
    const unsigned long long perSet = e * k * g + e * g + (competing_ ? e * k * g : k * g);
    for (bool oob : {true, false})
      if (ensembleSet(oob)) doubles += mortalityOnly(oob) ? e * g : perSet;
    if (runPerf()) doubles += trees * e;
    return doubles * sizeof(double);
  }

  void stackOutputs(char mode) override {
    for (bool oob : {true, false})
      if (ensembleSet(oob)) stackSet(mode, oob);
    if (runPerf())
      element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)BV_RF_ntree * BV_RF_eventTypeSize, NA_REAL,
              RF_perfSurv, &BV_RF_perfMRTptr, 2, {(int)BV_RF_ntree, (int)BV_RF_eventTypeSize});
  }

  void unstackOutputs(char mode) override {
    for (bool oob : {true, false})
      if (ensembleSet(oob)) unstackEnsembleCompanions(mode, oob);
  }

  void estimateTerminal(unsigned int tree, Terminal *term, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                        unsigned int *nodeMembrIndex, unsigned int nodeMembrSize,
                        unsigned int *rmbrIterator) const override {
    getSurvivalOutcomes(tree, term, bagMembrIndex, bagMembrSize, nodeMembrIndex, nodeMembrSize, rmbrIterator,
                        competing_);
  }

  std::unique_ptr<TreeContribution> prepareTree(unsigned int tree) const override {
    auto steps = std::make_unique<TreeSteps>();
    // Sets of mortality only read no steps.
    if (ensembleSet(false) || (ensembleSet(true) && !mortalityOnly(true)))
      buildTreeSteps(*steps, tree, BV_RF_sortedTimeInterestSize, competing_, seriesCount(competing_));
    return steps;
  }

  void addTree(char mode, const TreeContribution *prepared, unsigned int tree, unsigned int from,
               unsigned int to) override {
    const unsigned int K = BV_RF_sortedTimeInterestSize;
    const bool emptyNodesAllowed = runRequest().emptyNodeOk;
    const unsigned int mortalityRows = competing_ ? BV_RF_eventTypeSize : 1;
    const unsigned int series = seriesCount(competing_);
    const bool predict = mode == RF_PRED;
    const bool addOob = !predict && runEnsembleOob() && BV_RF_oobEnsembleDen != nullptr;
    const bool addFull = runEnsembleAll() && BV_RF_fullEnsembleDen != nullptr;
    if (!addOob && !addFull) return;
    EnsembleTarget oobSet, fullSet;
    if (addOob) oobSet = ensembleTarget(true, competing_);
    if (addFull) fullSet = ensembleTarget(false, competing_);
    const TreeSteps &treeSteps = *static_cast<const TreeSteps *>(prepared);
    const bool gridSets = addFull || !mortalityOnly(true);
    std::vector<unsigned int> ownGrid;
    std::vector<double> ownDelta;
    Terminal **membership = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
    const char *outOfBag = predict ? nullptr : BV_RF_oobMembershipFlag[tree];
    // The grid sums are rows over all cases, one per grid time and series,
    // and a case's steps land in rows far apart.  Added case by case, at
    // large n nearly every step missed the cache and the address cache;
    // the steps of a stretch of cases are therefore sorted by grid time
    // first and then added row by row, each row walked forward.  Every sum
    // still takes exactly one step of the tree, so the sums do not change.
    GridSteps &pending = *gridStepScratch;
    pending.begin(K);
    auto addPending = [&] {
      pending.sortByGrid(series);
      if (addOob) pending.addRows(oobSet, true);
      if (addFull) pending.addRows(fullSet, false);
    };
    for (unsigned int i = from; i <= to; ++i) {
      const Terminal *term = membership[i];
      if (term == nullptr || (emptyNodesAllowed && term->membrSize == 0)) continue;
      const bool oob = addOob && outOfBag != nullptr && outOfBag[i];
      if (!oob && !addFull) continue;
      if (oob) addTerminalCounts(oobSet, term, mortalityRows, i);
      if (addFull) addTerminalCounts(fullSet, term, mortalityRows, i);
      if (!gridSets) continue;
      if (listedTerminal(treeSteps, term)) {
        const unsigned int first = treeSteps.start[term->nodeID];
        pending.addCase(i, oob, treeSteps.grid.data() + first,
                        treeSteps.delta.data() + static_cast<size_t>(first) * series,
                        treeSteps.start[term->nodeID + 1] - first);
        if (pending.full()) {
          addPending();
          pending.begin(K);
        }
      } else {
        // A terminal outside the tree's table: its steps are found, and
        // added, here.
        ownGrid.clear();
        ownDelta.clear();
        appendSteps(term, K, competing_, series, ownGrid, ownDelta);
        const unsigned int size = static_cast<unsigned int>(ownGrid.size());
        if (oob) addTerminalSteps(oobSet, ownGrid.data(), ownDelta.data(), size, i);
        if (addFull) addTerminalSteps(fullSet, ownGrid.data(), ownDelta.data(), size, i);
      }
    }
    if (!pending.empty()) addPending();
  }

  bool scoresPerformance(char mode) const override {
    return BV_RF_perfMRTptr != nullptr && (mode == RF_PRED ? BV_RF_fullEnsembleDen : BV_RF_oobEnsembleDen) != nullptr;
  }

  unsigned int blockEndValues() const override { return BV_RF_eventTypeSize; }

  // The averaged mortality, one row of n + 1 per event type.
  void snapshot(char mode, BlockEnd &end, unsigned int from, unsigned int to) const override {
    const bool predict = mode == RF_PRED;
    const double *scoredDen = predict ? BV_RF_fullEnsembleDen : BV_RF_oobEnsembleDen;
    double **scoredMrt = predict ? BV_RF_fullEnsembleMRTnum : BV_RF_oobEnsembleMRTnum;
    const size_t stride = end.den.size();
    for (unsigned int i = from; i <= to; ++i) {
      const double den = scoredDen[i];
      end.den[i] = den;
      for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e)
        end.values[(e - 1) * stride + i] = den != 0.0 ? scoredMrt[e][i] / den : NA_REAL;
    }
  }

  void score(char mode, const BlockEnd &end, double **response) const override {
    const size_t stride = end.den.size();
    std::vector<double *> rows(BV_RF_eventTypeSize + 1, nullptr);
    for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e)
      rows[e] = const_cast<double *>(end.values.data()) + (e - 1) * stride;
    summarizeFaithfulBlockPerformance(mode, end.tree, end.row, rows.data(), nullptr, nullptr,
                                      const_cast<double *>(end.den.data()), response, BV_RF_perfMRTptr,
                                      BV_RF_perfCLSptr, BV_RF_perfRGRptr, competing_);
  }

  void releaseTree(char mode, unsigned int tree) const override { releaseSurvivalEstimates(mode, tree); }

  void normalize(char mode, bool final) override { normalizeSurvivalEnsembles(mode, final, competing_); }

  void terminalValues(const Terminal *term, double *out) const override {
    for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e) out[e - 1] = term->mortality[e];
  }

  unsigned int measureCount() const override { return BV_RF_eventTypeSize; }

  LeafRecord leafRecord() const override {
    return competing_ ? LeafRecord::CompetingRisks : LeafRecord::Survival;
  }

  EstimateRows estimateRows() const override {
    EstimateRows rows;
    rows.causes = competing_ ? BV_RF_eventTypeSize : 1;
    return rows;
  }

  void partialSeries(const Terminal *term, unsigned int type, const double **series) const override {
    const unsigned int causes = competing_ ? BV_RF_eventTypeSize : 1;
    for (unsigned int e = 1; e <= causes; ++e)
      series[e] = type == 2 ? (competing_ ? term->CIF[e] : term->nelsonAalen)
                            : (competing_ ? term->CSH[e] : term->survival);
  }

  void measure(char mode, const double *values, size_t stride, const double *den, double **response,
               double *out) const override {
    // Blocks of few trees score a small share of the cases: the concordance
    // of the scored cases alone is the same and much cheaper.  Competing
    // risks and censoring weights index all cases and take them all.
    if (!competing_ && BV_RF_unoWeight == nullptr) {
      const unsigned int n = ensembleCaseCount(mode);
      std::vector<double> time(1), status(1), risk(1), weight(1);
      for (unsigned int i = 1; i <= n; ++i) {
        if (den[i] == 0.0) continue;
        time.push_back(response[BV_RF_timeIndex][i]);
        status.push_back(response[BV_RF_statusIndex][i]);
        risk.push_back(values[i]);
        weight.push_back(den[i]);
      }
      std::vector<double *> columns(std::max(BV_RF_timeIndex, BV_RF_statusIndex) + 1, nullptr);
      columns[BV_RF_timeIndex] = time.data();
      columns[BV_RF_statusIndex] = status.data();
      double *riskRow[2] = {nullptr, risk.data()};
      getPerformance(0, mode, static_cast<unsigned int>(time.size() - 1), columns.data(), weight.data(), riskRow,
                     nullptr, nullptr, out - 1, nullptr, nullptr, competing_);
      return;
    }
    std::vector<double *> rows(BV_RF_eventTypeSize + 1, nullptr);
    for (unsigned int e = 1; e <= BV_RF_eventTypeSize; ++e) rows[e] = const_cast<double *>(values) + (e - 1) * stride;
    getPerformance(0, mode, ensembleCaseCount(mode), response, const_cast<double *>(den), rows.data(), nullptr,
                   nullptr, out - 1, nullptr, nullptr, competing_);
  }

 private:
  void stackSet(char mode, bool oob) {
    const unsigned int g = ensembleCaseCount(mode);
    const int E = (int)BV_RF_eventTypeSize, K = (int)BV_RF_sortedTimeInterestSize, G = (int)g;
    const unsigned long long e = BV_RF_eventTypeSize, k = BV_RF_sortedTimeInterestSize;
    if (mortalityOnly(oob)) {
      element(mode, NATIVE_TYPE_NUMERIC, e * g, 0.0, RF_oobEnsbMRT, (void *)&BV_RF_oobEnsembleMRTptr, 2, {E, G});
      stackEnsembleCompanions(mode, oob, competing_);
      BV_RF_oobEnsembleSRGnum = nullptr;
      BV_RF_oobEnsembleSRVnum = nullptr;
      BV_RF_oobEnsembleCIFnum = nullptr;
      return;
    }
    element(mode, NATIVE_TYPE_NUMERIC, e * k * g, 0.0, oob ? RF_oobEnsbCHF : RF_allEnsbCHF,
            oob ? (void *)&BV_RF_oobEnsembleSRGptr : (void *)&BV_RF_fullEnsembleSRGptr, 3, {E, K, G});
    element(mode, NATIVE_TYPE_NUMERIC, e * g, 0.0, oob ? RF_oobEnsbMRT : RF_allEnsbMRT,
            oob ? (void *)&BV_RF_oobEnsembleMRTptr : (void *)&BV_RF_fullEnsembleMRTptr, 2, {E, G});
    if (competing_) {
      element(mode, NATIVE_TYPE_NUMERIC, e * k * g, 0.0, oob ? RF_oobEnsbCIF : RF_allEnsbCIF,
              oob ? (void *)&BV_RF_oobEnsembleCIFptr : (void *)&BV_RF_fullEnsembleCIFptr, 3, {E, K, G});
    } else {
      element(mode, NATIVE_TYPE_NUMERIC, k * g, 0.0, oob ? RF_oobEnsbSRV : RF_allEnsbSRV,
              oob ? (void *)&BV_RF_oobEnsembleSRVptr : (void *)&BV_RF_fullEnsembleSRVptr, 2, {K, G});
    }
    // The engine's sums live in the elements just made.
    stackEnsembleCompanions(mode, oob, competing_);
  }

  bool competing_;
};

}  // namespace

std::unique_ptr<Family> makeSurvivalFamily(bool competing) { return std::make_unique<SurvivalFamily>(competing); }
