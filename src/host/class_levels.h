// The class levels of the factors as R handed them in: a list of one code
// vector per factor, read by the checks and, through responseClassLevels()
// (engine/core/class_levels.h), by the engine's class tables.
#ifndef BRISVANE_HOST_CLASS_LEVELS_H
#define BRISVANE_HOST_CLASS_LEVELS_H

#include "engine/core/class_levels.h"

#include <Rinternals.h>

extern SEXP BV_RF_rLevelsSEXP;
extern SEXP BV_RF_xLevelsSEXP;

#endif
