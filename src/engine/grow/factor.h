// Factor split tables and the multi-word complementary pair encoding: a set
// of levels is a bit set over level codes, level v being bit
// v - 32(k - 1) - 1 of word k = ceil(v / 32).  Levels in the set go left.
#ifndef BRISVANE_GROW_FACTOR_H
#define BRISVANE_GROW_FACTOR_H

struct Factor {
  unsigned int r;                      // levels
  unsigned int cardinalGroupCount;     // floor(r / 2)
  unsigned int mwcpSize;               // ceil(r / 32)
  void *cardinalGroupSize;             // [1..count+1]: unsigned for r <= 32, double above
  unsigned int **cardinalGroupBinary;  // booked subsets [group][1..size], r <= 32 only
};

Factor *makeFactor(unsigned int r, char bookFlag);
void freeFactor(Factor *f);
char bookFactor(Factor *f);
char unbookFactor(Factor *f);
// Masks of the groupSize-subsets of 1..levelCount in lexicographic order,
// into row[1..], stopping at the group's booked size.
void bookPair(unsigned int levelCount, unsigned int groupSize, unsigned int *row, unsigned int *pairCount, Factor *f);
// Binomial coefficient; integerFlag selects exact 32-bit arithmetic, which
// stops the run on overflow.
double nChooseK(unsigned int n, unsigned int k, char integerFlag);

// 1 (left) when level's bit is set in the words, else 2.
char splitOnFactor(unsigned int level, unsigned int *mwcp);

// Random complementary pair over relativeFactorSize levels present, written
// as words over their absolute level codes (levelIndex[1..size]).
void getRandomPair(unsigned int tree, unsigned int relativeFactorSize, unsigned int absoluteFactorSize,
                   double *absoluteLevel, unsigned int *mwcpPtr);
void createRandomBinaryPair(unsigned int tree, unsigned int relativeFactorSize, unsigned int absoluteFactorSize,
                            unsigned int groupIndex, double *absoluteLevel, unsigned int *pair);
// Relative mask over positions 1..relativeFactorSize -> words over the level
// codes absoluteLevel[position].
void convertRelToAbsBinaryPair(unsigned int tree, unsigned int relativeFactorSize, unsigned int absoluteFactorSize,
                               unsigned int relativePair, double *absoluteLevel, unsigned int *pair);

// The tree's factor table (BV_RF_factorList[tree]).
void stackFactorInSitu(unsigned int tree);
void unstackFactorInSitu(unsigned int tree);

#endif
