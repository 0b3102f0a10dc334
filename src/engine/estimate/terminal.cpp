#include "engine/estimate/terminal.h"

#include "engine/numeric/nrutil.h"

char BV_RF_terminalGridArrays = 1;

Terminal *makeTerminal() {
  auto *term = static_cast<Terminal *>(gblock(sizeof(Terminal)));
  *term = Terminal{};
  return term;
}

void freeTerminal(Terminal *term) {
  if (term == nullptr) return;
  if (term->lmiIndex != nullptr) {
    free_uivector(term->lmiIndex, 1, term->lmiAllocSize);
    free_dvector(term->lmiValue, 1, term->lmiAllocSize);
    term->lmiIndex = nullptr;
    term->lmiValue = nullptr;
  }
  // Whatever the estimation steps left behind; each release skips an
  // absent array.
  unstackAtRiskAndEventCount(term);
  freeTerminalNodeLocalSurvivalStructures(term);
  unstackLocalCSH(term);
  unstackLocalCIF(term);
  freeTerminalNodeSurvivalStructuresIntermediate(term);
  freeTerminalNodeSurvivalStructuresFinal(term);

  if (term->multiClassProb != nullptr) {
    for (unsigned int j = 1; j <= term->rfCount; ++j) free_uivector(term->multiClassProb[j], 1, term->rfSize[j]);
    free_new_vvector(term->multiClassProb, 1, term->rfCount, 1);
    term->multiClassProb = nullptr;
  }
  if (term->maxClass != nullptr) {
    free_dvector(term->maxClass, 1, term->rfCount);
    term->maxClass = nullptr;
  }
  if (term->rfSize != nullptr) {
    free_uivector(term->rfSize, 1, term->rfCount);
    term->rfSize = nullptr;
  }
  if (term->meanResponse != nullptr) {
    free_dvector(term->meanResponse, 1, term->rnfCount);
    term->meanResponse = nullptr;
  }
  if (term->membrStream != nullptr) {
    free_uivector(term->membrStream, 1, term->membrSize);
    term->membrStream = nullptr;
  }
  if (term->oobMembrIndex != nullptr) {
    free_uivector(term->oobMembrIndex, 1, term->oobMembrAlloc);
    term->oobMembrIndex = nullptr;
  }
  if (term->ibgMembrIndex != nullptr) {
    free_uivector(term->ibgMembrIndex, 1, term->ibgMembrAlloc);
    term->ibgMembrIndex = nullptr;
  }
  free_gblock(term);
}
