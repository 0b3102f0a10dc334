// Per-tree state written by the bootstrap and by tree growth.  The vectors
// over trees (bootstrap membership, roots, leaf lists, depths) are defined
// and made with the other forest-wide vectors by the data preparation and
// filled per tree here; everything is indexed by tree number, so trees grown
// on different threads never share an entry.
#ifndef BRISVANE_GROW_STATE_H
#define BRISVANE_GROW_STATE_H

#include "engine/data/data_state.h"
#include "engine/grow/node.h"

#endif
