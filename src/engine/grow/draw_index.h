// ceil(n * u) for a uniform u in (0, 1): an index in 1..n.
#ifndef BRISVANE_GROW_DRAW_INDEX_H
#define BRISVANE_GROW_DRAW_INDEX_H

#include <cmath>

inline unsigned int drawIndex(float u, unsigned int n) {
  double k = std::ceil(static_cast<double>(u) * static_cast<double>(n));
  if (k < 1.0) return 1;
  if (k > static_cast<double>(n)) return n;
  return static_cast<unsigned int>(k);
}

#endif
