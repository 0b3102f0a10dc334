// Holdout importance: the error of trees grown without a variable.
//
// The caller says which variables each tree is grown without (vtry array,
// [tree][variable]).  For each variable, the trees that left it out are
// taken in tree order in blocks of vtryBlockSize trees; each complete
// block's out-of-bag ensemble is scored like the forest's own error, one
// row per block ("holdoutSurv", "holdoutClas" or "holdoutRegr"), and
// "holdoutBlk" counts the complete blocks of each variable.  An incomplete
// last block enters nothing.
//
// The trees keep their terminals and out-of-bag flags through the tree
// loop; the blocks are summed afterwards, one variable per parallel
// iteration and the trees of a block in tree order, so the result is the
// same for any number of threads.  This replaces the usual ensembles.
#ifndef BRISVANE_IMPORTANCE_HOLDOUT_IMPORTANCE_H
#define BRISVANE_IMPORTANCE_HOLDOUT_IMPORTANCE_H

#include <vector>

class HoldoutRun {
 public:
  // Checks the block size and fixes the blocks, before the list is made.
  explicit HoldoutRun(char mode);
  // Releases the out-of-bag flags the trees kept, however the run ends.
  ~HoldoutRun();
  HoldoutRun(const HoldoutRun &) = delete;
  HoldoutRun &operator=(const HoldoutRun &) = delete;

  static bool requested(char mode);
  unsigned int elementCount() const;
  unsigned long long bytes() const;
  void stackOutputs(char mode);
  // After the tree loop: every complete block of every variable.
  void finalize(char mode);

 private:
  void scoreBlock(char mode, unsigned int v, unsigned int b, double **response) const;
  void releaseOutOfBag();

  unsigned int n_, p_;
  bool survival_ = false, competing_ = false;
  unsigned int causes_ = 1;
  unsigned int classRows_ = 0;  // sum over class targets of 1 + classes
  unsigned int meanRows_ = 0;
  std::vector<std::vector<unsigned int>> blocks_;  // [v] trees of its complete blocks, in order
  std::vector<unsigned int> firstRow_;             // [v] its first block among all blocks
  unsigned int totalBlocks_ = 0;
  int *blockCount_ = nullptr;
  double *survivalOut_ = nullptr, *classOut_ = nullptr, *meanOut_ = nullptr;
};

// The run's holdout importance, or null; set by the driver for one call.
extern HoldoutRun *BV_RF_holdout;

#endif
