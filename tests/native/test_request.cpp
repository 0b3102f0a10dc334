// The request decoded from the option words, and what a run found on top
// of it.
#include "harness.h"

#include "engine/core/request.h"
#include "engine/core/options.h"

NATIVE_TEST(request_decodes_fields_and_grow_drops_restore_only_bits) {
  const unsigned int opt = OPT_ENS_OOB | OPT_PERF | OPT_VIMP | OPT_VIMP_RANDOM | OPT_ANONYMOUS | OPT_PROX |
                           OPT_PROX_OOB | (BOOT_MODE_USER << 19);
  const unsigned int high = OPTH_JIT | OPTH_DIST | OPTH_DIST_INBAG | OPTH_DIST_OOB | OPTH_WEIGHT | (5u << 8);
  const Request predict = decodeRequest(RF_PRED, opt, high);
  CHECK(predict.ensembleOob && !predict.ensembleAll && predict.perf && predict.vimp);
  CHECK(predict.noising == Noising::Random);
  CHECK(predict.jit && predict.anonymous);
  CHECK_EQ(predict.bootMode, BOOT_MODE_USER);
  CHECK_EQ(predict.proximityCases, (unsigned int)kRelationOutOfBag);
  CHECK_EQ(predict.distanceCases, (unsigned int)kRelationAll);
  CHECK_EQ(predict.weightCases, (unsigned int)kRelationNone);
  CHECK_EQ(predict.customSlot, 5u);
  // A grown forest is walked by nobody yet and always has its data.
  const Request grow = decodeRequest(RF_GROW, opt, high);
  CHECK(!grow.jit && !grow.anonymous);
  CHECK_EQ(grow.opt & OPT_ANONYMOUS, 0u);
  // Both noising bits are no noising type.
  CHECK(decodeRequest(RF_GROW, OPT_VIMP_PERMUTE | OPT_VIMP_RANDOM, 0).noising == Noising::Invalid);
  CHECK(decodeRequest(RF_GROW, 0, 0).noising == Noising::Anti);
}

NATIVE_TEST(request_findings_narrow_what_the_run_makes) {
  const unsigned int opt = OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF | OPT_VIMP | OPT_IMPUTE_OUT | OPT_SPLIT_DEPTH_TREE |
                           OPT_COMP_RISK;
  RequestScope outer(decodeRequest(RF_REST, opt, OPTH_MEMBR_RESTORE | OPTH_TNVAL_RESTORE | OPTH_JIT));
  CHECK(runPerf() && runVimp() && runEnsembles() && runImputeOut() && runSplitDepth());
  CHECK(runMembersRestore() && runValuesRestore() && runJit());
  CHECK_EQ(runOptionWord(opt), opt);
  {
    // A scope of its own starts with nothing found and gives the outer
    // run back when it ends.
    RequestScope inner(decodeRequest(RF_GROW, OPT_PERF, 0));
    CHECK(!runVimp() && runPerf());
    runFound().noPerformance = true;
    CHECK(!runPerf());
  }
  CHECK(runPerf() && runVimp());
  RunFound &found = runFound();
  found.noPerformance = found.noImportance = found.noEnsembles = found.nothingImputed = true;
  found.noSplitDepth = found.membersRecomputed = found.valuesRecomputed = found.treesRebuilt = true;
  CHECK(!runPerf() && !runVimp() && !runEnsembleAll() && !runEnsembleOob() && !runImputeOut() && !runSplitDepth());
  CHECK(!runMembersRestore() && !runValuesRestore() && !runJit());
  // The stored word loses what was found and keeps the competing-risk bit
  // the data preparation set.
  CHECK_EQ(runOptionWord(opt), OPT_COMP_RISK);
}

NATIVE_TEST(request_outside_a_run_is_an_internal_error) {
  CHECK_FATAL(runRequest(), "The request of the run is not set.");
  CHECK_FATAL(runFound(), "The findings of the run are not set.");
}
