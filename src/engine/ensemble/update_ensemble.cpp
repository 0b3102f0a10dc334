// Adding one tree's terminal estimates into the ensemble sums.
#include "engine/ensemble/ensemble.h"

#include <vector>

#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "host/console.h"
#include "host/fatal_block.h"
#include "host/options.h"
#include "host/run_state.h"

namespace {

// One pass of a tree over a list of cases into one ensemble set.
struct EnsemblePass {
  Terminal **membership;
  const unsigned int *cases;  // null: every case 1..caseCount
  unsigned int caseCount;
  omp_lock_t *locks;
  double *den;
  double ***srg;
  double **srv;
  double ***cif;
  double **mrt;
  bool outcome;
};

// The grid estimates a terminal contributes, in the order of its step
// values: nelsonAalen and survival, or CSH[e] and CIF[e] for each cause.
unsigned int seriesCount(bool competing) { return competing ? 2 * BV_RF_eventTypeSize : 2; }

double seriesValue(const Terminal *term, bool competing, unsigned int q, unsigned int k) {
  if (competing) return q % 2 == 0 ? term->CSH[q / 2 + 1][k] : term->CIF[q / 2 + 1][k];
  return q == 0 ? term->nelsonAalen[k] : term->survival[k];
}

double **seriesTarget(const EnsemblePass &pass, bool competing, unsigned int q) {
  if (competing) return q % 2 == 0 ? pass.srg[q / 2 + 1] : pass.cif[q / 2 + 1];
  return q == 0 ? pass.srg[1] : pass.srv;
}

// A terminal's grid estimates are step functions that move at its own
// event times only.  The grid ensembles therefore collect, per case, the
// steps of its terminals rather than the values, and normalisation
// accumulates them along the grid: a tree then costs the steps of its
// terminals per case instead of the whole grid per case.  Each terminal's
// steps are found once per tree.
class GridSteps {
 public:
  void reset(unsigned int leafCount, unsigned int series) {
    series_ = series;
    range_.assign(leafCount + 1, Range{0, 0, false});
    grid_.clear();
    delta_.clear();
  }

  void add(const Terminal *term, unsigned int K, bool competing, double **const *target, unsigned int i) {
    const unsigned int leaf = term->nodeID;
    // A terminal outside the tree's leaf numbering is not kept.
    const bool kept = leaf != 0 && leaf < range_.size();
    Range scratch{0, 0, false};
    Range &r = kept ? range_[leaf] : scratch;
    if (!r.built) build(term, K, competing, r);
    for (unsigned int s = r.begin; s < r.end; ++s) {
      const unsigned int k = grid_[s];
      const double *d = &delta_[static_cast<size_t>(s) * series_];
      for (unsigned int q = 0; q < series_; ++q) target[q][k][i] += d[q];
    }
    if (!kept) {
      grid_.resize(r.begin);
      delta_.resize(static_cast<size_t>(r.begin) * series_);
    }
  }

  void release() { *this = GridSteps(); }

 private:
  struct Range {
    unsigned int begin, end;
    bool built;
  };

  // A terminal without grid arrays holds its estimates at its grid steps;
  // otherwise the whole grid is read.
  void build(const Terminal *term, unsigned int K, bool competing, Range &r) {
    r.begin = static_cast<unsigned int>(grid_.size());
    last_.assign(series_, 0.0);
    current_.resize(series_);
    const bool stepped = term->gridStepValue != nullptr && term->gridStepSeries == series_;
    const unsigned int positions = stepped ? term->gridStepSize : K;
    for (unsigned int s = 1; s <= positions; ++s) {
      const unsigned int k = stepped ? term->gridStep[s] : s;
      bool moved = false;
      for (unsigned int q = 0; q < series_; ++q) {
        current_[q] = stepped ? term->gridStepValue[static_cast<size_t>(s - 1) * series_ + q + 1]
                              : seriesValue(term, competing, q, k);
        moved = moved || current_[q] != last_[q];
      }
      if (!moved) continue;
      grid_.push_back(k);
      for (unsigned int q = 0; q < series_; ++q) delta_.push_back(current_[q] - last_[q]);
      last_.swap(current_);
      current_.resize(series_);
    }
    r.end = static_cast<unsigned int>(grid_.size());
    r.built = true;
  }

