// Adding one tree's terminal estimates into the ensemble sums.
#include "engine/ensemble/ensemble.h"

#include <vector>

#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "host/console.h"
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

// A terminal's grid estimates are step functions that move at its own
// event times only.  Without competing risks the grid ensembles therefore
// collect, per case, the steps of its terminals rather than the values, and
// normalisation accumulates them along the grid: a tree then costs the
// steps of its terminals per case instead of the whole grid per case.
class SurvivalSteps {
 public:
  void reset(unsigned int leafCount) {
    range_.assign(leafCount + 1, Range{0, 0, false});
    grid_.clear();
    hazard_.clear();
    survival_.clear();
  }

  // False for a terminal outside the tree's leaf numbering; its values are
  // then added as they are.
  bool add(const Terminal *term, unsigned int K, double **srg1, double **srv, unsigned int i) {
    const unsigned int leaf = term->nodeID;
    if (leaf == 0 || leaf >= range_.size()) return false;
    Range &r = range_[leaf];
    if (!r.built) build(term, K, r);
    for (unsigned int s = r.begin; s < r.end; ++s) {
      srg1[grid_[s]][i] += hazard_[s];
      srv[grid_[s]][i] += survival_[s];
    }
    return true;
  }

  void release() {
    std::vector<Range>().swap(range_);
    std::vector<unsigned int>().swap(grid_);
    std::vector<double>().swap(hazard_);
    std::vector<double>().swap(survival_);
  }

 private:
  struct Range {
    unsigned int begin, end;
    bool built;
  };

  // A terminal without grid arrays holds its estimates at its grid steps;
  // otherwise the whole grid is read.
  void build(const Terminal *term, unsigned int K, Range &r) {
    r.begin = static_cast<unsigned int>(grid_.size());
    double hazard = 0.0, survival = 0.0;
    const bool stepped = term->survival == nullptr && term->gridStep != nullptr;
    const unsigned int positions = stepped ? term->gridStepSize : K;
    for (unsigned int s = 1; s <= positions; ++s) {
      const unsigned int k = stepped ? term->gridStep[s] : s;
      const double h = stepped ? term->gridStepHazard[s] : term->nelsonAalen[k];
      const double v = stepped ? term->gridStepSurvival[s] : term->survival[k];
      if (h != hazard || v != survival) {
        grid_.push_back(k);
        hazard_.push_back(h - hazard);
        survival_.push_back(v - survival);
        hazard = h;
        survival = v;
      }
    }
    r.end = static_cast<unsigned int>(grid_.size());
    r.built = true;
  }

  std::vector<Range> range_;
  std::vector<unsigned int> grid_;
  std::vector<double> hazard_, survival_;
};

// Kept per thread so that its storage is reused from tree to tree.
static thread_local SurvivalSteps survivalSteps;

// Behind a call, so that the compiler keeps the address instead of looking
// the thread's storage up again for every case.
[[gnu::noinline]] SurvivalSteps *survivalStepsOfThisThread() { return &survivalSteps; }

void addSurvivalPass(const EnsemblePass &pass) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  const bool competing = (BV_RF_opt & OPT_COMP_RISK) != 0;
  const bool emptyNodesAllowed = (BV_RF_opt & OPT_EMPTY_NODE_OK) != 0;
  // Only the outcome pass feeds the blocked ensembles of importance.
  const bool blocked = pass.outcome && (BV_RF_opt & OPT_VIMP) && BV_RF_blkEnsembleDen != nullptr;
  const unsigned int mortalityRows = competing ? E : 1;
  SurvivalSteps &steps = *survivalStepsOfThisThread();
  for (unsigned int c = 1; c <= pass.caseCount; ++c) {
    const unsigned int i = pass.cases != nullptr ? pass.cases[c] : c;
    const Terminal *term = pass.membership[i];
    if (term == nullptr || (emptyNodesAllowed && term->membrSize == 0)) continue;
    omp_set_lock(&pass.locks[i]);
    pass.den[i] += 1.0;
    if (competing) {
      for (unsigned int e = 1; e <= E; ++e) {
        for (unsigned int k = 1; k <= K; ++k) {
          pass.srg[e][k][i] += term->CSH[e][k];
          pass.cif[e][k][i] += term->CIF[e][k];
        }
        pass.mrt[e][i] += term->mortality[e];
      }
    } else {
      if (!steps.add(term, K, pass.srg[1], pass.srv, i)) {
        const bool stepped = term->survival == nullptr && term->gridStep != nullptr;
        const unsigned int positions = stepped ? term->gridStepSize : K;
        double hazard = 0.0, survival = 0.0;
        for (unsigned int s = 1; s <= positions; ++s) {
          const unsigned int k = stepped ? term->gridStep[s] : s;
          const double h = stepped ? term->gridStepHazard[s] : term->nelsonAalen[k];
          const double v = stepped ? term->gridStepSurvival[s] : term->survival[k];
          pass.srg[1][k][i] += h - hazard;
          pass.srv[k][i] += v - survival;
          hazard = h;
          survival = v;
        }
      }
      pass.mrt[1][i] += term->mortality[1];
    }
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
  survivalSteps.reset(BV_RF_tLeafCount[treeID]);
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
    printR("\nTARNIX:  *** ERROR *** ");
    printR("\nTARNIX:  Ensembles for non-survival responses are not available in this build.");
    printR("\nTARNIX:  Please Contact Technical Support.");
    exit2R();
  }
  updateEnsembleSurvival(mode, treeID);
  survivalSteps.release();
  releaseSurvivalEstimates(mode, treeID);
}
