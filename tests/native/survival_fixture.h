// Hand-made survival run state for the terminal estimator and ensemble
// tests: one tree's time and status columns on a master grid, a grid of
// time points of interest, and the option words.  Everything set here is
// put back by the destructor.
#ifndef BRISVANE_NATIVE_SURVIVAL_FIXTURE_H
#define BRISVANE_NATIVE_SURVIVAL_FIXTURE_H

#include <vector>

#include "engine/data/data_state.h"
#include "engine/estimate/estimate_state.h"
#include "engine/core/family.h"
#include "engine/core/forest_state.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "request_fixture.h"

struct SurvivalFixture {
  // Terminal estimates go through the run's family.
  FamilyScope family;
  // Backing storage; the engine sees 1-based pointers into it.
  std::vector<double> masterTime, grid, time, status;
  std::vector<unsigned int> timeIndex, eventTypeIndex;
  std::vector<unsigned int *> timeIndexRows;
  std::vector<double *> statusRows;
  std::vector<Terminal *> membership;
  std::vector<Terminal **> membershipRows;

  unsigned int saveOpt = BV_RF_opt, saveOptHigh = BV_RF_optHigh, saveEventTypeSize = BV_RF_eventTypeSize;
  unsigned int saveTimeIndex = BV_RF_timeIndex, saveStatusIndex = BV_RF_statusIndex;
  char saveGridArrays = BV_RF_terminalGridArrays;

  // masterTimes ascending; caseTime[i] a position on that grid (0-based
  // input for case i + 1); caseStatus[i] 0 censored or an event code;
  // competing: the family estimates competing risks.
  SurvivalFixture(const std::vector<double> &masterTimes, const std::vector<unsigned int> &casePosition,
                  const std::vector<double> &caseStatus, const std::vector<double> &gridTimes,
                  unsigned int eventTypes = 1, bool competing = false)
      : family(makeSurvivalFamily(competing)) {
    masterTime.assign(1, 0.0);
    masterTime.insert(masterTime.end(), masterTimes.begin(), masterTimes.end());
    grid.assign(1, 0.0);
    grid.insert(grid.end(), gridTimes.begin(), gridTimes.end());
    timeIndex.assign(1, 0);
    timeIndex.insert(timeIndex.end(), casePosition.begin(), casePosition.end());
    status.assign(1, 0.0);
    status.insert(status.end(), caseStatus.begin(), caseStatus.end());
    eventTypeIndex.assign(eventTypes + 1, 0);
    for (unsigned int e = 1; e <= eventTypes; ++e) eventTypeIndex[e] = e;
    timeIndexRows.assign(2, timeIndex.data());
    statusRows.assign(2, status.data());
    membership.assign(casePosition.size() + 1, nullptr);
    membershipRows.assign(2, membership.data());

    BV_RF_masterTime = masterTime.data();
    BV_RF_masterTimeSize = static_cast<unsigned int>(masterTimes.size());
    BV_RF_sortedTimeInterest = grid.data();
    BV_RF_sortedTimeInterestSize = static_cast<unsigned int>(gridTimes.size());
    BV_RF_masterTimeIndex = timeIndexRows.data();
    BV_RF_status = statusRows.data();
    BV_RF_eventTypeIndex = eventTypeIndex.data();
    BV_RF_eventTypeSize = eventTypes;
    BV_RF_timeIndex = 1;
    BV_RF_statusIndex = 2;
    BV_RF_tTermMembership = membershipRows.data();
    BV_RF_opt = OPT_ENS_ALL | OPT_ENS_OOB | OPT_PERF;
    BV_RF_optHigh = 0;
    useRequest(RF_GROW);
    // Terminal records carry their grid arrays unless a test asks otherwise.
    BV_RF_terminalGridArrays = 1;
  }

  ~SurvivalFixture() {
    BV_RF_terminalGridArrays = saveGridArrays;
    BV_RF_masterTime = nullptr;
    BV_RF_masterTimeSize = 0;
    BV_RF_sortedTimeInterest = nullptr;
    BV_RF_sortedTimeInterestSize = 0;
    BV_RF_masterTimeIndex = nullptr;
    BV_RF_status = nullptr;
    BV_RF_eventTypeIndex = nullptr;
    BV_RF_eventTypeSize = saveEventTypeSize;
    BV_RF_timeIndex = saveTimeIndex;
    BV_RF_statusIndex = saveStatusIndex;
    BV_RF_tTermMembership = nullptr;
    BV_RF_opt = saveOpt;
    BV_RF_optHigh = saveOptHigh;
  }

  SurvivalFixture(const SurvivalFixture &) = delete;
  SurvivalFixture &operator=(const SurvivalFixture &) = delete;
};

#endif
