/*
 * Decodes the two option words into a Request and publishes it, with a fresh RunFound, through two
 * file-local pointers that RequestScope sets and later restores. runRequest and runFound read
 * through those pointers and stop the run with an internal error when no scope is open.
 * runOptionWord clears from a word the bits that the request's mode and the findings rule out.
 */
#include "engine/core/request.h"

#include "engine/core/fatal_block.h"
#include "engine/core/options.h"

namespace {
// Set on R's thread before any parallel work and put back when the scope
// ends; workers only read them.
const Request *currentRequest = nullptr;
RunFound *currentFound = nullptr;

// Maps a word's in-bag and out-of-bag bits onto the two-bit relation field. For example, both bits
// set give kRelationAll (3), and neither gives kRelationNone (0).
unsigned int relationCases(unsigned int word, unsigned int inBag, unsigned int outOfBag) {
  return ((word & inBag) ? kRelationInBag : 0u) | ((word & outOfBag) ? kRelationOutOfBag : 0u);
}
}  // namespace

Request decodeRequest(char mode, unsigned int opt, unsigned int optHigh) {
  Request r;
  r.mode = mode;
  // A grown forest is walked by no one yet, and growing always has its
  // training data.
  if (mode == RF_GROW) {
    optHigh &= ~OPTH_JIT;
    opt &= ~OPT_ANONYMOUS;
  }
  // The words are stored only after the grow-mode clearing, so the kept words lack those two bits
  // as well.
  r.opt = opt;
  r.optHigh = optHigh;

  r.ensembleAll = opt & OPT_ENS_ALL;
  r.ensembleOob = opt & OPT_ENS_OOB;
  r.perf = opt & OPT_PERF;
  r.perfBrier = opt & OPT_PERF_BRIER;
  r.perfGmean = opt & OPT_PERF_GMEAN;
  r.classThreshold = opt & OPT_CLAS_THRESHOLD;
  r.empiricalRisk = opt & OPT_EMPIRICAL_RISK;
  r.quantile = opt & OPT_QUANTILE;
  r.caseErrors = optHigh & OPTH_CSE;
  r.caseImportance = optHigh & OPTH_CSV;
  r.oobMortalityOnly = optHigh & OPTH_OOB_MORTALITY_ONLY;

  r.vimp = opt & OPT_VIMP;
  r.vimpJoint = opt & OPT_VIMP_JOINT;
  // The permute and random bits are bits 8 and 9, so the shift yields the Noising value directly:
  // permute alone gives 1, random alone gives 2, both give 3 (Invalid), and neither gives 0
  // (Anti).
  r.noising = static_cast<Noising>((opt & (OPT_VIMP_PERMUTE | OPT_VIMP_RANDOM)) >> 8);

  r.leafCount = opt & OPT_LEAF_COUNT;
  r.forest = opt & OPT_FOREST;
  r.seed = opt & OPT_SEED;
  r.membership = optHigh & OPTH_MEMBERSHIP;
  r.membersSave = optHigh & OPTH_MEMBR_SAVE;
  r.memberCountsOnly = optHigh & OPTH_MEMBR_COUNTS_ONLY;
  r.membersRestore = optHigh & OPTH_MEMBR_RESTORE;
  r.valuesSave = optHigh & OPTH_TNVAL_SAVE;
  r.valuesRestore = optHigh & OPTH_TNVAL_RESTORE;
  r.jit = optHigh & OPTH_JIT;
  r.anonymous = opt & OPT_ANONYMOUS;
  r.prune = optHigh & OPTH_PRUNE;
  r.partial = optHigh & OPTH_PARTIAL;

  r.imputeOut = opt & OPT_IMPUTE_OUT;
  r.imputeOnly = opt & OPT_IMPUTE_ONLY;
  r.missingSkip = optHigh & OPTH_MISS_SKIP;
  r.emptyNodeOk = opt & OPT_EMPTY_NODE_OK;

  r.bootMode = bootstrapMode(opt);
  r.bootWithoutReplacement = optHigh & OPTH_BOOT_SWOR;

  r.proximity = opt & OPT_PROX;
  r.proximityCases = relationCases(opt, OPT_PROX_INBAG, OPT_PROX_OOB);
  r.distance = optHigh & OPTH_DIST;
  r.distanceCases = relationCases(optHigh, OPTH_DIST_INBAG, OPTH_DIST_OOB);
  r.weight = optHigh & OPTH_WEIGHT;
  r.weightCases = relationCases(optHigh, OPTH_WEIGHT_INBAG, OPTH_WEIGHT_OOB);
  r.caseDepth = opt & OPT_CASE_DEPTH;
  r.varUsedForest = opt & OPT_VARUSED_FOREST;
  r.varUsedTree = opt & OPT_VARUSED_TREE;
  r.splitDepthAvg = opt & OPT_SPLIT_DEPTH_AVG;
  r.splitDepthTree = opt & OPT_SPLIT_DEPTH_TREE;

  r.trustTrain = optHigh & OPTH_TRUST_TRAIN;
  r.trustTest = optHigh & OPTH_TRUST_TEST;

  // Takes bits 8 to 11 of the high word, so 0x00000300 gives slot 3.
  r.customSlot = (optHigh & OPTH_CUSTOM_SLOT) >> 8;
  return r;
}

const Request &runRequest() {
  if (currentRequest == nullptr) fatalInternal("The request of the run is not set.");
  return *currentRequest;
}

RunFound &runFound() {
  if (currentFound == nullptr) fatalInternal("The findings of the run are not set.");
  return *currentFound;
}

// Saves the pointers of any enclosing scope, then points the globals at this scope's own copy of
// the request and at its RunFound. Because the destructor puts the saved pointers back, nested
// scopes unwind in reverse order.
RequestScope::RequestScope(const Request &request)
    : request_(request), previousRequest_(currentRequest), previousFound_(currentFound) {
  currentRequest = &request_;
  currentFound = &found_;
}

RequestScope::~RequestScope() {
  currentRequest = previousRequest_;
  currentFound = previousFound_;
}

unsigned int runOptionWord(unsigned int word) {
  const RunFound &found = runFound();
  if (runRequest().mode == RF_GROW) word &= ~OPT_ANONYMOUS;
  // Each finding clears only the bits of what it ruled out. For example, a run that found no
  // performance loses OPT_PERF and keeps every other bit.
  if (found.noPerformance) word &= ~OPT_PERF;
  if (found.noImportance) word &= ~OPT_VIMP;
  if (found.noEnsembles) word &= ~(OPT_ENS_ALL | OPT_ENS_OOB);
  if (found.nothingImputed) word &= ~OPT_IMPUTE_OUT;
  if (found.noSplitDepth) word &= ~(OPT_SPLIT_DEPTH_AVG | OPT_SPLIT_DEPTH_TREE);
  return word;
}
