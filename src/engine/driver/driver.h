// The forest run driver and the per-tree pipeline.
#ifndef BRISVANE_DRIVER_DRIVER_H
#define BRISVANE_DRIVER_DRIVER_H

#include "engine/core/driver_state.h"
#include "engine/estimate/terminal.h"
#include "engine/grow/node.h"

struct Request;

// Runs one forest call (mode RF_GROW, RF_PRED or RF_REST) from the run
// state to the filled output list, as the request decoded by the entry
// asks.  seed must be negative.
void tarnix(char mode, int seed, const Request &request);

// Everything one tree contributes to a call, run on a worker thread.
void acquireTreeGeneric(char mode, unsigned int pass, unsigned int treeID);
extern void (*acquireTree)(char mode, unsigned int pass, unsigned int treeID);

// Predict and restore, one tree: rebuilt from the record with the
// training cases (and in predict mode the test cases) dropped through it.
void acquireTreeRestore(char mode, unsigned int pass, unsigned int treeID);
// The same without rebuilding: each case walks the record, and a terminal
// node is completed from the value records when first reached.
void acquireTreeJIT(char mode, unsigned int pass, unsigned int treeID);

// Entry k of the tree's terminal table is the record of terminal node k.
void buildTerminalTable(unsigned int treeID);

// Releases the out-of-bag flags that a tree kept for the ensembles.
void releaseOutOfBagFlags(unsigned int treeID);

void stackAuxiliary(char mode, unsigned int treeID);
void unstackAuxiliary(char mode, unsigned int treeID);
void freeTree(unsigned int treeID, Node *parent);

// Releases the trees' leaf lists, terminal tables and terminal membership.
void releaseTreeTerminals(char mode, bool withTerminalTable);

#endif
