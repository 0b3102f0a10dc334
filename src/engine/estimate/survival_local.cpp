// Node-local estimators at the node's own event times.
#include "engine/estimate/terminal.h"

#include "engine/core/console.h"
#include "engine/core/fatal_block.h"

// Fills localRatio[e][j], the share of the members at risk that had an event of type e at the
// node's j-th event time; eventTimeIndex maps j to the master-grid position k where the counts
// sit. For example, 3 type-1 events among 12 at risk give 0.25. Without members or event times it
// returns at once and no localRatio is made.
void getLocalRatio(unsigned int treeID, Terminal *parent) {
  if (parent->membrSize == 0 || parent->eTimeSize == 0) return;
  stackLocalRatio(parent, parent->eTypeSize, parent->eTimeSize);
  for (unsigned int j = 1; j <= parent->eTimeSize; ++j) {
    const unsigned int k = parent->eventTimeIndex[j];
    for (unsigned int e = 1; e <= parent->eTypeSize; ++e) {
      const unsigned int events = parent->eventCount[e][k];
      // A time with no events of this type gets 0 without reading the at-risk count, so only a
      // nonzero event count with nobody at risk stops the run.
      if (events == 0) {
        parent->localRatio[e][j] = 0.0;
        continue;
      }
      if (parent->atRiskCount[k] == 0) {
        fatalInternal("Zero At Risk Count encountered in local ratio calculation for (tree, leaf) = (%10d, %10d)",
                      treeID, parent->nodeID);
      }
      parent->localRatio[e][j] = static_cast<double>(events) / static_cast<double>(parent->atRiskCount[k]);
    }
  }
}

void getLocalSurvival(unsigned int, Terminal *parent) {
  if (parent->eTimeSize == 0) return;
  stackLocalSurvival(parent, parent->eTimeSize);
  // Product-limit form: each event time multiplies by one minus the summed ratios of all types, so
  // ratios 0.25 then 0.1 give 0.75 then 0.675.
  double survival = 1.0;
  for (unsigned int j = 1; j <= parent->eTimeSize; ++j) {
    double hazard = 0.0;
    for (unsigned int e = 1; e <= parent->eTypeSize; ++e) hazard += parent->localRatio[e][j];
    survival *= 1.0 - hazard;
    parent->localSurvival[j] = survival;
  }
}

void getLocalNelsonAalen(unsigned int, Terminal *parent) {
  if (parent->eTimeSize == 0) return;
  stackLocalNelsonAalen(parent, parent->eTimeSize);
  double cumulative = 0.0;
  for (unsigned int j = 1; j <= parent->eTimeSize; ++j) {
    // Only event type 1 is summed; with ratios 0.25 and 0.1 the values are 0.25 and 0.35.
    cumulative += parent->localRatio[1][j];
    parent->localNelsonAalen[j] = cumulative;
  }
}

void getLocalCSH(unsigned int, Terminal *parent) {
  if (parent->eTimeSize == 0) return;
  stackLocalCSH(parent, parent->eTypeSize, parent->eTimeSize);
  for (unsigned int e = 1; e <= parent->eTypeSize; ++e) {
    double cumulative = 0.0;
    for (unsigned int j = 1; j <= parent->eTimeSize; ++j) {
      cumulative += parent->localRatio[e][j];
      parent->localCSH[e][j] = cumulative;
    }
  }
}

// Aalen-Johansen form: the increment at a local time is weighted by the
// pooled survival just before it, so localSurvival must already exist.
void getLocalCIF(unsigned int, Terminal *parent) {
  if (parent->eTimeSize == 0) return;
  stackLocalCIF(parent, parent->eTypeSize, parent->eTimeSize);
  for (unsigned int e = 1; e <= parent->eTypeSize; ++e) {
    // Nothing precedes the first event time, so its survival weight is 1; with localRatio 0.25
    // then 0.1 and localSurvival[1] = 0.75, the CIF runs 0.25, 0.325.
    parent->localCIF[e][1] = parent->localRatio[e][1];
    for (unsigned int j = 2; j <= parent->eTimeSize; ++j)
      parent->localCIF[e][j] = parent->localCIF[e][j - 1] + parent->localSurvival[j - 1] * parent->localRatio[e][j];
  }
}
