// Lets a long statistic stop when the user interrupts R.  Only R's main
// thread outside a parallel region may ask R, so elsewhere (a statistic
// computed by a worker of the forest engine) this does nothing.
#ifndef BRISVANE_STATS_INTERRUPT_POINT_H
#define BRISVANE_STATS_INTERRUPT_POINT_H

#include "engine/core/console.h"
#include "engine/core/interrupt.h"

inline void statisticsInterruptPoint() {
  if (onMainThread()) checkInterrupt();
}

#endif
