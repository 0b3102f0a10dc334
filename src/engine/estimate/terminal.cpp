/*
 * Creates a terminal record from the general block allocator with every field zeroed, and releases
 * a record together with every array its estimation steps may still hold, then the record itself.
 */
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

  freeTerminalNodeNonSurvivalStructures(term);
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
