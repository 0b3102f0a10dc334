// Node estimates carried to the time-of-interest grid, and mortality.
#include "engine/estimate/terminal.h"

#include <algorithm>
#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/forest_state.h"
#include "engine/numeric/nrutil.h"
#include "engine/numeric/thread_scratch.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

bool restoringValues() { return runValuesRestore(); }

void fill(double *v, unsigned int size, double value) {
  for (unsigned int k = 1; k <= size; ++k) v[k] = value;
}

void copy(double *destination, const double *source, unsigned int size) {
  for (unsigned int k = 1; k <= size; ++k) destination[k] = source[k];
}

// Step runs of getSurvivalSteps(), reused from leaf to leaf.
thread_local ThreadScratch<std::vector<unsigned int>> positionScratch;
thread_local ThreadScratch<std::vector<double>> valueScratch;

}  // namespace

// One merge of the node's event times with the grid.
void mapLocalToTimeInterest(unsigned int, Terminal *parent, double *localEstimate, double *consensusEstimate) {
  const unsigned int J = parent->eTimeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  const double *grid = BV_RF_sortedTimeInterest;
  unsigned int j = 1;
  for (unsigned int k = 1; k <= K && J > 0; ++k) {
    bool copied = false;
    while (j <= J && BV_RF_masterTime[parent->eventTimeIndex[j]] <= grid[k]) {
      consensusEstimate[k] = localEstimate[j];
      ++j;
      copied = true;
    }
    if (!copied && k > 1) consensusEstimate[k] = consensusEstimate[k - 1];
    if (j > J) {
      for (unsigned int kk = k + 1; kk <= K; ++kk) consensusEstimate[kk] = consensusEstimate[k];
      break;
    }
  }
}

void getSurvival(unsigned int treeID, Terminal *parent) {
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  stackSurvival(parent, K);
  fill(parent->survival, K, 1.0);
  if (restoringValues()) {
    copy(parent->survival, BV_RF_TN_SURV_ptr[treeID][parent->nodeID], K);
  } else {
    mapLocalToTimeInterest(treeID, parent, parent->localSurvival, parent->survival);
  }
}

void getNelsonAalen(unsigned int treeID, Terminal *parent) {
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  stackNelsonAalen(parent, K);
  fill(parent->nelsonAalen, K, 0.0);
  if (restoringValues()) {
    copy(parent->nelsonAalen, BV_RF_TN_NLSN_ptr[treeID][parent->nodeID], K);
  } else {
    mapLocalToTimeInterest(treeID, parent, parent->localNelsonAalen, parent->nelsonAalen);
  }
}

void getCSH(unsigned int treeID, Terminal *parent) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  stackCSH(parent, E, K);
  for (unsigned int e = 1; e <= E; ++e) {
    fill(parent->CSH[e], K, 0.0);
    if (restoringValues()) {
      copy(parent->CSH[e], BV_RF_TN_CSHZ_ptr[treeID][parent->nodeID][e], K);
    } else if (parent->localCSH != nullptr) {
      mapLocalToTimeInterest(treeID, parent, parent->localCSH[e], parent->CSH[e]);
    }
  }
}

void getCIF(unsigned int treeID, Terminal *parent) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  stackCIF(parent, E, K);
  for (unsigned int e = 1; e <= E; ++e) {
    fill(parent->CIF[e], K, 0.0);
    if (restoringValues()) {
      copy(parent->CIF[e], BV_RF_TN_CIFN_ptr[treeID][parent->nodeID][e], K);
    } else if (parent->localCIF != nullptr) {
      mapLocalToTimeInterest(treeID, parent, parent->localCIF[e], parent->CIF[e]);
    }
  }
}

