/*
 * Physical memory is taken as pages times page size, then lowered to the address-space soft limit
 * when one is set and smaller.
 */
#include "engine/core/memory_budget.h"

#include <unistd.h>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

double memoryBudgetBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  double budget = pages > 0 && pageSize > 0 ? (double)pages * (double)pageSize : 0.0;
#if defined(__unix__) || defined(__APPLE__)
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const double cap = (double)limit.rlim_cur;
    // When the page query gave no figure, the limit alone becomes the budget.
    if (budget == 0.0 || cap < budget) budget = cap;
  }
#endif
  return budget;
}
