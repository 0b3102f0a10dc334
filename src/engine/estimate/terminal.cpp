#include "engine/estimate/terminal.h"

#include "engine/numeric/nrutil.h"

Terminal *makeTerminal() {
  auto *term = static_cast<Terminal *>(gblock(sizeof(Terminal)));
  *term = Terminal{};
  return term;
}

void freeTerminal(Terminal *term) {
  if (term == nullptr) return;
  free_gblock(term);
}

void updateTerminalNodeOutcomes(char, unsigned int, Terminal *, unsigned int *, unsigned int, unsigned int *,
                                unsigned int, unsigned int *, unsigned int *) {}