void getMortality(unsigned int treeID, Terminal *parent, bool competing) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  stackMortality(parent, E);
  fill(parent->mortality, E, 0.0);
  if (restoringValues()) {
    copy(parent->mortality, BV_RF_TN_MORT_ptr[treeID][parent->nodeID], E);
    return;
  }
  const double *grid = BV_RF_sortedTimeInterest;
  if (competing) {
    for (unsigned int e = 1; e <= E; ++e) {
      double area = 0.0;
      for (unsigned int k = 1; k < K; ++k) area += (grid[k + 1] - grid[k]) * parent->CIF[e][k];
      parent->mortality[e] = area;
    }
  } else {
    double sum = 0.0;
    for (unsigned int k = 1; k <= K; ++k) sum += parent->nelsonAalen[k];
    parent->mortality[1] = sum;
  }
}

// The local estimates are right-continuous steps at the node's event
// times; on the grid the value at position k is the last local value at or
// before grid[k], so each event time starts a run at the first grid
// position at or after it, and a later time landing on the same position
// replaces the earlier value.
void getSurvivalSteps(unsigned int, Terminal *parent, bool competing) {
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  const unsigned int J = parent->eTimeSize;
  const unsigned int E = BV_RF_eventTypeSize;
  stackMortality(parent, E);
  for (unsigned int e = 1; e <= E; ++e) parent->mortality[e] = 0.0;
  if (K == 0) return;
  const double *grid = BV_RF_sortedTimeInterest;
  const unsigned int Q = competing ? 2 * E : 2;
  // Runs: a grid position, then the Q values from it on.
  std::vector<unsigned int> &position = *positionScratch;
  std::vector<double> &value = *valueScratch;
  position.assign(1, 1u);
  value.assign(Q, 0.0);
  if (!competing) value[1] = 1.0;  // survival before the first event
  const double *from = grid + 1;
  for (unsigned int j = 1; j <= J; ++j) {
    from = std::lower_bound(from, grid + K + 1, BV_RF_masterTime[parent->eventTimeIndex[j]]);
    const unsigned int k = static_cast<unsigned int>(from - grid);
    if (k > K) break;
    if (k != position.back()) {
      position.push_back(k);
      value.resize(value.size() + Q);
    }
    double *last = value.data() + value.size() - Q;
    if (competing) {
      for (unsigned int e = 1; e <= E; ++e) {
        last[2 * e - 2] = parent->localCSH[e][j];
        last[2 * e - 1] = parent->localCIF[e][j];
      }
    } else {
      last[0] = parent->localNelsonAalen[j];
      last[1] = parent->localSurvival[j];
    }
  }
  const unsigned int S = static_cast<unsigned int>(position.size());
  parent->gridStepSize = S;
  parent->gridStepSeries = Q;
  parent->gridStep = uivector(1, S);
  parent->gridStepValue = dvector(1, static_cast<unsigned long long>(Q) * S);
  for (unsigned int s = 1; s <= S; ++s) parent->gridStep[s] = position[s - 1];
  for (size_t q = 0; q < value.size(); ++q) parent->gridStepValue[q + 1] = value[q];
  // Mortality: the Nelson-Aalen estimate summed over the grid, or each
  // cause's incidence integrated over it.  The sum takes the grid points one
  // by one, in the order getMortality() does, so that a tree's mortality is
  // the same to the last bit whether it was made here or from the whole
  // grid (a restored or stored forest): a forest remade from its record
  // then scores exactly as when it was grown.
  for (unsigned int s = 1; s <= S; ++s) {
    const unsigned int start = position[s - 1];
    const unsigned int end = s < S ? position[s] : K + 1;
    const double *v = value.data() + static_cast<size_t>(s - 1) * Q;
    if (competing) {
      for (unsigned int e = 1; e <= E; ++e) {
        double area = parent->mortality[e];
        for (unsigned int k = start; k < end && k < K; ++k) area += (grid[k + 1] - grid[k]) * v[2 * e - 1];
        parent->mortality[e] = area;
      }
    } else {
      double sum = parent->mortality[1];
      for (unsigned int k = start; k < end; ++k) sum += v[0];
      parent->mortality[1] = sum;
    }
  }
}
