// The response matrix that performance is measured against.
#include "engine/ensemble/ensemble.h"

#include "engine/auxiliary/impute.h"

#include "engine/data/data_state.h"
#include "engine/numeric/nrutil.h"
#include "host/options.h"
#include "host/run_state.h"

namespace {

unsigned int responseColumns(char mode) { return mode == RF_PRED ? BV_RF_frSize : BV_RF_ySize; }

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

// Responses with missing entries are handed over as a copy of the incoming
// ones with those entries imputed: from the previous pass's summary once a
// pass has imputed them, otherwise from the out-of-bag terminal summaries
// of the trees registered so far.  Test responses are not imputed; a test
// case with a missing response is left out of the error.
char stackAndImputePerfResponse(char mode, char responseImputed, unsigned int treeID, unsigned int firstSerial,
                                unsigned int lastSerial, unsigned int *serialTreeIndex, double ***responsePtr) {
  if (!responsesHaveMissing(mode)) {
    *responsePtr = treeResponse(mode, treeID);
    return 0;
  }
  const unsigned int columns = responseColumns(mode);
  const unsigned int n = ensembleCaseCount(mode);
  double **source = incomingResponse(mode);
  double **copy = dmatrix(1, columns, 1, n);
  for (unsigned int j = 1; j <= columns; ++j)
    for (unsigned int i = 1; i <= n; ++i) copy[j][i] = source[j][i];
  if (mode != RF_PRED) {
    if (responseImputed)
      imputeUpdateShadow(mode, copy, nullptr);
    else
      imputeResponse(mode, firstSerial, lastSerial, serialTreeIndex, copy);
  }
  *responsePtr = copy;
  return 1;
}

void unstackPerfResponse(char mode, char copyMade, double **responsePtr) {
  if (!copyMade || responsePtr == nullptr) return;
  free_dmatrix(responsePtr, 1, responseColumns(mode), 1, ensembleCaseCount(mode));
}
