/*
 * Keeps three families of random streams, A, B and D (D used for importance), each with a seed, a
 * last output and a 32-entry shuffle table per stream, 1-based by stream. ran1_generic draws from
 * one stream, and the function pointers route every draw, set and get to the parallel routines. A
 * small linear congruential generator, started from the run seed, derives one negative seed per
 * stream. The streams are seeded in a fixed order (A, then B, then D), so the order of the seeding
 * loops decides every stream's sequence. randomStack must run before any seed is set, and
 * randomUnstack must run with the same counts.
 */
#include "engine/numeric/random.h"
#include "engine/numeric/nrutil.h"

// A non-positive seed, or a stream whose iy is 0, makes the next draw rebuild that stream's table.
int *seed1AValue = nullptr;
int *seed1BValue = nullptr;
int *seed1DValue = nullptr;
int *ran1A_iy = nullptr;
int *ran1B_iy = nullptr;
int *ran1D_iy = nullptr;
int **ran1A_iv = nullptr;
int **ran1B_iv = nullptr;
int **ran1D_iv = nullptr;

namespace {

constexpr int32_t kMultiplier = 16807;
constexpr int32_t kModulus = 2147483647;
constexpr int32_t kQuotient = 127773;
constexpr int32_t kRemainder = 2836;
constexpr int kTableSize = 32;
constexpr int32_t kTableDivisor = 1 + (kModulus - 1) / kTableSize;
constexpr int kWarmUp = 8;
constexpr double kScale = 1.0 / kModulus;
// Keeps a returned value strictly below 1.
constexpr double kUpperClamp = 0.99999988;

constexpr unsigned int kLcgMultiplier = 1366;
constexpr unsigned int kLcgIncrement = 150889;
constexpr unsigned int kLcgModulus = 714025;

// iy starts at 0, so the first draw of each stream builds its table from its seed.
void stackFamily(unsigned int n, int *&seed, int *&iy, int **&iv) {
  seed = ivector(1, n);
  iy = ivector(1, n);
  iv = imatrix(1, n, 0, kTableSize - 1);
  for (unsigned int i = 1; i <= n; i++) {
    seed[i] = 0;
    iy[i] = 0;
  }
}

void unstackFamily(unsigned int n, int *&seed, int *&iy, int **&iv) {
  free_imatrix(iv, 1, n, 0, kTableSize - 1);
  free_ivector(iy, 1, n);
  free_ivector(seed, 1, n);
  seed = iy = nullptr;
  iv = nullptr;
}

}  // namespace

static_assert(kTableDivisor == 67108864, "table index must cover 0 .. 31");

void randomStack(unsigned int nTrees, unsigned int nVimp) {
  stackFamily(nTrees, seed1AValue, ran1A_iy, ran1A_iv);
  stackFamily(nTrees, seed1BValue, ran1B_iy, ran1B_iv);
  // The D family exists only when importance streams are asked for.
  if (nVimp > 0) stackFamily(nVimp, seed1DValue, ran1D_iy, ran1D_iv);
}

void randomUnstack(unsigned int nTrees, unsigned int nVimp) {
  if (nVimp > 0) unstackFamily(nVimp, seed1DValue, ran1D_iy, ran1D_iv);
  unstackFamily(nTrees, seed1BValue, ran1B_iy, ran1B_iv);
  unstackFamily(nTrees, seed1AValue, ran1A_iy, ran1A_iv);
}

// Computes multiplier * s modulo the modulus, split through quotient and remainder so that no
// product leaves 32 bits; for s in 1..modulus-1 the result stays in that range.
int32_t minimalStandardStep(int32_t s) {
  int32_t k = s / kQuotient;
  s = kMultiplier * (s - k * kQuotient) - kRemainder * k;
  if (s < 0) s += kModulus;
  return s;
}

float ran1_generic(int *iy, int *iv, int *idum) {
  if (*idum <= 0 || *iy == 0) {
    // A positive seed on a stream without output restarts from 1.  The
    // magnitude is taken 64 bits wide and folded by the modulus, which the
    // generator cannot tell apart, so that INT_MIN has one.
    int64_t s = *idum;
    // A seed of 0 also becomes 1. INT_MIN gives 2147483648, which folds to 1.
    s = (s < 0) ? -s : 1;
    if (s > kModulus) s -= kModulus;
    int32_t state = (int32_t)s;
    // Forty steps: the first eight are discarded and the remaining 32 fill iv[31] down to iv[0].
    for (int j = kTableSize + kWarmUp - 1; j >= 0; j--) {
      state = minimalStandardStep(state);
      if (j < kTableSize) iv[j] = state;
    }
    *idum = state;
    *iy = iv[1];
  }
  *idum = minimalStandardStep(*idum);
  // iy lies in 0..modulus-1, so j is at most 31, as the assertion above checks. The output is the
  // table entry at j, and that slot is refilled with the new state.
  int j = *iy / kTableDivisor;
  *iy = iv[j];
  iv[j] = *idum;
  float t = (float)(kScale * *iy);
  if ((double)t > kUpperClamp) return (float)kUpperClamp;
  return t;
}

// b is the 1-based stream number, at most the count given to randomStack.
float randomChainParallel(unsigned int b) { return ran1_generic(&ran1A_iy[b], ran1A_iv[b], &seed1AValue[b]); }
float randomUChainParallel(unsigned int b) { return ran1_generic(&ran1B_iy[b], ran1B_iv[b], &seed1BValue[b]); }
float randomChainParallelVimp(unsigned int b) { return ran1_generic(&ran1D_iy[b], ran1D_iv[b], &seed1DValue[b]); }

