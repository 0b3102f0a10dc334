// Consistency checks of a grow request, made once every argument has been
// read into the run state and before the engine reads any of it.  The
// argument readers only know each vector on its own; these checks know
// what the arguments imply about each other and about the data.
#ifndef BRISVANE_HOST_GROW_CHECKS_H
#define BRISVANE_HOST_GROW_CHECKS_H

// Largest event-type code: the engine finds an event type's position
// through a table indexed by its code.
constexpr int kMaxEventTypeCode = 1 << 16;

// Largest factor level maximum: every tree keeps a table with one entry
// per level up to the largest maximum.
constexpr int kMaxFactorLevels = 1 << 20;

void checkGrowArguments();

#endif
