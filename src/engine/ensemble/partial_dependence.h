// Partial dependence of a stored forest: for each value of one predictor
// (with optional second-order predictors held at fixed values), every
// training case is sent down each tree as if it had that value, and the
// terminal estimates it reaches are averaged over the trees.
//
// A restored tree is walked once per value on the thread that rebuilt it,
// and only the terminal number each case reaches is kept.  The sums are
// made with the tree's ensemble round (addTree), block of cases by block
// of cases and tree after tree, so every value is the same for any number
// of threads.
#ifndef BRISVANE_ENSEMBLE_PARTIAL_DEPENDENCE_H
#define BRISVANE_ENSEMBLE_PARTIAL_DEPENDENCE_H

#include <vector>

class Family;
struct Node;

class PartialRun {
 public:
  // Checks the request against the prepared data; stops the run on a bad
  // one, before the output list is made.
  explicit PartialRun(char mode);

  static bool requested(char mode);
  unsigned int elementCount() const;
  unsigned long long bytes() const;
  void stackOutputs(char mode);

  // Called by the thread that rebuilt the tree: the terminal each selected
  // case reaches for every value.
  void walkTree(unsigned int tree, Node *root, double **x, const char *outOfBag);
  // Sums tree's terminals for cases from..to (ensemble round order).
  void addTree(unsigned int tree, unsigned int from, unsigned int to);
  void releaseTree(unsigned int tree);
  // Sums to averages; R is asked about interrupts between stretches.
  void finalize();

 private:
  // Value p's sums to averages for cases from..to.
  void finalizeCases(unsigned int p, unsigned int from, unsigned int to);
  void addTerminal(unsigned int tree, const struct Terminal *term, unsigned int p, unsigned int i);

  const Family &family_;
  unsigned int n_, values_;
  bool survival_ = false;
  unsigned int type_ = 0;
  unsigned int causes_ = 1, kp_ = 1;  // survival rows: causes_ by kp_
  unsigned int classRows_ = 0;        // sum over the class targets of 1 + classes
  unsigned int meanRows_ = 0;         // mean targets
  std::vector<unsigned int> substituted_;  // [variable] 0, or 1 + index of its fixed value
  std::vector<double> fixed_;              // second-order values
  // A survival curve moves at few of its grid points: each leaf's curves
  // are kept as the grid points where they move and how far (all causes
  // at once), summed as steps and accumulated along the grid at the end.
  struct LeafSteps {
    std::vector<unsigned int> start;  // [leaf 1..L+1] into grid
    std::vector<unsigned int> grid;
    std::vector<double> delta;        // causes per grid entry
  };
  void makeSteps(unsigned int tree);

  std::vector<std::vector<unsigned int>> leaves_;  // [tree][(p - 1) * n + i - 1] terminal, 0 none
  std::vector<LeafSteps> steps_;                   // [tree], survival curves only
  std::vector<double> den_;                        // [case] trees that reached it
  double *survivalOut_ = nullptr, *classOut_ = nullptr, *meanOut_ = nullptr;
};

// The run's partial dependence, or null; set by the driver for one call.
extern PartialRun *BV_RF_partial;

#endif
