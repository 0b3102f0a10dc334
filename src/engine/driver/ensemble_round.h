// A round of grown trees on its way into the ensembles, in pieces that the
// tree loop may run on any thread, in any order allowed below.
//
// Every case's sums take the round's trees in tree order: the sums are
// added by blocks of cases, each block taking the trees one after another.
// So the sums, the averages and the error after the k-th tree are the same
// for any number of threads and in every run, and as a case's sums are only
// written by the thread holding its block, no locks are needed.  At a block
// end of the performance rows inside the round, each case block leaves a
// copy of the family's averaged estimates, which the error of that block
// end is computed from later; with importance, the end of a complete block
// of trees also leaves a copy of the blocked and perturbed ensembles
// (importance_run.h), scored as one more block end.
//
// Order: prepareTree(r) for the trees grown, then close(); addBlock(b) for
// every b, each only after the previous round's addBlock(b); then finish(),
// and scoreEnd(j) for every j.  Pieces of one kind run on any threads at
// once, and scoreEnd() may run alongside the next round's pieces.
#ifndef BRISVANE_DRIVER_ENSEMBLE_ROUND_H
#define BRISVANE_DRIVER_ENSEMBLE_ROUND_H

#include <memory>
#include <vector>

#include "engine/core/family.h"
#include "engine/importance/importance_run.h"

class EnsembleRound {
 public:
  // Trees treeIndex[first ..] of at most `capacity` trees.
  EnsembleRound(char mode, unsigned int first, unsigned int capacity, const unsigned int *treeIndex);

  // The family's preparation of tree treeIndex[first + r] once it has
  // been grown.
  void prepareTree(unsigned int r);
  // The round holds trees first .. last; records them as added and makes
  // the storage of its block ends.
  void close(unsigned int last);

  unsigned int blockCount() const { return blocks_; }
  void addBlock(unsigned int b);
  unsigned int endCount() const { return static_cast<unsigned int>(ends_.size() + importanceEnds_.size()); }
  void scoreEnd(unsigned int j);
  // Releases the terminal estimates that no later step reads; the block
  // ends stay for scoreEnd().
  void finish();

  unsigned int first() const { return first_; }
  unsigned int last() const { return last_; }

 private:
  char mode_;
  unsigned int first_, last_;
  const unsigned int *treeIndex_;
  unsigned int n_, blocks_ = 0;
  Family &family_;
  std::vector<std::unique_ptr<TreeContribution>> prepared_;
  std::vector<BlockEnd> ends_;
  ImportanceRun *importance_;
  std::vector<ImportanceEnd> importanceEnds_;
};

// Adds the trees treeIndex[first..last] to every ensemble the run's family
// keeps, in that order, with performance recorded at the block ends among
// them, then releases the terminal estimates that are no longer needed:
// every piece of one EnsembleRound, one kind after another.  Reads each
// tree's terminal table and membership and, outside predict mode, its
// out-of-bag flags (BV_RF_oobMembershipFlag[tree], null for none).  Every
// case's sums take the trees in order, whatever the number of threads, so
// the sums and the error recorded after each tree do not depend on it.
void updateEnsembleRound(char mode, unsigned int first, unsigned int last, const unsigned int *treeIndex);

// True when performance is requested and serialTreeID ends a block or is
// the last tree.
char getPerfFlag(char mode, unsigned int serialTreeID);

#endif
