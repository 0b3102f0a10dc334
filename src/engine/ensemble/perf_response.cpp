// The response matrix that performance is measured against.
#include "engine/ensemble/ensemble.h"

#include "engine/data/data_state.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

bool responsesHaveMissing(char mode) {
  if (mode == RF_PRED) return BV_RF_fmRecordSize > 0 && BV_RF_fmResponseFlag == 1;
  return BV_RF_mRecordSize > 0 && BV_RF_mResponseFlag == 1;
}

double **incomingResponse(char mode) { return mode == RF_PRED ? BV_RF_fresponseIn : BV_RF_responseIn; }

double **treeResponse(char mode, unsigned int treeID) {
  if (treeID == 0) return incomingResponse(mode);
  return mode == RF_PRED ? BV_RF_fresponse[treeID] : BV_RF_response[treeID];
}

}  // namespace

// Errors are measured against observed responses only.  Where responses
// have missing entries the incoming responses are handed over as they
// are: a case whose response (or, for survival, time or status) is missing
// is skipped by every measure, so an error never rewards the forest for
// agreeing with values it imputed itself.  The imputed values serve the
// growth and the imputed data alone.
double **perfResponse(char mode, unsigned int treeID) {
  return responsesHaveMissing(mode) ? incomingResponse(mode) : treeResponse(mode, treeID);
}
