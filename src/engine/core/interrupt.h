// The user's interrupt, as R reports it.
#ifndef BRISVANE_CORE_INTERRUPT_H
#define BRISVANE_CORE_INTERRUPT_H

// On R's main thread only: ends the call (the entry guard resumes R's
// interrupt) when the user asked R to interrupt.
void checkInterrupt();

#endif
