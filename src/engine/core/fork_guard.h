// Thread counts that are safe in this process.
//
// libgomp's thread pool does not survive fork(): in a forked child (from
// parallel::mclapply, say) of a process that already ran a parallel region,
// the next region with more than one thread waits for ever on pool threads
// that do not exist there.  Every fork is noticed, and a forked child runs
// its parallel regions on the calling thread alone; results do not depend on
// the number of threads, so they are the same.
#ifndef BRISVANE_CORE_FORK_GUARD_H
#define BRISVANE_CORE_FORK_GUARD_H

// True in a process made by fork() after this library was loaded.
bool inForkedChild();

// 1 in a forked child; otherwise requested unchanged.
int forkSafeThreadCount(int requested);

#endif
