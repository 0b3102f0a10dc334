// Uniform random streams, one per tree and purpose: Chain (bootstrap),
// UChain (everything else drawn while growing) and ChainVimp (variable
// importance).  Each stream is a minimal standard generator behind a
// 32-entry shuffle table; a small congruential generator turns the run seed
// into the starting seeds of all streams.
#ifndef BRISVANE_NUMERIC_RANDOM_H
#define BRISVANE_NUMERIC_RANDOM_H

#include <cstdint>

// Per-stream state, indexed by stream (tree) number from 1; tables are
// rows [stream][0..31].  A seed <= 0 or a last output of 0 makes the next
// draw initialise the stream.
extern int *seed1AValue;
extern int *seed1BValue;
extern int *seed1DValue;
extern int *ran1A_iy;
extern int *ran1B_iy;
extern int *ran1D_iy;
extern int **ran1A_iv;
extern int **ran1B_iv;
extern int **ran1D_iv;

// ChainVimp streams exist only when nVimp > 0.
void randomStack(unsigned int nTrees, unsigned int nVimp);
void randomUnstack(unsigned int nTrees, unsigned int nVimp);

// One step of the minimal standard generator (16807 mod 2^31 - 1) by
// Schrage's decomposition; s in 1 .. 2^31 - 2 maps into the same range.
int32_t minimalStandardStep(int32_t s);

// A draw in (0, 1) from the stream whose state is (iy, iv, idum).
float ran1_generic(int *iy, int *iv, int *idum);

float randomChainParallel(unsigned int b);
float randomUChainParallel(unsigned int b);
float randomChainParallelVimp(unsigned int b);
void randomSetChainParallel(unsigned int b, int value);
void randomSetUChainParallel(unsigned int b, int value);
void randomSetChainParallelVimp(unsigned int b, int value);
int randomGetChainParallel(unsigned int b);
int randomGetUChainParallel(unsigned int b);
int randomGetChainParallelVimp(unsigned int b);

// The entries every other part of the engine draws and seeds through.
extern float (*ran1A)(unsigned int);
extern float (*ran1B)(unsigned int);
extern float (*ran1D)(unsigned int);
extern void (*randomSetChain)(unsigned int, int);
extern void (*randomSetUChain)(unsigned int, int);
extern void (*randomSetChainVimp)(unsigned int, int);
extern int (*randomGetChain)(unsigned int);
extern int (*randomGetUChain)(unsigned int);
extern int (*randomGetChainVimp)(unsigned int);

// Points the entries above at the per-index routines.  Called by the driver
// before any tree is grown.
void selectParallelRandomRoutines();

// reset = true folds the state into the generator's range; otherwise the
// state advances one step.
void lcgenerator(unsigned int *state, bool reset);
// Starts the seed generator from a (negative) run seed.
unsigned int seedGeneratorStart(int runSeed);
// The next stream seed from the state: always negative, never 0.
int deriveStreamSeed(unsigned int *state);

// Variable importance settings whose change invalidates stored ChainVimp
// seeds.
constexpr unsigned int kVimpSettingsMask = 0x2000700;

// Grow run: Chain 1..nTrees, then UChain 1..nTrees, then ChainVimp
// 1..nVimp, all from the one state sequence, which is left where it ended.
void seedStreamsGrow(unsigned int *state, unsigned int nTrees, unsigned int nVimp);

// Predict or restore run: Chain replays the stored seeds, UChain is derived
// afresh, and ChainVimp replays storedSeedVimp unless the importance
// settings of opt differ from those of optLoGrow (or no seeds were stored),
// in which case it is derived.  storedSeed and storedSeedVimp are 1-based.
void seedStreamsRestore(unsigned int *state, unsigned int nTrees, unsigned int nVimp,
                        const int *storedSeed, const int *storedSeedVimp,
                        unsigned int opt, unsigned int optLoGrow);

// Last pass of a grow run whose seeds are returned: unless this is the
// first pass, Chain (then ChainVimp) streams get fresh seeds from the state;
// the seeds the pass starts from are recorded into seedOut[1..nTrees] and,
// when nVimp > 0, seedVimpOut[1..nVimp].
void reseedLastPass(unsigned int *state, bool firstPass, unsigned int nTrees, unsigned int nVimp,
                    int *seedOut, int *seedVimpOut);

#endif
