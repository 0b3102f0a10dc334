// Reads of a later member's entries, asked for ahead of their use.
//
// A node lists its members in case order, so at large n its members lie
// far apart in every array indexed by case, and a loop over them waits on
// memory at nearly every step.  Naming the address of the member some
// steps ahead lets those waits overlap with the work on the members
// before it.
#ifndef BRISVANE_NUMERIC_PREFETCH_H
#define BRISVANE_NUMERIC_PREFETCH_H

namespace prefetch {

// Far enough ahead to cover a miss to memory with the few steps of work a
// gather loop does per member, near enough that the lines are still held
// when they are used.
constexpr unsigned int kAhead = 16;

inline void read(const void *address) { __builtin_prefetch(address, 0, 3); }
inline void write(const void *address) { __builtin_prefetch(address, 1, 3); }

// In a loop over steps j = first..last: asks for the entry that step
// j + kAhead will read, if there is such a step.
template <class Address>
inline void readAhead(unsigned int j, unsigned int last, Address address) {
  if (j + kAhead <= last) read(address(j + kAhead));
}

}  // namespace prefetch

#endif
