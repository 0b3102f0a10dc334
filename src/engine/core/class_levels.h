// The class codes of the response factors, as the caller handed them in.
#ifndef BRISVANE_CORE_CLASS_LEVELS_H
#define BRISVANE_CORE_CLASS_LEVELS_H

// At least count codes of response factor f (1-based), 0-based: integer
// codes to read in place, or real ones to convert; both null when the
// caller handed in neither.
struct ClassLevels {
  int *integer;
  const double *real;
};
ClassLevels responseClassLevels(unsigned int f, unsigned int count);

#endif
