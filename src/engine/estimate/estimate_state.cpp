/*
 * Defines the shared per-tree terminal tables, each starting out null.
 */
#include "engine/estimate/estimate_state.h"

Terminal ***BV_RF_tTermMembership = nullptr;
Terminal ***BV_RF_ftTermMembership = nullptr;
Terminal ***BV_RF_tTermList = nullptr;
