#include "engine/core/forest_state.h"

// shared early
int **BV_RF_RMBR_ID_ptr = nullptr;
int **BV_RF_AMBR_ID_ptr = nullptr;
int **BV_RF_TN_RCNT_ptr = nullptr;
int **BV_RF_TN_ACNT_ptr = nullptr;
double ***BV_RF_TN_MORT_ptr = nullptr;
double ***BV_RF_TN_SURV_ptr = nullptr;
double ***BV_RF_TN_NLSN_ptr = nullptr;
double ****BV_RF_TN_CSHZ_ptr = nullptr;
double ****BV_RF_TN_CIFN_ptr = nullptr;

// A call that failed part way has released its blocks without clearing
// the pointers to them; the next call starts from none.
void forgetForestState() {
  BV_RF_RMBR_ID_ptr = nullptr;
  BV_RF_AMBR_ID_ptr = nullptr;
  BV_RF_TN_RCNT_ptr = nullptr;
  BV_RF_TN_ACNT_ptr = nullptr;
  BV_RF_TN_MORT_ptr = nullptr;
  BV_RF_TN_SURV_ptr = nullptr;
  BV_RF_TN_NLSN_ptr = nullptr;
  BV_RF_TN_CSHZ_ptr = nullptr;
  BV_RF_TN_CIFN_ptr = nullptr;
}
