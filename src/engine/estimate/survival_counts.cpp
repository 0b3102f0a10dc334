// At-risk and event counts of a terminal node: on the master time grid,
// or straight from its members at its own event times.
#include "engine/estimate/terminal.h"

#include <algorithm>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/forest_state.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {
// The members a terminal's estimates are made from: every member once
// without bootstrap, the in-bag draws otherwise.  Sets membrSize.
unsigned int *terminalMembers(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                              unsigned int bagMembrSize, unsigned int *allMembrIndex, unsigned int allMembrSize) {
  unsigned int *membershipIndex;
  if (runRequest().bootMode == BOOT_MODE_NONE) {
    membershipIndex = allMembrIndex;
    parent->membrSize = allMembrSize;
  } else {
    membershipIndex = bagMembrIndex;
    parent->membrSize = bagMembrSize;
  }
  if (parent->membrSize == 0 && !runRequest().emptyNodeOk) {
    fatalInternal("Zero node count encountered in (tree, leaf) = (%10d, %10d)  \n", treeID, parent->nodeID);
  }
  return membershipIndex;
}

// Members and event runs of a leaf, reused from leaf to leaf.
thread_local ThreadScratch<std::vector<std::pair<unsigned int, unsigned int>>> memberScratch;
thread_local ThreadScratch<std::vector<std::pair<size_t, size_t>>> eventRunScratch;
}  // namespace

void getAtRiskAndEventCount(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                            unsigned int bagMembrSize, unsigned int *allMembrIndex, unsigned int allMembrSize,
                            unsigned int *rmbrIterator) {
  unsigned int *membershipIndex =
      terminalMembers(treeID, parent, bagMembrIndex, bagMembrSize, allMembrIndex, allMembrSize);
  if (runValuesRestore()) return;

  const unsigned int eTypeSize = BV_RF_eventTypeSize;
  const unsigned int mTimeSize = BV_RF_masterTimeSize;
  stackAtRiskAndEventCount(parent, eTypeSize, mTimeSize);
  const unsigned int *timeIndex = BV_RF_masterTimeIndex[treeID];
  const double *status = BV_RF_status[treeID];
  const bool restore = runMembersRestore();
  const bool save = runRequest().membersSave && BV_RF_RMBR_ID_ptr != nullptr;
  unsigned int *atRisk = parent->atRiskCount;
  std::vector<unsigned int> eventTimes;

  // A member is at risk at every grid time up to its own.  Counting each
  // member once at its own time and summing from the end of the grid gives
  // the same counts in O(members + grid).
  for (unsigned int i = 1; i <= parent->membrSize; ++i) {
    unsigned int ii;
    if (restore) {
      ii = static_cast<unsigned int>(BV_RF_RMBR_ID_ptr[treeID][++(*rmbrIterator)]);
    } else {
      ii = membershipIndex[i];
      if (save) BV_RF_RMBR_ID_ptr[treeID][++(*rmbrIterator)] = static_cast<int>(ii);
    }
    const unsigned int m = timeIndex[ii];
    // A member without a grid time (missing, not yet imputed) counts nowhere.
    if (m == 0) continue;
    atRisk[m] += 1;
    if (status[ii] > 0) {
      const unsigned int e = eTypeSize >= 2 ? BV_RF_eventTypeIndex[static_cast<unsigned int>(status[ii])] : 1;
      parent->eventCount[e][m] += 1;
      eventTimes.push_back(m);
    }
  }
  for (unsigned int k = mTimeSize; k > 1; --k) atRisk[k - 1] += atRisk[k];

  // The node's event times are its members' event times; sorting those
  // few spares two passes over every type and the whole grid per node.
  std::sort(eventTimes.begin(), eventTimes.end());
  eventTimes.erase(std::unique(eventTimes.begin(), eventTimes.end()), eventTimes.end());
  stackEventTimeIndex(parent, static_cast<unsigned int>(eventTimes.size()));
  for (unsigned int j = 0; j < eventTimes.size(); ++j) parent->eventTimeIndex[j + 1] = eventTimes[j];
}

void getLocalRatioFromMembers(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                              unsigned int bagMembrSize, unsigned int *allMembrIndex, unsigned int allMembrSize) {
  unsigned int *membershipIndex =
      terminalMembers(treeID, parent, bagMembrIndex, bagMembrSize, allMembrIndex, allMembrSize);
  const unsigned int eTypeSize = BV_RF_eventTypeSize;
  const unsigned int *timeIndex = BV_RF_masterTimeIndex[treeID];
  const double *status = BV_RF_status[treeID];
  // (time position, event type or 0) of each member, by time position.
  std::vector<std::pair<unsigned int, unsigned int>> &members = *memberScratch;
  members.clear();
  for (unsigned int i = 1; i <= parent->membrSize; ++i) {
    const unsigned int ii = membershipIndex[i];
    const unsigned int m = timeIndex[ii];
    if (m == 0) continue;
    unsigned int e = 0;
    if (status[ii] > 0) e = eTypeSize >= 2 ? BV_RF_eventTypeIndex[static_cast<unsigned int>(status[ii])] : 1;
    members.emplace_back(m, e);
  }
  std::sort(members.begin(), members.end());
  // Runs of members sharing a time; sorted by type within a time, a run
  // holds an event exactly when its last member has a type.
  const size_t total = members.size();
  std::vector<std::pair<size_t, size_t>> &eventRuns = *eventRunScratch;
  eventRuns.clear();
  for (size_t g = 0, h; g < total; g = h) {
    for (h = g; h < total && members[h].first == members[g].first; ++h) {
    }
    if (members[h - 1].second > 0) eventRuns.emplace_back(g, h);
  }
  const unsigned int J = static_cast<unsigned int>(eventRuns.size());
  stackEventTimeIndex(parent, J);
  if (J == 0) return;
  stackLocalRatio(parent, eTypeSize, J);
  for (unsigned int j = 1; j <= J; ++j) {
    const size_t g = eventRuns[j - 1].first, h = eventRuns[j - 1].second;
    parent->eventTimeIndex[j] = members[g].first;
    // Members at or after this time are those from g on.
    const double atRisk = static_cast<double>(total - g);
    for (unsigned int e = 1; e <= eTypeSize; ++e) parent->localRatio[e][j] = 0.0;
    for (size_t q = g; q < h; ++q)
      if (members[q].second > 0) parent->localRatio[members[q].second][j] += 1.0;
    for (unsigned int e = 1; e <= eTypeSize; ++e) parent->localRatio[e][j] /= atRisk;
  }
}
