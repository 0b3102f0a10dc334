// Large blocks the call is about to write in full: the kernel is asked to
// back them with huge pages where it can, so that their first writes fault
// once per huge page instead of once per base page.  On a virtual machine a
// base-page fault costs several microseconds, and the cases x time-points
// estimates of a forest run to hundreds of thousands of pages.
#ifndef BRISVANE_CORE_PAGE_ADVICE_H
#define BRISVANE_CORE_PAGE_ADVICE_H

#include <cstddef>

// A hint only: nothing changes where the system offers no such advice.
void adviseHugePages(void *data, size_t bytes);

#endif
