// The response family of a forest run: everything that depends on what
// the forest predicts, chosen once per run from the prepared data.
//
// A family makes its output elements (ensembles and performance) with
// their engine companions, estimates a terminal node once it is final,
// adds a grown tree's terminals into its ensembles, keeps the averaged
// estimates at the ends of performance blocks and scores them, releases
// the terminal estimates nothing reads any more, and turns its sums into
// averages after the last tree.  It also owns whether the forest predicts
// competing risks, and tells the importance, holdout, partial dependence
// and forest record stages how its estimates are laid out, so that those
// stages do not ask the data again.  The driver makes the family after the
// data preparation and holds it for the run (FamilyScope); the output
// list, the terminal estimation, the ensemble rounds and those stages
// reach it through runFamily().
//
// Adding trees follows the case-block protocol of ensemble_round.h: a
// family's sums for cases from..to are only ever written by the thread
// that holds that case block, which takes the round's trees in tree
// order, so nothing locks and nothing depends on the number of threads.
#ifndef BRISVANE_CORE_FAMILY_H
#define BRISVANE_CORE_FAMILY_H

#include <cstddef>
#include <memory>
#include <vector>

struct Terminal;

// What a family works out once per tree before the tree is added (on any
// thread, tree by tree).
class TreeContribution {
 public:
  virtual ~TreeContribution() = default;
};

// The averaged estimates of the scored set at one performance block end,
// in a layout of the family's choosing, with the denominators they were
// averaged by.  Cases are 1-based.
struct BlockEnd {
  unsigned int row = 0, tree = 0;
  std::vector<double> den;
  std::vector<double> values;
};

// The rows in which importance, holdout importance and partial dependence
// lay out a family's per-case estimates: mortality by cause (causes > 0:
// survival; one cause without competing risks), or per classification
// target its overall slot then its classes (classRows over classTargets),
// followed by one mean per regression target (meanRows).
struct EstimateRows {
  unsigned int causes = 0;
  unsigned int classTargets = 0, classRows = 0, meanRows = 0;
};

// The terminal values a forest record keeps for each leaf: means and class
// counts; mortality, survival and cumulative hazard; or mortality and, per
// cause, hazard and incidence.
enum class LeafRecord { Response, Survival, CompetingRisks };

class Family {
 public:
  virtual ~Family() = default;
  virtual const char *name() const = 0;
  // Whether the forest predicts competing risks: decided by the data
  // preparation of a grow run, carried by a stored forest's grow options.
  virtual bool competingRisks() const { return false; }
  // The grow options a forest record keeps, which tell a later run on the
  // stored forest what this one decided.
  virtual unsigned int recordedOptions(unsigned int requested) const;

  // Output elements of the ensemble group (out-of-bag set first, then the
  // in-bag set) and of the performance group, in list order, with their
  // companions.  The count and bytes are what stackOutputs() will make.
  virtual unsigned int plannedElements(char mode) const = 0;
  virtual unsigned long long plannedBytes(char mode) const = 0;
  virtual void stackOutputs(char mode) = 0;
  virtual void unstackOutputs(char mode) = 0;

  // Estimates of a final terminal node from its members: bagMembrIndex
  // lists the in-bag members with bootstrap multiplicity, nodeMembrIndex
  // every member once.
  virtual void estimateTerminal(unsigned int tree, Terminal *term, unsigned int *bagMembrIndex,
                                unsigned int bagMembrSize, unsigned int *nodeMembrIndex, unsigned int nodeMembrSize,
                                unsigned int *rmbrIterator) const = 0;

  // Per-tree preparation; null when the family needs none.
  virtual std::unique_ptr<TreeContribution> prepareTree(unsigned int tree) const = 0;
  // Adds tree (which has terminals) for cases from..to of every ensemble
  // kept.
  virtual void addTree(char mode, const TreeContribution *prepared, unsigned int tree, unsigned int from,
                       unsigned int to) = 0;
  // Whether performance rows are written in this run, and how many
  // doubles per case a block end keeps.
  virtual bool scoresPerformance(char mode) const = 0;
  virtual unsigned int blockEndValues() const = 0;
  // Copies the averaged estimates of the scored set for cases from..to
  // into end (sized by the caller: den n + 1, values blockEndValues() *
  // (n + 1)).
  virtual void snapshot(char mode, BlockEnd &end, unsigned int from, unsigned int to) const = 0;
  // Performance of a block end into its row of the performance outputs.
  virtual void score(char mode, const BlockEnd &end, double **response) const = 0;
  // Releases the terminal estimates of an added tree that nothing reads
  // any more.
  virtual void releaseTree(char mode, unsigned int tree) const = 0;
  // Sums to averages; NA for a case without trees.  final: after the last
  // tree (also fills the estimates only needed at the end).
  virtual void normalize(char mode, bool final) = 0;

  // Importance.  The blockEndValues() values one terminal adds for a case,
  // in the order of a block end.
  virtual void terminalValues(const Terminal *term, double *out) const = 0;
  // Error measures of averages laid out as in a block end (value r of case
  // i at values[r * stride + i]) over the cases with den[i] > 0, into
  // out[0 .. measureCount() - 1]: one per event type; or, per
  // classification target, its overall then per-class measures, followed
  // by one per regression target.
  virtual unsigned int measureCount() const = 0;
  virtual void measure(char mode, const double *values, size_t stride, const double *den, double **response,
                       double *out) const = 0;
  // Case-specific terms of a terminal for case i: per classification
  // target 1 when its majority class is the observed one, then per
  // regression target the squared error of its mean.  Survival has none.
  virtual unsigned int caseTermCount() const { return 0; }
  virtual void caseTerms(const Terminal *, double *const *, unsigned int, double *) const {}

  // The row layout of importance, holdout importance and partial
  // dependence outputs.
  virtual EstimateRows estimateRows() const = 0;
  // The terminal values the forest record keeps (written and read back).
  virtual LeafRecord leafRecord() const = 0;
  // Partial dependence over the time grid: the curve of each cause
  // (1..causes) a terminal holds for partial type 2 (incidence, or the
  // cumulative hazard) or 3 (cause-specific hazard, or survival), into
  // series[1..causes].  Families without a time grid have none.
  virtual void partialSeries(const Terminal *, unsigned int, const double **) const {}
};

// The family of the prepared data: survival when there are time and
// status responses (with competing risks as competingFound says in a grow
// run, as the stored forest says otherwise), else the regression and
// classification family over the target responses.
std::unique_ptr<Family> selectFamily(char mode, bool competingFound);
// The competing-risk decision a stored forest carries in its grow options.
bool storedCompetingRisks();
std::unique_ptr<Family> makeSurvivalFamily(bool competing);
std::unique_ptr<Family> makeResponseFamily();

// The run's family; stops the run when there is none.
Family &runFamily();

// Holds the run's family from the data preparation to the end of the
// call, however the call ends.
class FamilyScope {
 public:
  explicit FamilyScope(std::unique_ptr<Family> family);
  ~FamilyScope();
  FamilyScope(const FamilyScope &) = delete;
  FamilyScope &operator=(const FamilyScope &) = delete;

 private:
  std::unique_ptr<Family> family_;
};

#endif
