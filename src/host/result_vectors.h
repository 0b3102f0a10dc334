// Large result vectors outside R's vector heap.
//
// R runs a full garbage collection whenever a large vector does not fit in
// what its vector heap has left, so handing back several cases x time
// points estimates would cost one collection each: in a session with the
// survival package loaded, more than a tenth of a second apiece, more than
// growing a hundred trees.  Large results are therefore R vectors whose
// elements live in memory mapped by this library (an ALTREP class of its
// own): R sees a small object, reads and writes the elements in place,
// copies or serialises them as ordinary vectors, and hands the memory back
// through a finalizer once the vector is garbage.  That finalizer and the
// class's methods are code of this library, so the library keeps itself
// loaded for the life of the process; where it cannot, or the classes are
// not registered, results are ordinary R vectors.
#ifndef BRISVANE_HOST_RESULT_VECTORS_H
#define BRISVANE_HOST_RESULT_VECTORS_H

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// Called once when the library is loaded.
void registerResultVectors(DllInfo *dll);

// A vector of the given type and length; large numeric and integer ones are
// mapped and come zeroed (*zeroed tells), others are left uninitialised.
// May raise an R error (allocation failure): call it where R errors are
// caught.
SEXP allocResultVector(SEXPTYPE type, R_xlen_t length, bool *zeroed);

#endif
