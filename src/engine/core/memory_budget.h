// The memory a call may take: the machine's physical memory, or the
// process's address-space limit when that is lower.  Large requests are
// compared with it before anything is allocated, so that a call that
// cannot finish is refused with its figure instead of failing (or
// swapping) after minutes of work.
#ifndef BRISVANE_CORE_MEMORY_BUDGET_H
#define BRISVANE_CORE_MEMORY_BUDGET_H

// Bytes; 0 when the system does not tell.
double memoryBudgetBytes();

#endif
