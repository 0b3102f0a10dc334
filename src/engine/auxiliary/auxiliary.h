// Outputs that relate cases through the trees (proximity, distance, forest
// weights) and that summarise how the trees use the predictors (split
// depth, case depth, variables used).
//
// A tree is freed as soon as its estimates are made, so while it still
// stands captureTreeAuxiliary() copies the little the relations need; the
// relations are summed after the tree loop, one case row per loop
// iteration and the trees of a row in tree order.  No sum is then shared
// between threads, and every value is the same for any thread count.
#ifndef BRISVANE_AUXILIARY_AUXILIARY_H
#define BRISVANE_AUXILIARY_AUXILIARY_H

#include <memory>
#include <mutex>
#include <vector>

struct Node;

// What one tree leaves for the relations.
struct TreeRelations {
  std::vector<unsigned int> rowLeaf;     // [row case] terminal number, 0 none
  std::vector<unsigned int> columnLeaf;  // [training case] in predict mode, else empty (rowLeaf serves)
  std::vector<unsigned int> drawCount;   // [training case] times drawn into the sample
  std::vector<unsigned int> memberStart; // [leaf 1..L+1] into members
  std::vector<unsigned int> members;     // training cases by leaf, ascending within a leaf
  std::vector<unsigned int> leafDraws;   // [leaf] draws of its in-bag cases (weights only)
  std::vector<unsigned int> rowMemberStart, rowMembers;  // new cases by leaf (predict, among themselves)
  std::vector<unsigned int> pathStart;   // [leaf 1..L+1] into path (distance only)
  std::vector<unsigned int> path;        // node numbers from the root down to the leaf
  // With marginal predictors each row case reaches a list of leaves
  // (rowListStart[a] .. rowListStart[a + 1] - 1 in rowList), and reach
  // holds, by leaf, the row cases whose lists hold it, ascending.
  std::vector<unsigned int> rowListStart, rowList;  // [row case 1..g+1]
  std::vector<unsigned int> reachStart, reach;      // [leaf 1..L+1]
  bool captured = false;
};

class AuxiliaryRun {
 public:
  explicit AuxiliaryRun(char mode);
  // Allocates the requested outputs in the output list; refuses sizes that
  // cannot be held before anything large is made.
  void stackOutputs();
  // Called by the thread that built the tree, before the tree is freed.
  void captureTree(unsigned int tree, Node *root);
  // After the last tree: the relations, and the averages of the depths and
  // counts.
  void finalize();

  bool wanted() const { return relations_ || usage_; }

 private:
  void captureUsage(unsigned int tree, Node *root);
  // Leaves each case reaches when both daughters are taken at every split
  // on a marginal predictor (and on a value the case lacks).
  void captureMarginal(unsigned int tree, Node *root, TreeRelations &t);
  // The leaves row case a reaches in tree t: its list, or its own leaf.
  const unsigned int *rowLeaves(const TreeRelations &t, unsigned int a, unsigned int *count) const;
  // How many trees had their leaves captured (the trees with leaves).
  unsigned int capturedTrees() const;
  void finalizeProximity();
  void finalizeDistance();
  void finalizeWeight();
  bool rowSelected(const TreeRelations &t, unsigned int row, unsigned int bits) const;

  char mode_;
  bool predict_;
  unsigned int n_, g_, p_, ntree_;
  unsigned int proxBits_ = 0, distBits_ = 0, weightBits_ = 0;
  bool relations_ = false, usage_ = false;
  std::vector<char> marginal_;  // [variable 1..p] when marginal predictors are given, else empty
  double *proximity_ = nullptr, *distance_ = nullptr, *weight_ = nullptr;
  double *splitDepth_ = nullptr;
  int *caseDepth_ = nullptr, *varUsed_ = nullptr;
  std::vector<int> varUsedByTree_;  // [tree][v] when only the forest sums are returned
  std::vector<TreeRelations> trees_;
  std::mutex splitDepthMutex_;
};

// The run's auxiliary outputs, or null; set by the driver for one call.
extern AuxiliaryRun *BV_RF_auxiliary;

// Output elements the requested auxiliary outputs add to the list, and
// their bytes.
unsigned int auxiliaryElementCount(char mode);
unsigned long long auxiliaryBytes(char mode);

#endif
