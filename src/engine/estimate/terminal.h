// The terminal node record and the survival estimates made in it.
//
// One Terminal per terminal node of a tree.  makeTerminal() gives a record
// with every size 0 and every array absent; the stack... routines allocate
// an array once its governing sizes are known (a size already set to a
// different value stops the run), unstack... routines release it.  All
// arrays are 1-based indexed vectors from engine/numeric/nrutil.h.
//
// A record belongs to one tree and is touched only by the thread that owns
// that tree, so nothing here locks.
#ifndef BRISVANE_ESTIMATE_TERMINAL_H
#define BRISVANE_ESTIMATE_TERMINAL_H

struct Node;

struct Terminal {
  unsigned int nodeID;
  Node *partner;

  unsigned int *lmiIndex;
  unsigned int lmiAllocSize;
  unsigned int lmiSize;
  double *lmiValue;

  unsigned int eTypeSize;
  unsigned int mTimeSize;
  unsigned int eTimeSize;
  unsigned int sTimeSize;

  unsigned int *atRiskCount;     // [1..mTimeSize]
  unsigned int **eventCount;     // [1..eTypeSize][1..mTimeSize]
  unsigned int *eventTimeIndex;  // [1..eTimeSize]

  double **localRatio;        // [1..eTypeSize][1..eTimeSize]
  double **localCSH;          // [1..eTypeSize][1..eTimeSize]
  double **localCIF;          // [1..eTypeSize][1..eTimeSize]
  double *localSurvival;      // [1..eTimeSize]
  double *localNelsonAalen;   // [1..eTimeSize]

  double **CSH;          // [1..eTypeSize][1..sTimeSize]
  double **CIF;          // [1..eTypeSize][1..sTimeSize]
  double *survival;      // [1..sTimeSize]
  double *nelsonAalen;   // [1..sTimeSize]
  double *mortality;     // [1..eTypeSize]
  // Where the grid arrays are not made: the grid positions where the
  // estimates may change (always starting at 1), and the value of each
  // estimate from each of those positions on.  The estimates are, in this
  // order, nelsonAalen and survival, or with competing risks CSH[e] and
  // CIF[e] for e = 1..eTypeSize.
  unsigned int gridStepSize;
  unsigned int gridStepSeries;
  unsigned int *gridStep;           // [1..gridStepSize]
  double *gridStepValue;            // [1..gridStepSeries * gridStepSize], step-major

  unsigned int rnfCount;
  double *meanResponse;  // [1..rnfCount]
  unsigned int rfCount;
  unsigned int *rfSize;            // [1..rfCount]
  unsigned int **multiClassProb;   // [1..rfCount][1..rfSize[j]]
  double *maxClass;                // [1..rfCount]

  unsigned int membrSize;
  unsigned int *membrStream;  // [1..membrSize]

  unsigned int oobMembrAlloc;
  unsigned int ibgMembrAlloc;
  unsigned int oobMembrCount;
  unsigned int ibgMembrCount;
  unsigned int *oobMembrIndex;  // [1..oobMembrAlloc]
  unsigned int *ibgMembrIndex;  // [1..ibgMembrAlloc]
};

// Whether terminal records carry their estimates over the whole time grid
// (survival, nelsonAalen, ...).  On by default; a run whose only readers of
// the estimates are the survival ensembles turns it off, and its records
// then hold the estimates at their grid steps only (gridStep...), which
// costs a node its own event times instead of the whole grid.
extern char BV_RF_terminalGridArrays;

Terminal *makeTerminal();
// Releases every array still present, then the record.
void freeTerminal(Terminal *term);

// Fills a terminal record once its node is final: the tree's terminal
// membership, then (when ensembles or performance are requested) the
// node's estimates.  bagMembrIndex lists in-bag members with bootstrap
// multiplicity, nodeMembrIndex every member once.  The iterators are
// running positions into the tree's flat membership records, advanced as
// members are written or read.  mode does not change what is done.
void updateTerminalNodeOutcomes(char mode, unsigned int treeID, Terminal *parent,
                                unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                                unsigned int *nodeMembrIndex, unsigned int nodeMembrSize,
                                unsigned int *rmbrIterator, unsigned int *ambrIterator);

// The survival estimates of a final node: Kaplan-Meier survival and
// Nelson-Aalen hazard, or cause-specific hazards and incidences (competing,
// as the run's family says), and mortality.
void getSurvivalOutcomes(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                         unsigned int bagMembrSize, unsigned int *nodeMembrIndex, unsigned int nodeMembrSize,
                         unsigned int *rmbrIterator, bool competing);

// Steps of the survival estimates, each on (tree, term).
void getAtRiskAndEventCount(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                            unsigned int bagMembrSize, unsigned int *allMembrIndex,
                            unsigned int allMembrSize, unsigned int *rmbrIterator);