  unsigned int series_ = 0;
  std::vector<Range> range_;
  std::vector<unsigned int> grid_;
  std::vector<double> delta_, last_, current_;
};

// Kept per thread so that its storage is reused from tree to tree.
static thread_local GridSteps gridSteps;

// Behind a call, so that the compiler keeps the address instead of looking
// the thread's storage up again for every case.
[[gnu::noinline]] GridSteps *gridStepsOfThisThread() { return &gridSteps; }

void addSurvivalPass(const EnsemblePass &pass) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  const bool competing = (BV_RF_opt & OPT_COMP_RISK) != 0;
  const bool emptyNodesAllowed = (BV_RF_opt & OPT_EMPTY_NODE_OK) != 0;
  // Only the outcome pass feeds the blocked ensembles of importance.
  const bool blocked = pass.outcome && (BV_RF_opt & OPT_VIMP) && BV_RF_blkEnsembleDen != nullptr;
  const unsigned int mortalityRows = competing ? E : 1;
  GridSteps &steps = *gridStepsOfThisThread();
  std::vector<double **> target(seriesCount(competing));
  for (unsigned int q = 0; q < target.size(); ++q) target[q] = seriesTarget(pass, competing, q);
  for (unsigned int c = 1; c <= pass.caseCount; ++c) {
    const unsigned int i = pass.cases != nullptr ? pass.cases[c] : c;
    const Terminal *term = pass.membership[i];
    if (term == nullptr || (emptyNodesAllowed && term->membrSize == 0)) continue;
    omp_set_lock(&pass.locks[i]);
    pass.den[i] += 1.0;
    steps.add(term, K, competing, target.data(), i);
    for (unsigned int e = 1; e <= mortalityRows; ++e) pass.mrt[e][i] += term->mortality[e];
    if (blocked) {
      BV_RF_blkEnsembleDen[i] += 1.0;
      for (unsigned int e = 1; e <= mortalityRows; ++e) BV_RF_blkEnsembleMRTnum[e][i] += term->mortality[e];
    }
    omp_unset_lock(&pass.locks[i]);
  }
}

EnsemblePass oobPass(unsigned int treeID) {
  return EnsemblePass{BV_RF_tTermMembership[treeID], BV_RF_oobMembershipIndex[treeID], BV_RF_oobSize[treeID],
                      BV_RF_lockDENoens, BV_RF_oobEnsembleDen, BV_RF_oobEnsembleSRGnum, BV_RF_oobEnsembleSRVnum,
                      BV_RF_oobEnsembleCIFnum, BV_RF_oobEnsembleMRTnum, false};
}

EnsemblePass fullPass(Terminal **membership, unsigned int n) {
  return EnsemblePass{membership, nullptr, n, BV_RF_lockDENfens, BV_RF_fullEnsembleDen,
                      BV_RF_fullEnsembleSRGnum, BV_RF_fullEnsembleSRVnum, BV_RF_fullEnsembleCIFnum,
                      BV_RF_fullEnsembleMRTnum, false};
}

// Terminal estimates that no later step reads are released once the tree
// has been added.
void releaseSurvivalEstimates(char mode, unsigned int treeID) {
  if (mode == RF_GROW) {
    if (BV_RF_optHigh & OPTH_TNVAL_SAVE) return;
  } else if (BV_RF_optHigh & OPTH_PARTIAL) {
    return;
  }
  const bool keepMortality = (BV_RF_opt & OPT_VIMP) != 0;
  Terminal **termList = BV_RF_tTermList[treeID];
  for (unsigned int leaf = 1; leaf <= BV_RF_tLeafCount[treeID]; ++leaf) {
    Terminal *term = termList[leaf];
    if (term == nullptr) continue;
    freeTerminalNodeSurvivalStructuresIntermediate(term);
    if (!keepMortality) freeTerminalNodeSurvivalStructuresFinal(term);
  }
}

}  // namespace

void updateEnsembleSurvival(char mode, unsigned int treeID) {
  // A tree that could not be grown or restored has no terminals and adds
  // nothing, though it still counts towards the performance blocks.
  if (BV_RF_tLeafCount[treeID] == 0) return;
  gridSteps.reset(BV_RF_tLeafCount[treeID], seriesCount((BV_RF_opt & OPT_COMP_RISK) != 0));
  if (mode == RF_PRED) {
    if (BV_RF_opt & OPT_ENS_ALL)
      addSurvivalPass(fullPass(BV_RF_ftTermMembership[treeID], BV_RF_fobservationSize));
    return;
  }
  bool outcomeTaken = false;
  if ((BV_RF_opt & OPT_ENS_OOB) && BV_RF_oobSize[treeID] > 0) {
    EnsemblePass pass = oobPass(treeID);
    pass.outcome = true;
    outcomeTaken = true;
    addSurvivalPass(pass);
  }
  if (BV_RF_opt & OPT_ENS_ALL) {
    EnsemblePass pass = fullPass(BV_RF_tTermMembership[treeID], BV_RF_observationSize);
    pass.outcome = !outcomeTaken;
    addSurvivalPass(pass);
  }
}

void updateEnsemble(char mode, unsigned int treeID) {
  if (!isSurvivalData()) {
    fatalInternal("Ensembles for non-survival responses are not available in this build.");
  }
  updateEnsembleSurvival(mode, treeID);
  gridSteps.release();
  releaseSurvivalEstimates(mode, treeID);
}
