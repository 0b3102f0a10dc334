// Terminal estimates of regression and classification forests: the class
// counts and majority class of each factor response, the mean of each
// other response, and, for quantiles, the members themselves.
#include "engine/estimate/terminal.h"

#include <R_ext/Arith.h>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

// A field of 0 counts as unset and takes the requested size; a later request must match, so
// membrSize set to 5 accepts 5 again but 6 stops the run. Requesting 0 leaves the field unset.
void setSize(unsigned int &field, unsigned int requested, const char *name) {
  if (field == 0) {
    field = requested;
  } else if (field != requested) {
    fatalInternal("%s has been previously defined:  %10d vs %10d", name, field, requested);
  }
}

// With empty nodes allowed this returns, and the caller goes on with zero members.
void refuseEmptyNode(unsigned int tree, const Terminal *term) {
  if (!runRequest().emptyNodeOk)
    fatalInternal("Zero node count encountered in (tree, leaf) = (%10d, %10d)  \n", tree, term->nodeID);
}

}  // namespace

// Every classification leaf has these: the sizes, the largest classes and
// the counts of each response share one block (1-based vectors, doubles and
// pointers first for their alignment), made and released together.
void stackMultiClassProb(Terminal *term, unsigned int rfCount, unsigned int *rfSize) {
  setSize(term->rfCount, rfCount, "rfCount");
  // With no factor responses nothing is allocated and the three pointers stay null.
  if (term->rfCount == 0) return;
  // One slot more than rfCount, because the vectors are 1-based and slot 0 is unused.
  const size_t slots = static_cast<size_t>(rfCount) + 1;
  size_t counts = 0;
  // Each response gets its class count plus one ints, at least two, so a response with no classes
  // still has a row; sizes 3 and 0 give counts 4 + 2 = 6.
  for (unsigned int j = 1; j <= rfCount; ++j) counts += static_cast<size_t>(rfSize[j] > 0 ? rfSize[j] : 1) + 1;
  char *block = static_cast<char *>(
      gblock(slots * (sizeof(double) + sizeof(unsigned int *) + sizeof(unsigned int)) + counts * sizeof(unsigned int)));
  // maxClass sits at the start of the block, so it is the pointer the block is released through.
  term->maxClass = reinterpret_cast<double *>(block);
  term->multiClassProb = reinterpret_cast<unsigned int **>(block + slots * sizeof(double));
  term->rfSize = reinterpret_cast<unsigned int *>(block + slots * (sizeof(double) + sizeof(unsigned int *)));
  // The count rows follow rfSize's slots, each row starting where the previous row's reserved
  // space ends.
  unsigned int *next = term->rfSize + slots;
  for (unsigned int j = 1; j <= rfCount; ++j) {
    term->rfSize[j] = rfSize[j];
    term->multiClassProb[j] = next;
    next += (rfSize[j] > 0 ? rfSize[j] : 1) + 1;
    // Every class count and the majority class start at 0, as the counting below only adds.
    for (unsigned int c = 1; c <= rfSize[j]; ++c) term->multiClassProb[j][c] = 0;
    term->maxClass[j] = 0;
  }
}

void unstackMultiClassProb(Terminal *term) {
  // The three arrays share one block, freed once through maxClass.
  if (term->maxClass != nullptr) free_gblock(term->maxClass);
  term->multiClassProb = nullptr;
  term->maxClass = nullptr;
  term->rfSize = nullptr;
}

void stackMeanResponse(Terminal *term, unsigned int rnfCount) {
  setSize(term->rnfCount, rnfCount, "rnfCount");
  if (term->rnfCount > 0) term->meanResponse = dvector(1, term->rnfCount);
}

void unstackMeanResponse(Terminal *term) {
  if (term->meanResponse != nullptr) free_dvector(term->meanResponse, 1, term->rnfCount);
  term->meanResponse = nullptr;
}

void stackMemberStream(Terminal *term, unsigned int membrSize) {
  setSize(term->membrSize, membrSize, "membrSize");
  if (term->membrSize > 0) term->membrStream = uivector(1, term->membrSize);
}

void unstackMemberStream(Terminal *term) {
  if (term->membrStream != nullptr) free_uivector(term->membrStream, 1, term->membrSize);
  term->membrStream = nullptr;
}

void freeTerminalNodeNonSurvivalStructures(Terminal *term) {
  unstackMultiClassProb(term);
  unstackMeanResponse(term);
  unstackMemberStream(term);
}

// Counts with bootstrap multiplicity; without a bootstrap every member
// counts once.
void getMultiClassProb(unsigned int tree, Terminal *term, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                       unsigned int *nodeMembrIndex, unsigned int nodeMembrSize, unsigned int *) {
  const bool noBootstrap = runRequest().bootMode == BOOT_MODE_NONE;
  const unsigned int *members = noBootstrap ? nodeMembrIndex : bagMembrIndex;
  const unsigned int size = noBootstrap ? nodeMembrSize : bagMembrSize;
  // membrSize is fixed here to the counted size, so a record that already holds a different size
  // stops the run.
  setSize(term->membrSize, size, "membrSize");
  if (size == 0) refuseEmptyNode(tree, term);
  stackMultiClassProb(term, BV_RF_rFactorCount, BV_RF_rFactorSize);
  double *const *response = BV_RF_response[tree];
  for (unsigned int j = 1; j <= BV_RF_rFactorCount; ++j) {
    const double *y = response[BV_RF_rFactorIndex[j]];
    unsigned int *count = term->multiClassProb[j];
    const unsigned int classes = term->rfSize[j];
    for (unsigned int m = 1; m <= size; ++m) {
      const double v = y[members[m]];
      // Missing responses are skipped. Other values are truncated to a class number and counted
      // only within 1..classes, so with 3 classes 2.0 counts as class 2 while 0.5 and 4.0 are
      // ignored.
      if (ISNAN(v)) continue;
      const unsigned int c = static_cast<unsigned int>(v);
      if (c >= 1 && c <= classes) ++count[c];
    }
    // The lowest class among equal largest counts; 0 when all are 0.
    unsigned int best = 0, bestCount = 0;
    for (unsigned int c = 1; c <= classes; ++c)
      if (count[c] > bestCount) best = c, bestCount = count[c];
    term->maxClass[j] = best;
  }
}

void getMeanResponse(unsigned int tree, Terminal *term, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                     unsigned int *, unsigned int, unsigned int *) {
  // Means use the in-bag members with their multiplicity, whatever the bootstrap mode; the node
  // member list is not read.
  setSize(term->membrSize, bagMembrSize, "membrSize");
  if (bagMembrSize == 0) refuseEmptyNode(tree, term);
  stackMeanResponse(term, BV_RF_rNonFactorCount);
  const bool quantiles = runRequest().quantile;
  // The member stream is filled once per record; a record that already has one keeps it.
  if (quantiles && bagMembrSize > 0 && term->membrStream == nullptr) {
    stackMemberStream(term, bagMembrSize);
    for (unsigned int m = 1; m <= bagMembrSize; ++m) term->membrStream[m] = bagMembrIndex[m];
  }
  double *const *response = BV_RF_response[tree];
  for (unsigned int k = 1; k <= BV_RF_rNonFactorCount; ++k) {
    const double *y = response[BV_RF_rNonFactorIndex[k]];
    double sum = 0;
    for (unsigned int m = 1; m <= bagMembrSize; ++m) sum += y[bagMembrIndex[m]];
    // An empty node, when allowed, gets a mean of 0.0 for every response.
    term->meanResponse[k] = bagMembrSize > 0 ? sum / bagMembrSize : 0.0;
  }
}
