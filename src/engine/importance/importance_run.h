// Variable importance computed in the run itself, from each tree's scored
// cases (out-of-bag cases, or every test case in predict mode).
//
// While a tree still stands, the thread that made it walks its scored
// cases again once per importance column with the column's predictors
// perturbed (perturbTree), and keeps the terminals they reach.  The
// ensemble rounds then add, block of cases by block of cases and tree by
// tree in tree order, every tree's own terminals into a blocked ensemble
// and its perturbed terminals into one perturbed ensemble per column
// (addTree).  At the end of every complete block of error_block trees the
// averages are copied out and the sums cleared (snapshot); the copy is
// scored later, alongside other work (score), into the block's error and
// its perturbed errors.  After the last tree the importance of a column is
// the mean over blocks of perturbed minus unperturbed error (finalize).
//
// As every sum takes the trees in tree order and every draw comes from the
// tree's own importance stream, the importance is the same for any number
// of threads, and a restore run of the forest with its stored importance
// seeds repeats the grow run's importance exactly.
#ifndef BRISVANE_IMPORTANCE_IMPORTANCE_RUN_H
#define BRISVANE_IMPORTANCE_IMPORTANCE_RUN_H

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/importance/perturbed_walk.h"

class Family;
struct Node;
struct Terminal;

// The predictors tested on the way from the root to each terminal of a
// standing tree.  A case whose own terminal's path tests none of the
// perturbed predictors reaches that terminal under the perturbation too,
// and draws nothing on the way: its walk can be skipped.
class LeafPaths {
 public:
  LeafPaths(Node *root, unsigned int leafCount);
  // Does the path to terminal `leaf` test a predictor v with flagged[v]?
  bool tests(unsigned int leaf, const std::vector<char> &flagged) const;

 private:
  std::vector<unsigned int> start_, vars_;  // vars of leaf l: vars_[start_[l] .. start_[l + 1])
};

// The perturbed terminals of one tree: column c's terminal of the k-th
// scored case at terminals[c * cases.size() + k], cases ascending.
struct PerturbedTree {
  std::vector<unsigned int> cases;
  std::vector<Terminal *> terminals;
};

// A copy of the averages at the end of a complete block: set 0 is the
// blocked ensemble, set 1 + c column c's perturbed ensemble.
struct ImportanceEnd {
  unsigned int row = 0, tree = 0;
  std::vector<double> den;     // [set * (n + 1) + i]
  std::vector<double> values;  // [(set * valueCount + r) * (n + 1) + i]
};

class ImportanceRun {
 public:
  explicit ImportanceRun(char mode);
  ImportanceRun(const ImportanceRun &) = delete;
  ImportanceRun &operator=(const ImportanceRun &) = delete;

  // Output elements and their bytes; stackOutputs() makes them.
  unsigned int plannedElements() const;
  unsigned long long plannedBytes() const;
  void stackOutputs();

  // On the thread that made the tree, while its terminals stand: the
  // perturbed walks of `cases` (ascending), with walk(i, data,
  // perturbation) the terminal that case i reaches.  With the paths of the
  // tree, a case whose own terminal own[i] is out of the perturbation's
  // reach keeps it without a walk.
  template <class Walk>
  void perturbTree(unsigned int tree, double **x, unsigned int length, std::vector<unsigned int> cases, Walk walk,
                   Terminal *const *own = nullptr, const LeafPaths *paths = nullptr);

  // Ensemble rounds (see ensemble_round.h): the tree's sums of cases
  // from..to, in tree order within a case block; whether serial position
  // `row` ends a complete block; the copy of such a block's averages of
  // cases from..to, which then clears their sums; the errors of a copy;
  // the perturbed terminals of an added tree released.
  void addTree(unsigned int tree, unsigned int from, unsigned int to);
  bool endsBlock(unsigned int row) const { return row % block_ == 0; }
  ImportanceEnd makeEnd(unsigned int row, unsigned int tree) const;
  void snapshot(ImportanceEnd &end, unsigned int from, unsigned int to);
  void score(const ImportanceEnd &end);
  void releaseTree(unsigned int tree) { perturbed_[tree].reset(); }
  // Bytes of one ImportanceEnd.
  double endBytes() const;

  // After the last tree: block errors to importance.
  void finalize();

 private:
  void storeTree(unsigned int tree, std::unique_ptr<PerturbedTree> t);
  // Predictors of column c (0-based).
  std::vector<unsigned int> columnPredictors(unsigned int c) const;
  void writeMeasures(double *surv, double *cls, double *rgr, size_t row, const double *m) const;

  char mode_;
  const Family &family_;
  unsigned int n_, columns_, values_, measures_, terms_, block_, blocks_, predictorCount_;
  bool emptyNodesAllowed_, caseSpecific_;
  bool mortality_;  // measures by cause, else by class and regression target
  unsigned int classMeasures_ = 0, regrMeasures_ = 0, classTargets_ = 0, regrTargets_ = 0;
  std::vector<std::unique_ptr<PerturbedTree>> perturbed_;  // [tree]
  std::vector<double> blockDen_, blockSum_, columnDen_, columnSum_;
  std::vector<double> blockError_, columnError_;  // [(b - 1) * measures + m], [((b - 1) * columns + c) * measures + m]
  // Output views (0-based, R's layout).
  double *vimpSurv_ = nullptr, *vimpClas_ = nullptr, *vimpRegr_ = nullptr;
  double *blockSurv_ = nullptr, *blockClas_ = nullptr, *blockRegr_ = nullptr;
  double *csvClas_ = nullptr, *csvRegr_ = nullptr;
  int *csvDen_ = nullptr;
};

// The run's importance, or null; set by the driver for one call.
extern ImportanceRun *BV_RF_importance;

// The terminal number of a terminal (declared here so that the walks need
// not see the terminal record).
unsigned int terminalLeaf(const Terminal *term);

template <class Walk>
void ImportanceRun::perturbTree(unsigned int tree, double **x, unsigned int length, std::vector<unsigned int> cases,
                                Walk walk, Terminal *const *own, const LeafPaths *paths) {
  // A tree without scored cases adds nothing and draws nothing.
  if (cases.empty()) return;
  auto t = std::make_unique<PerturbedTree>();
  const size_t m = cases.size();
  t->terminals.resize(m * columns_, nullptr);
  std::vector<char> flagged;
  for (unsigned int c = 0; c < columns_; ++c) {
    const std::vector<unsigned int> vars = columnPredictors(c);
    TreePerturbation perturbation(tree, x, length, cases, vars);
    flagged.assign(predictorCount_ + 1, 0);
    for (unsigned int v : vars) flagged[v] = 1;
    Terminal **out = t->terminals.data() + c * m;
    for (size_t k = 0; k < m; ++k) {
      const unsigned int i = cases[k];
      Terminal *mine = own != nullptr ? own[i] : nullptr;
      out[k] = (mine != nullptr && paths != nullptr && !paths->tests(terminalLeaf(mine), flagged))
                   ? mine
                   : walk(i, perturbation.data(), perturbation);
    }
  }
  t->cases = std::move(cases);
  storeTree(tree, std::move(t));
}

#endif
