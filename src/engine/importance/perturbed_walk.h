// Walks of a stored tree in which the information of chosen predictors is
// destroyed, for the importance of those predictors: their values permuted
// among the walked cases, or the case sent to the other daughter (anti) or
// to a random daughter at the nodes that split on them.  Every draw comes
// from the tree's importance stream, so the walks of a tree are the same
// on any thread and leave the other streams untouched.
#ifndef BRISVANE_IMPORTANCE_PERTURBED_WALK_H
#define BRISVANE_IMPORTANCE_PERTURBED_WALK_H

#include <vector>

// Refuses an importance request that the run cannot honour: both type bits
// set, or no predictor to perturb.
void checkPerturbationRequest();

// permute(n) of the importance stream of `tree`: perm[1..n] a permutation
// of 1..n (perm has n + 1 entries).
void permuteFromStream(unsigned int tree, unsigned int n, unsigned int *perm);

class TreePerturbation {
 public:
  // Inactive unless importance is requested.  x is the tree's data
  // [variable][1..length]; cases lists the walked cases in walking order.
  TreePerturbation(unsigned int tree, double **x, unsigned int length, const std::vector<unsigned int> &cases);

  // The data the cases are walked with: x, or x with the permuted columns.
  double **data() { return data_; }
  // At a node split on `var`: does the perturbation decide the daughter?
  bool decides(int var) const;
  // The daughter (true: left) of a case whose data choose dataLeft, at a
  // node of nodeSize training cases whose left daughter has leftSize.
  bool goesLeft(bool dataLeft, double leftSize, double nodeSize) const;

 private:
  unsigned int tree_;
  bool active_ = false;
  bool anti_ = false;
  double **data_;
  std::vector<double *> columns_;
  std::vector<std::vector<double>> permuted_;
};

#endif
