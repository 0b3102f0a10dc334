// Node estimates carried to the time-of-interest grid, and mortality.
#include "engine/estimate/terminal.h"

#include "engine/data/data_state.h"
#include "engine/forest/forest_state.h"
#include "host/options.h"
#include "host/run_state.h"

namespace {

bool restoringValues() { return (BV_RF_optHigh & OPTH_TNVAL_RESTORE) != 0; }

void fill(double *v, unsigned int size, double value) {
  for (unsigned int k = 1; k <= size; ++k) v[k] = value;
}

void copy(double *destination, const double *source, unsigned int size) {
  for (unsigned int k = 1; k <= size; ++k) destination[k] = source[k];
}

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

void getMortality(unsigned int treeID, Terminal *parent) {
  const unsigned int E = BV_RF_eventTypeSize;
  const unsigned int K = BV_RF_sortedTimeInterestSize;
  stackMortality(parent, E);
  fill(parent->mortality, E, 0.0);
  if (restoringValues()) {
    copy(parent->mortality, BV_RF_TN_MORT_ptr[treeID][parent->nodeID], E);
    return;
  }
  const double *grid = BV_RF_sortedTimeInterest;
  if (BV_RF_opt & OPT_COMP_RISK) {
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
