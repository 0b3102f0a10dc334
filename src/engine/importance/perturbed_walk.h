// Walks of a tree in which the information of chosen predictors is
// destroyed, for the importance of those predictors: their values permuted
// among the walked cases, or the case sent to the other daughter (anti) or
// to a random daughter at the nodes that split on them.  Every draw comes
// from the tree's importance stream, so the walks of a tree are the same
// on any thread and leave the other streams untouched.
#ifndef BRISVANE_IMPORTANCE_PERTURBED_WALK_H
#define BRISVANE_IMPORTANCE_PERTURBED_WALK_H

#include <cstddef>
#include <vector>

// Refuses an importance request that the run cannot honour: both type bits
// set, or no predictor to perturb.
void checkPerturbationRequest();

// permute(n) of the importance stream of `tree`: perm[1..n] a permutation
// of 1..n (perm has n + 1 entries).
void permuteFromStream(unsigned int tree, unsigned int n, unsigned int *perm);

class TreePerturbation {
 public:
  // No perturbation: the cases walk their own data x.
  explicit TreePerturbation(double **x) : data_(x) {}
  // The predictors `vars` (1-based numbers) perturbed for the walks of
  // `cases` (in walking order) through tree `tree`, whose data are
  // x[variable][1..length].  With the permutation type their permutations
  // are drawn here, one per predictor in the order given.
  TreePerturbation(unsigned int tree, double **x, unsigned int length, const std::vector<unsigned int> &cases,
                   const std::vector<unsigned int> &vars);

  // The data the cases are walked with: x, or x with the permuted columns.
  double **data() { return data_; }
  // At a node split on `var`: does the perturbation decide the daughter?
  bool decides(int var) const {
    return decided_.size() > 0 && var > 0 && static_cast<size_t>(var) < decided_.size() && decided_[var] != 0;
  }
  // The daughter (true: left) of a case whose data choose dataLeft, at a
  // node of nodeSize training cases whose left daughter has leftSize.
  bool goesLeft(bool dataLeft, double leftSize, double nodeSize) const;

 private:
  unsigned int tree_ = 0;
  bool anti_ = false;
  double **data_;
  std::vector<char> decided_;  // [variable], empty when nothing is decided at the nodes
  std::vector<double *> columns_;
  std::vector<std::vector<double>> permuted_;
};

#endif
