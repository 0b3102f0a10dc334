// Summary values of a donor pool: mean, most frequent value, a random draw,
// and the time grid value nearest to a summary time.
#include "engine/data/impute.h"

#include "engine/data/data_state.h"
#include "engine/numeric/random.h"
#include "engine/numeric/sort.h"
#include "engine/core/fatal_block.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double kEpsilon = 1e-9;

// The selector chooses between the tree's two random streams, ran1A and ran1B.
double draw(bool selector, unsigned int tree) { return selector ? ran1A(tree) : ran1B(tree); }

// ceil(n u) for u in (0, 1], kept inside 1 .. n against float rounding.
unsigned int drawPosition(unsigned int n, double u) {
  // For example, n = 4 and u = 0.6 give ceil(2.4) = 3, and u = 1 gives 4. The clamp holds the
  // result in 1 .. n if rounding or u = 0 would push it out.
  unsigned int k = (unsigned int)std::ceil(n * u);
  return std::min(std::max(k, 1u), n);
}
}  // namespace

double getMeanValue(const double *values, unsigned int n) {
  double sum = 0;
  for (unsigned int i = 1; i <= n; i++) sum += values[i];
  return sum / n;
}

// Sorts values in place, then walks runs of equal values. Every value whose run ties the longest
// run is appended after the entries modes already held, and the count appended is returned. For
// example, 2,1,2,1,3 sorts to 1,1,2,2,3 and appends 1 and 2, returning 2.
unsigned int listModalValues(double *values, unsigned int n, std::vector<double> &modes) {
  hpsort(values, n);
  const size_t start = modes.size();
  unsigned int best = 0;
  for (unsigned int i = 1; i <= n;) {
    unsigned int j = i;
    while (j < n && values[j + 1] == values[i]) j++;
    const unsigned int count = j - i + 1;
    // A longer run drops the modes this call had collected so far, but keeps the earlier ones.
    if (count > best) best = count, modes.resize(start);
    if (count == best) modes.push_back(values[i]);
    i = j + 1;
  }
  return (unsigned int)(modes.size() - start);
}

// The values are left sorted; the caller rebuilds its pool for every use.
double getMaximalValue(double *values, unsigned int n, bool selector, unsigned int tree) {
  // The buffer is thread_local, so trees imputing on different threads do not share it.
  thread_local std::vector<double> modes;
  modes.clear();
  const unsigned int ties = listModalValues(values, n, modes);
  if (ties == 0) return values[1];
  // Among several modes, one is drawn uniformly, and its 1-based position is shifted to index
  // modes from 0. For example, 2 ties and u = 0.3 give position 1, which is modes[0].
  return modes[(ties > 1 ? drawPosition(ties, draw(selector, tree)) : 1) - 1];
}

double getSampleValue(const double *values, unsigned int n, bool selector, unsigned int tree) {
  return values[getSamplePosition(n, selector, tree)];
}

unsigned int getSamplePosition(unsigned int n, bool selector, unsigned int tree) {
  return drawPosition(n, draw(selector, tree));
}

// Snaps x to the closest point of the 1-based master time grid. x must lie within the grid's ends,
// allowing kEpsilon, or the run stops.
double getNearestMasterTime(double x, bool selector, unsigned int tree) {
  const double *grid = BV_RF_masterTime;
  const unsigned int m = BV_RF_masterTimeSize;
  const bool aboveFirst = (x - grid[1] > kEpsilon) || std::fabs(x - grid[1]) < kEpsilon;
  const bool belowLast = (grid[m] - x > kEpsilon) || std::fabs(x - grid[m]) < kEpsilon;
  if (!aboveFirst || !belowLast)
    fatalInternal("The summary mean value for time is out of range:  %12.4f <= %12.4f <= %12.4f", grid[1], x,
                  grid[m]);
  // lower_bound finds the first grid point not below x, and c is its 1-based index.
  const unsigned int c = (unsigned int)(std::lower_bound(grid + 1, grid + m + 1, x) - grid);
  if (c <= 1) return grid[1];
  if (c > m) return grid[m];
  const double below = x - grid[c - 1], above = grid[c] - x;
  // For a grid 1, 3 and x = 2, both distances are 1, so the stream decides: a draw of at most 0.5
  // gives 1, otherwise 3.
  if (std::fabs(below - above) < kEpsilon) return draw(selector, tree) <= 0.5 ? grid[c - 1] : grid[c];
  return below < above ? grid[c - 1] : grid[c];
}
