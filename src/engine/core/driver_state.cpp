#include "engine/core/driver_state.h"

unsigned int BV_RF_perfBlockCount = 0;
unsigned int BV_RF_validTreeCount = 0;
unsigned int BV_RF_stumpedTreeCount = 0;
unsigned int BV_RF_rejectedTreeCount = 0;
unsigned int BV_RF_totalTerminalCount = 0;
unsigned int *BV_RF_identityMembershipIndex = nullptr;
unsigned int BV_RF_identityMembershipIndexSize = 0;
int *BV_RF_seedPtr = nullptr;
int *BV_RF_seedVimpPtr = nullptr;
volatile bool BV_RF_abortRun = false;

// A call that failed part way has released its blocks without clearing
// the pointers to them; the next call starts from none.
void forgetDriverState() {
  BV_RF_identityMembershipIndex = nullptr;
  BV_RF_seedPtr = nullptr;
  BV_RF_seedVimpPtr = nullptr;
}