void getLocalRatio(unsigned int treeID, Terminal *parent);
void getLocalSurvival(unsigned int treeID, Terminal *parent);
void getLocalNelsonAalen(unsigned int treeID, Terminal *parent);
void getLocalCSH(unsigned int treeID, Terminal *parent);
void getLocalCIF(unsigned int treeID, Terminal *parent);
// Right-continuous step function of a local estimate (over the node's
// event times) on the time-of-interest grid; destination already holds its
// initial value, which is kept before the first event time.
void mapLocalToTimeInterest(unsigned int treeID, Terminal *parent, double *localEstimate,
                            double *consensusEstimate);
// Without grid arrays: the node's event times, counts and local ratios
// from its members directly (no master-grid tables), then its estimates
// (survival and Nelson-Aalen, or cause-specific hazards and incidences)
// and mortality at their grid steps.
void getLocalRatioFromMembers(unsigned int treeID, Terminal *parent, unsigned int *bagMembrIndex,
                              unsigned int bagMembrSize, unsigned int *allMembrIndex, unsigned int allMembrSize);
void getSurvivalSteps(unsigned int treeID, Terminal *parent, bool competing);
void getSurvival(unsigned int treeID, Terminal *parent);
void getNelsonAalen(unsigned int treeID, Terminal *parent);
void getCSH(unsigned int treeID, Terminal *parent);
void getCIF(unsigned int treeID, Terminal *parent);
void getMortality(unsigned int treeID, Terminal *parent, bool competing);

// Storage pairs.
void stackAtRiskAndEventCount(Terminal *tTerm, unsigned int eTypeSize, unsigned int mTimeSize);
void unstackAtRiskAndEventCount(Terminal *tTerm);
void stackEventTimeIndex(Terminal *tTerm, unsigned int eTimeSize);
void unstackEventTimeIndex(Terminal *tTerm);
void stackLocalRatio(Terminal *tTerm, unsigned int eTypeSize, unsigned int eTimeSize);
void unstackLocalRatio(Terminal *tTerm);
void stackLocalSurvival(Terminal *tTerm, unsigned int eTimeSize);
void unstackLocalSurvival(Terminal *tTerm);
void stackLocalNelsonAalen(Terminal *tTerm, unsigned int eTimeSize);
void unstackLocalNelsonAalen(Terminal *tTerm);
void stackLocalCSH(Terminal *tTerm, unsigned int eTypeSize, unsigned int eTimeSize);
void unstackLocalCSH(Terminal *tTerm);
void stackLocalCIF(Terminal *tTerm, unsigned int eTypeSize, unsigned int eTimeSize);
void unstackLocalCIF(Terminal *tTerm);
void stackSurvival(Terminal *tTerm, unsigned int sTimeSize);
void unstackSurvival(Terminal *tTerm);
void stackNelsonAalen(Terminal *tTerm, unsigned int sTimeSize);
void unstackNelsonAalen(Terminal *tTerm);
void stackCSH(Terminal *tTerm, unsigned int eTypeSize, unsigned int sTimeSize);
void unstackCSH(Terminal *tTerm);
void stackCIF(Terminal *tTerm, unsigned int eTypeSize, unsigned int sTimeSize);
void unstackCIF(Terminal *tTerm);
void stackMortality(Terminal *tTerm, unsigned int eTypeSize);
void unstackMortality(Terminal *tTerm);

// Regression and classification estimates: class counts and majority
// classes of the factor responses (members with bootstrap multiplicity, or
// every member once without a bootstrap), means of the other responses,
// and with quantiles the member list.  A node without members stops the
// run unless empty nodes are allowed.
void getMultiClassProb(unsigned int treeID, Terminal *term, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                       unsigned int *nodeMembrIndex, unsigned int nodeMembrSize, unsigned int *rmbrIterator);
void getMeanResponse(unsigned int treeID, Terminal *term, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                     unsigned int *nodeMembrIndex, unsigned int nodeMembrSize, unsigned int *rmbrIterator);
void stackMultiClassProb(Terminal *term, unsigned int rfCount, unsigned int *rfSize);
void unstackMultiClassProb(Terminal *term);
void stackMeanResponse(Terminal *term, unsigned int rnfCount);
void unstackMeanResponse(Terminal *term);
void stackMemberStream(Terminal *term, unsigned int membrSize);
void unstackMemberStream(Terminal *term);
void freeTerminalNodeNonSurvivalStructures(Terminal *term);

// Group releases.
void freeTerminalNodeLocalSurvivalStructures(Terminal *tTerm);
void freeTerminalNodeSurvivalStructuresIntermediate(Terminal *tTerm);
void freeTerminalNodeSurvivalStructuresFinal(Terminal *tTerm);

#endif
