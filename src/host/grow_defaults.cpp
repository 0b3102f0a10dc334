/*
 * Rewrites the option words of a grow request into a consistent set, after every argument is read
 * and before the request is decoded. Sizes that only prediction uses are zeroed and
 * prediction-only high options dropped. The impute-only, bootstrap and unsupervised-rule cases
 * then each keep or strip importance, performance and out-of-bag bits, and unsupervised rules also
 * set the response count to zero. Seed saving then follows the forest bit, and a non-zero vtry
 * turns importance off and cuts imputation to one pass.
 */
#include "host/grow_defaults.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "engine/core/split_rule_table.h"

namespace {
bool unsupervisedRule(unsigned int code) { return splitRuleOf(code).family == RuleFamily::Unsupervised; }
}  // namespace

void processDefaultGrow() {
  BV_RF_ptnCount = 0;
  BV_RF_partialLength = 0;
  BV_RF_fobservationSize = 0;
  BV_RF_frSize = 0;
  BV_RF_xMarginalSize = 0;

  unsigned int &opt = BV_RF_opt;
  unsigned int &optHigh = BV_RF_optHigh;
  // Prediction-only requests mean nothing when growing.
  optHigh &= ~(OPTH_PRUNE | OPTH_PARTIAL | OPTH_MEMBR_RESTORE | OPTH_TNVAL_RESTORE);

  if (opt & OPT_IMPUTE_ONLY) {
    // Impute-only keeps just its own bit and the bootstrap field; leaf counts and imputation
    // output are always requested.
    opt = (opt & (OPT_IMPUTE_ONLY | OPT_BOOT_FIELD)) | OPT_LEAF_COUNT | OPT_IMPUTE_OUT;
    optHigh &= (bootstrapMode(opt) == BOOT_MODE_NONE) ? OPTH_MISS_SKIP : (OPTH_MISS_SKIP | OPTH_BOOT_SWOR);
    if (unsupervisedRule(BV_RF_splitRule)) BV_RF_ySize = 0;
  } else {
    opt = (opt & ~(OPT_VIMP_JOINT | OPT_EMPTY_NODE_OK)) | OPT_LEAF_COUNT | OPT_IMPUTE_OUT;
    if (bootstrapMode(opt) == BOOT_MODE_NONE) {
      // Every case is in bag: nothing is out of bag to measure or average.
      optHigh &= ~(OPTH_CSE | OPTH_CSV | OPTH_BOOT_SWOR);
      opt &= ~(OPT_VIMP | OPT_PERF | OPT_ENS_OOB);
      if (opt & OPT_PROX) opt |= OPT_PROX_INBAG | OPT_PROX_OOB;
      if (optHigh & OPTH_DIST) optHigh |= OPTH_DIST_INBAG | OPTH_DIST_OOB;
      if (optHigh & OPTH_WEIGHT) optHigh |= OPTH_WEIGHT_INBAG | OPTH_WEIGHT_OOB;
      if (unsupervisedRule(BV_RF_splitRule)) {
        BV_RF_ySize = 0;
        opt &= ~(OPT_VIMP | OPT_PERF | OPT_ENS_OOB | OPT_ENS_ALL);
      }
    } else if (unsupervisedRule(BV_RF_splitRule)) {
      BV_RF_ySize = 0;
      optHigh &= ~(OPTH_CSE | OPTH_CSV);
      opt &= ~(OPT_VIMP | OPT_PERF | OPT_ENS_OOB | OPT_ENS_ALL);
    } else if (!(opt & OPT_PERF)) {
      optHigh &= ~(OPTH_CSE | OPTH_CSV);
      opt &= ~OPT_VIMP;
    }
  }

  if (opt & OPT_FOREST) opt |= OPT_SEED;
  else opt &= ~OPT_SEED;
  opt &= ~OPT_EMPIRICAL_RISK;

  // With no ensemble there is nothing to score, and an in-bag ensemble alone has no out-of-bag
  // error to report.
  if (!(opt & (OPT_ENS_ALL | OPT_ENS_OOB))) {
    opt &= ~OPT_PERF;
    optHigh &= ~(OPTH_TNVAL_SAVE | OPTH_CSE | OPTH_CSV);
  } else if (!(opt & OPT_ENS_OOB)) {
    opt &= ~OPT_PERF;
    optHigh &= ~(OPTH_CSE | OPTH_CSV);
  }

  if (BV_RF_vtry != 0) {
    opt &= ~OPT_VIMP;
    BV_RF_nImpute = 1;
  }
}
