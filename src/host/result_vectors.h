// Large result vectors outside R's vector heap.
//
// R runs a full garbage collection whenever a large vector does not fit in
// what its vector heap has left, so handing back several cases x time
// points estimates costs one collection each: in a session with the
// survival package loaded, about a tenth of a second apiece, more than
// growing a hundred trees.  Vectors made through an R_allocator_t come from
// the system allocator and do not count towards that heap.  R frees them,
// when they become garbage, through a function of this library, so the
// library keeps itself loaded for the life of the process (pinResultLibrary);
// where that is not possible, results are ordinary R vectors.
#ifndef BRISVANE_HOST_RESULT_VECTORS_H
#define BRISVANE_HOST_RESULT_VECTORS_H

#include <Rinternals.h>

// Called once when the library is loaded.
void pinResultLibrary();

// A vector of the given type and length; large ones are taken, zeroed,
// from the system allocator once the library is pinned (*zeroed tells),
// others are left uninitialised.  May raise an R error (allocation
// failure): call it where R errors are caught.
SEXP allocResultVector(SEXPTYPE type, R_xlen_t length, bool *zeroed);

#endif