void randomSetChainParallel(unsigned int b, int value) { seed1AValue[b] = value; }
void randomSetUChainParallel(unsigned int b, int value) { seed1BValue[b] = value; }
void randomSetChainParallelVimp(unsigned int b, int value) { seed1DValue[b] = value; }

int randomGetChainParallel(unsigned int b) { return seed1AValue[b]; }
int randomGetUChainParallel(unsigned int b) { return seed1BValue[b]; }
int randomGetChainParallelVimp(unsigned int b) { return seed1DValue[b]; }

// Bound from the start so that a call made before the driver selects the
// routines still reaches valid code.
float (*ran1A)(unsigned int) = randomChainParallel;
float (*ran1B)(unsigned int) = randomUChainParallel;
float (*ran1D)(unsigned int) = randomChainParallelVimp;
void (*randomSetChain)(unsigned int, int) = randomSetChainParallel;
void (*randomSetUChain)(unsigned int, int) = randomSetUChainParallel;
void (*randomSetChainVimp)(unsigned int, int) = randomSetChainParallelVimp;
int (*randomGetChain)(unsigned int) = randomGetChainParallel;
int (*randomGetUChain)(unsigned int) = randomGetUChainParallel;
int (*randomGetChainVimp)(unsigned int) = randomGetChainParallelVimp;

void selectParallelRandomRoutines() {
  ran1A = randomChainParallel;
  ran1B = randomUChainParallel;
  ran1D = randomChainParallelVimp;
  randomSetChain = randomSetChainParallel;
  randomSetUChain = randomSetUChainParallel;
  randomSetChainVimp = randomSetChainParallelVimp;
  randomGetChain = randomGetChainParallel;
  randomGetUChain = randomGetUChainParallel;
  randomGetChainVimp = randomGetChainParallelVimp;
}

void lcgenerator(unsigned int *state, bool reset) {
  if (reset) {
    // Reset only folds the state into the modulus range without stepping it.
    if (*state >= kLcgModulus) *state %= kLcgModulus;
  } else {
    *state = (*state * kLcgMultiplier + kLcgIncrement) % kLcgModulus;
  }
}

unsigned int seedGeneratorStart(int runSeed) {
  // The magnitude is taken in unsigned arithmetic so that INT_MIN has one.
  unsigned int state = runSeed < 0 ? 0u - (unsigned int)runSeed : (unsigned int)runSeed;
  lcgenerator(&state, true);
  return state;
}

int deriveStreamSeed(unsigned int *state) {
  // At least two steps per seed, skipping a zero state. The seed is returned negated so that the
  // stream's first draw rebuilds its table.
  lcgenerator(state, false);
  do {
    lcgenerator(state, false);
  } while (*state == 0);
  return -(int)*state;
}

void seedStreamsGrow(unsigned int *state, unsigned int nTrees, unsigned int nVimp) {
  for (unsigned int b = 1; b <= nTrees; b++) randomSetChain(b, deriveStreamSeed(state));
  for (unsigned int b = 1; b <= nTrees; b++) randomSetUChain(b, deriveStreamSeed(state));
  for (unsigned int b = 1; b <= nVimp; b++) randomSetChainVimp(b, deriveStreamSeed(state));
}

void seedStreamsRestore(unsigned int *state, unsigned int nTrees, unsigned int nVimp,
                        const int *storedSeed, const int *storedSeedVimp,
                        unsigned int opt, unsigned int optLoGrow) {
  // A streams replay their stored seeds. B streams always draw fresh seeds from the generator.
  for (unsigned int b = 1; b <= nTrees; b++) randomSetChain(b, storedSeed[b]);
  for (unsigned int b = 1; b <= nTrees; b++) randomSetUChain(b, deriveStreamSeed(state));
  if (nVimp == 0) return;
  // Stored importance seeds are reused only when the importance settings under kVimpSettingsMask
  // match those at growing and stored seeds are given; otherwise fresh seeds are derived.
  bool settingsChanged = (opt & kVimpSettingsMask) != (optLoGrow & kVimpSettingsMask);
  for (unsigned int b = 1; b <= nVimp; b++) {
    int seed = (settingsChanged || storedSeedVimp == nullptr) ? deriveStreamSeed(state) : storedSeedVimp[b];
    randomSetChainVimp(b, seed);
  }
}

void reseedLastPass(unsigned int *state, bool firstPass, unsigned int nTrees, unsigned int nVimp,
                    int *seedOut, int *seedVimpOut) {
  // On the first pass the seeds already set are kept; on later passes every A stream is given a
  // fresh seed.
  if (!firstPass) {
    for (unsigned int b = 1; b <= nTrees; b++) randomSetChain(b, deriveStreamSeed(state));
  }
  // Records the seeds as they stand into seedOut[1..nTrees], and the importance seeds into
  // seedVimpOut below.
  for (unsigned int b = 1; b <= nTrees; b++) seedOut[b] = randomGetChain(b);
  if (nVimp == 0) return;
  if (!firstPass) {
    for (unsigned int b = 1; b <= nVimp; b++) randomSetChainVimp(b, deriveStreamSeed(state));
  }
  for (unsigned int b = 1; b <= nVimp; b++) seedVimpOut[b] = randomGetChainVimp(b);
}
