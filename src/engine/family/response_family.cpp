// Regression and classification forests over the target responses: class
// counts and means in the terminal nodes, class-probability and mean
// ensembles (with conditional quantiles of the regression targets under
// OPT_QUANTILE, from epsilon-approximate summaries of the members' values),
// their errors by blocks of trees, and case-specific errors under OPTH_CSE.  A run with both kinds of targets keeps both.
#include "engine/core/family.h"

#include <R_ext/Arith.h>

#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/performance.h"
#include "engine/estimate/estimate_state.h"
#include "engine/estimate/quantile_summary.h"
#include "engine/estimate/terminal.h"
#include "engine/forest/forest_record.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

namespace {

// Passes its arguments to stackOutput unchanged; the view pointer it is given is written with the
// new element's view.
void *element(char mode, char type, unsigned long long length, double fill, int code, void *view, unsigned int dims,
              std::initializer_list<int> codes) {
  return stackOutput(mode, type, length, fill, code, view, dims, codes);
}

// With two factor targets of 3 and 2 classes, firstRow is 0 and 3 and the constructor ends with
// classRows_ at 5.
struct ClassTarget {
  unsigned int column;  // response position
  unsigned int factor;  // among the factor responses
  unsigned int classes;
  unsigned int firstRow;  // of its classes among the class-probability rows
};

struct MeanTarget {
  unsigned int column;
  unsigned int nonFactor;  // among the non-factor responses
};

// Rows of per-case values, cases 1..n in each.
class CaseRows {
 public:
  // The stride is n + 1 so that case i indexes its row directly and slot 0 goes unused; every
  // value starts at zero, ready for sums.
  void make(unsigned int rows, unsigned int n) {
    stride_ = static_cast<size_t>(n) + 1;
    data_.assign(rows * stride_, 0.0);
  }
  double *row(unsigned int r) { return data_.data() + r * stride_; }
  const double *row(unsigned int r) const { return data_.data() + r * stride_; }

 private:
  size_t stride_ = 1;
  std::vector<double> data_;
};

// One ensemble set: denominators, sums, quantile streams, and the output
// views its averages go to.
struct EnsembleSet {
  // Set by stackSet; addTree, normalize and unstackOutputs touch only kept sets.
  bool kept = false;
  std::vector<double> den;
  CaseRows cls, mean;
  // One summary per mean target j and case slot i, cases 1..n, with slot 0 of each target unused.
  std::vector<QuantileSummary> quantiles;  // [j * (n + 1) + i]
  double ***clsOut = nullptr;
  double **meanOut = nullptr;
  double ***quantileOut = nullptr;
};

class ResponseFamily : public Family {
 public:
  // The target lists are 1-based. Each factor target takes the next classRows_ as its first row,
  // so its classes follow those of the earlier targets.
  ResponseFamily() {
    for (unsigned int j = 1; j <= BV_RF_rTargetFactorCount; ++j) {
      const unsigned int column = BV_RF_rTargetFactor[j];
      const unsigned int f = BV_RF_rFactorMap[column];
      classTargets_.push_back(ClassTarget{column, f, BV_RF_rFactorSize[f], classRows_});
      classRows_ += BV_RF_rFactorSize[f];
    }
    for (unsigned int j = 1; j <= BV_RF_rTargetNonFactorCount; ++j) {
      const unsigned int column = BV_RF_rTargetNonFactor[j];
      meanTargets_.push_back(MeanTarget{column, BV_RF_rNonFactorMap[column]});
    }
    // Quantiles need the request, at least one mean target and at least one quantile asked for.
    quantiles_ = runRequest().quantile && !meanTargets_.empty() && BV_RF_quantileSize > 0;
  }

  const char *name() const override {
    if (classTargets_.empty()) return "regression";
    return meanTargets_.empty() ? "classification" : "regression and classification";
  }

  // Each ensemble set has one element per kind it holds. Performance adds one error element per
  // kind, one case-error element per kind under case errors, and one case denominator. With both
  // kinds, case errors and no ensembles, the count is 2 + 2 + 1 = 5.
  unsigned int plannedElements(char mode) const override {
    unsigned int perSet = (classes() ? 1 : 0) + (means() ? 1 : 0) + (quantiles_ ? 1 : 0);
    unsigned int count = 0;
    if (oobKept(mode)) count += perSet;
    if (runEnsembleAll()) count += perSet;
    if (runPerf()) {
      const bool cse = runRequest().caseErrors;
      count += (classes() ? 1 + cse : 0) + (means() ? 1 + cse : 0) + cse;
    }
    return count;
  }

  // The sizes match the lengths that stackOutputs and stackSet give their elements. The class
  // error row holds classRows_ + Ft values per tree: each target takes its classes plus one.
  unsigned long long plannedBytes(char mode) const override {
    const unsigned long long g = ensembleCaseCount(mode), trees = BV_RF_ntree;
    const unsigned long long rows = classRows_, rt = meanTargets_.size(), ft = classTargets_.size();
    const unsigned long long perSet = g * (rows + rt + (quantiles_ ? rt * BV_RF_quantileSize : 0));
    unsigned long long doubles = 0, ints = 0;
    if (oobKept(mode)) doubles += perSet;
    if (runEnsembleAll()) doubles += perSet;
    if (runPerf()) {
      doubles += trees * (rows + ft + rt);
      if (runRequest().caseErrors) doubles += g * (ft + rt), ints += g;
    }
    return doubles * sizeof(double) + ints * sizeof(int);
  }

  void stackOutputs(char mode) override {
    const unsigned int g = ensembleCaseCount(mode);
    // n_ must be set before stackSet, which sizes every set from it.
    n_ = g;
    if (oobKept(mode)) stackSet(mode, oob_, true);
    if (runEnsembleAll()) stackSet(mode, full_, false);
    if (!runPerf()) return;
    const bool cse = runRequest().caseErrors;
    const int N = static_cast<int>(BV_RF_ntree), G = static_cast<int>(g);
    if (classes()) {
      const int Ft = static_cast<int>(classTargets_.size());
      // Per tree, each class target gets classes + 1 slots, matching the values that score writes
      // for it. Every slot starts as NA_REAL, so unscored trees stay missing.
      element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)BV_RF_ntree * (classRows_ + classTargets_.size()),
              NA_REAL, RF_perfClas, &BV_RF_perfCLSptr, 3, {N, Ft, -1});
      if (cse)
        element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)Ft * g, 0.0, RF_cseClas, &BV_RF_cseNumCLSptr, 2,
                {Ft, G});
    }
    if (means()) {
      const int Rt = static_cast<int>(meanTargets_.size());
      element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)BV_RF_ntree * Rt, NA_REAL, RF_perfRegr,
              &BV_RF_perfRGRptr, 2, {N, Rt});
      if (cse)
        element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)Rt * g, 0.0, RF_cseRegr, &BV_RF_cseNumRGRptr, 2,
                {Rt, G});
    }
    // One integer per case counts the trees that added to its case errors.
    if (cse) element(mode, NATIVE_TYPE_INTEGER, g, 0.0, RF_cseDen, &BV_RF_cseDENptr, 1, {G});
  }

  // stackSet pointed the global denominators at the sets' den vectors. They are cleared before the
  // sets are reset and those vectors released.
  void unstackOutputs(char) override {
    if (oob_.kept) BV_RF_oobEnsembleDen = nullptr;
    if (full_.kept) BV_RF_fullEnsembleDen = nullptr;
    oob_ = EnsembleSet();
    full_ = EnsembleSet();
  }

  void estimateTerminal(unsigned int tree, Terminal *term, unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                        unsigned int *nodeMembrIndex, unsigned int nodeMembrSize,
                        unsigned int *rmbrIterator) const override {
    // The terminal records, when kept or read back, give the members and
    // values the estimates are made from.
    std::vector<unsigned int> recorded;
    // When the terminal records answer the estimate, the computation below is skipped.
    if (useResponseRecords(tree, term, &bagMembrIndex, &bagMembrSize, &nodeMembrIndex, &nodeMembrSize, rmbrIterator,
                           recorded))
      return;
    // Both passes start from the same record position, each on its own copy. The caller's iterator
    // ends where the last pass run left off.
    unsigned int iterator = rmbrIterator != nullptr ? *rmbrIterator : 0, end = iterator;
    if (BV_RF_rFactorCount > 0) {
      unsigned int it = iterator;
      getMultiClassProb(tree, term, bagMembrIndex, bagMembrSize, nodeMembrIndex, nodeMembrSize, &it);
      end = it;
    }
    if (BV_RF_rNonFactorCount > 0) {
      unsigned int it = iterator;
      getMeanResponse(tree, term, bagMembrIndex, bagMembrSize, nodeMembrIndex, nodeMembrSize, &it);
      end = it;
    }
    if (rmbrIterator != nullptr) *rmbrIterator = end;
  }

  std::unique_ptr<TreeContribution> prepareTree(unsigned int) const override { return nullptr; }

  void addTree(char mode, const TreeContribution *, unsigned int tree, unsigned int from, unsigned int to) override {
    // Out-of-bag sums are never made in prediction; the full set is added in every mode where it
    // is kept.
    const bool predict = mode == RF_PRED;
    const bool addOob = !predict && oob_.kept;
    const bool addFull = full_.kept;
    if (!addOob && !addFull) return;
    const bool emptyNodesAllowed = runRequest().emptyNodeOk;
    // Prediction reads the membership and responses of the new data; the other modes read those of
    // the training data.
    Terminal **membership = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
    const char *outOfBag = predict ? nullptr : BV_RF_oobMembershipFlag[tree];
    // The tree's first pass is its outcome pass: the out-of-bag one when
    // the tree has out-of-bag cases, else the in-bag one.
    const bool outcomeOob = addOob && BV_RF_oobSize != nullptr && BV_RF_oobSize[tree] > 0;
    const bool cse = BV_RF_cseDENptr != nullptr;
    double *const *observed = predict ? BV_RF_fresponseIn : BV_RF_responseIn;
    for (unsigned int i = from; i <= to; ++i) {
      const Terminal *term = membership[i];
      // An empty terminal is skipped when empty nodes are allowed, since addTerminal divides class
      // counts by membrSize.
      if (term == nullptr || (emptyNodesAllowed && term->membrSize == 0)) continue;
      const bool oob = addOob && outOfBag != nullptr && outOfBag[i];
      if (oob) addTerminal(tree, oob_, term, i);
      if (addFull) addTerminal(tree, full_, term, i);
      // Case errors follow the tree's outcome pass. A tree with out-of-bag cases adds only those;
      // otherwise each case added to the full set is taken.
      if (cse && (outcomeOob ? oob : addFull)) addCaseError(term, observed, i);
    }
  }

  bool scoresPerformance(char mode) const override {
    // Prediction scores the full ensemble and the other modes the out-of-bag one, which must have
    // been stacked.
    return runPerf() && (mode == RF_PRED ? full_.kept : oob_.kept);
  }

  unsigned int blockEndValues() const override {
    // The snapshot holds one row per class-probability row and one per mean target.
    return classRows_ + static_cast<unsigned int>(meanTargets_.size());
  }

  // Class-probability rows first, then one row of means per target.
  void snapshot(char mode, BlockEnd &end, unsigned int from, unsigned int to) const override {
    // A case no tree has reached yet (den 0) gets NA_REAL rather than a division by zero.
    const EnsembleSet &set = mode == RF_PRED ? full_ : oob_;
    const size_t stride = end.den.size();
    for (unsigned int r = 0; r < classRows_; ++r) {
      const double *sum = set.cls.row(r);
      double *out = end.values.data() + r * stride;
      // The average is the sum over the trees that reached the case divided by their count.
      for (unsigned int i = from; i <= to; ++i) out[i] = set.den[i] != 0.0 ? sum[i] / set.den[i] : NA_REAL;
    }
    for (unsigned int j = 0; j < meanTargets_.size(); ++j) {
      const double *sum = set.mean.row(j);
      double *out = end.values.data() + (classRows_ + j) * stride;
      for (unsigned int i = from; i <= to; ++i) out[i] = set.den[i] != 0.0 ? sum[i] / set.den[i] : NA_REAL;
    }
    for (unsigned int i = from; i <= to; ++i) end.den[i] = set.den[i];
  }

  // measure fills classes + 1 values per class target and then one value per mean target. They are
  // copied into error row end.row, with target and class indices 1-based.
  void score(char mode, const BlockEnd &end, double **response) const override {
    std::vector<double> out(measureCount());
    measure(mode, end.values.data(), end.den.size(), end.den.data(), response, out.data());
    size_t k = 0;
    for (unsigned int j = 0; j < classTargets_.size(); ++j)
      for (unsigned int c = 0; c <= classTargets_[j].classes; ++c) BV_RF_perfCLSptr[end.row][j + 1][c + 1] = out[k++];
    for (unsigned int j = 0; j < meanTargets_.size(); ++j) BV_RF_perfRGRptr[end.row][j + 1] = out[k++];
  }

  // Writes the same rows as snapshot for one terminal: each class count over membrSize, then the
  // terminal's mean of each mean target.
  void terminalValues(const Terminal *term, double *out) const override {
    for (const ClassTarget &t : classTargets_) {
      const unsigned int *count = term->multiClassProb[t.factor];
      const double size = term->membrSize;
      for (unsigned int c = 1; c <= t.classes; ++c) out[t.firstRow + c - 1] = count[c] / size;
    }
    for (unsigned int j = 0; j < meanTargets_.size(); ++j)
      out[classRows_ + j] = term->meanResponse[meanTargets_[j].nonFactor];
  }

  unsigned int measureCount() const override {
    // One more value per class target than it has classes, plus one per mean target. Targets of 3
    // and 2 classes and one mean target give 5 + 2 + 1 = 8.
    return classRows_ + static_cast<unsigned int>(classTargets_.size() + meanTargets_.size());
  }

  void measure(char mode, const double *values, size_t stride, const double *den, double **response,
               double *out) const override {
    // prob is 1-based with slot 0 null, so prob[c] is the row of class c. The slots are set to
    // NA_REAL first, so any the callee does not write stay missing.
    const unsigned int n = ensembleCaseCount(mode);
    std::vector<const double *> prob;
    size_t k = 0;
    for (const ClassTarget &t : classTargets_) {
      prob.assign(t.classes + 1, nullptr);
      for (unsigned int c = 1; c <= t.classes; ++c) prob[c] = values + (t.firstRow + c - 1) * stride;
      for (unsigned int c = 0; c <= t.classes; ++c) out[k + c] = NA_REAL;
      // out + k - 1 lets the callee's 1-based indexing land on out[k] and the following slots.
      getClassificationPerformance(n, t.factor, t.classes, response[t.column], prob.data(), den, out + k - 1);
      k += t.classes + 1;
    }
    for (unsigned int j = 0; j < meanTargets_.size(); ++j)
      out[k++] = getMeanSquareError(n, response[meanTargets_[j].column], values + (classRows_ + j) * stride, den);
  }

  LeafRecord leafRecord() const override { return LeafRecord::Response; }

  EstimateRows estimateRows() const override {
    EstimateRows rows;
    rows.classTargets = static_cast<unsigned int>(classTargets_.size());
    // Each class target takes one row beyond its classes.
    for (const ClassTarget &t : classTargets_) rows.classRows += 1 + t.classes;
    rows.meanRows = static_cast<unsigned int>(meanTargets_.size());
    return rows;
  }

  unsigned int caseTermCount() const override {
    return static_cast<unsigned int>(classTargets_.size() + meanTargets_.size());
  }

  // The observed value is read from the target's own response column.
  void caseTerms(const Terminal *term, double *const *observed, unsigned int i, double *out) const override {
    // A class target scores 1 when the terminal's maxClass equals the observed value and 0
    // otherwise. A mean target scores the squared difference from the terminal mean. A missing
    // observation gives NA_REAL.
    size_t k = 0;
    for (const ClassTarget &t : classTargets_) {
      const double y = observed[t.column][i];
      out[k++] = ISNAN(y) ? NA_REAL : term->maxClass[t.factor] == y ? 1.0 : 0.0;
    }
    for (const MeanTarget &t : meanTargets_) {
      const double y = observed[t.column][i];
      const double d = term->meanResponse[t.nonFactor] - y;
      out[k++] = ISNAN(y) ? NA_REAL : d * d;
    }
  }

  // Saved terminal values and partial dependence read the estimates again.
  void releaseTree(char mode, unsigned int tree) const override {
    // Estimates are kept when growing with saved values, and in other modes when partial
    // dependence is asked for.
    if (mode == RF_GROW ? runRequest().valuesSave : runRequest().partial) return;
    Terminal **termList = BV_RF_tTermList[tree];
    if (termList == nullptr) return;
    for (unsigned int leaf = 1; leaf <= BV_RF_tLeafCount[tree]; ++leaf)
      if (termList[leaf] != nullptr) freeTerminalNodeNonSurvivalStructures(termList[leaf]);
  }

  void normalize(char mode, bool final) override {
    // As in addTree, the out-of-bag set is not normalised in prediction.
    if (mode != RF_PRED && oob_.kept) normalizeSet(oob_, final);
    if (full_.kept) normalizeSet(full_, final);
  }

 private:
  bool classes() const { return !classTargets_.empty(); }
  bool means() const { return !meanTargets_.empty(); }
  static bool oobKept(char mode) { return mode != RF_PRED && runEnsembleOob(); }

  void stackSet(char mode, EnsembleSet &set, bool oob) {
    const unsigned int g = n_;
    const int G = static_cast<int>(g);
    set.kept = true;
    // den has slot 0 unused; its data pointer is published at the end as the global denominator of
    // the set.
    set.den.assign(g + 1, 0.0);
    if (classes()) {
      const int Ft = static_cast<int>(classTargets_.size());
      double ****view = oob ? &BV_RF_oobEnsembleCLSptr : &BV_RF_fullEnsembleCLSptr;
      element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)classRows_ * g, 0.0,
              oob ? RF_oobEnsbCLS : RF_allEnsbCLS, view, 3, {Ft, 0, G});
      // element writes the new element's view into the global, which the set copies so that
      // normalize writes its averages there.
      set.clsOut = *view;
      set.cls.make(classRows_, g);
    }
    if (means()) {
      const int Rt = static_cast<int>(meanTargets_.size());
      double ***view = oob ? &BV_RF_oobEnsembleRGRptr : &BV_RF_fullEnsembleRGRptr;
      element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)Rt * g, 0.0, oob ? RF_oobEnsbRGR : RF_allEnsbRGR, view,
              2, {Rt, G});
      set.meanOut = *view;
      set.mean.make(Rt, g);
      if (quantiles_) {
        // The epsilon is checked before any summary is made; a value outside (0, 1/2) stops the
        // run.
        if (!(BV_RF_qEpsilon > 0.0 && BV_RF_qEpsilon < 0.5))
          fatalParameter("Epsilon-approximate quantile threshold must be in the range (0, 1/2):  %10.4f \n",
                         BV_RF_qEpsilon);
        const int Q = static_cast<int>(BV_RF_quantileSize);
        double ****qview = oob ? &BV_RF_oobEnsembleQNTptr : &BV_RF_fullEnsembleQNTptr;
        element(mode, NATIVE_TYPE_NUMERIC, (unsigned long long)Rt * Q * g, 0.0, oob ? RF_oobEnsbQNT : RF_allEnsbQNT,
                qview, 3, {Rt, Q, G});
        set.quantileOut = *qview;
        // Every target and case slot gets its own summary with the run's epsilon.
        set.quantiles.assign(static_cast<size_t>(Rt) * (g + 1), QuantileSummary(BV_RF_qEpsilon));
      }
    }
    (oob ? BV_RF_oobEnsembleDen : BV_RF_fullEnsembleDen) = set.den.data();
  }

  void addTerminal(unsigned int tree, EnsembleSet &set, const Terminal *term, unsigned int i) {
    // den counts the trees that reached case i. The sums below take one terminal value per tree,
    // so dividing by den gives the average.
    set.den[i] += 1.0;
    for (const ClassTarget &t : classTargets_) {
      const unsigned int *count = term->multiClassProb[t.factor];
      const double size = term->membrSize;
      for (unsigned int c = 1; c <= t.classes; ++c) set.cls.row(t.firstRow + c - 1)[i] += count[c] / size;
    }
    for (unsigned int j = 0; j < meanTargets_.size(); ++j)
      set.mean.row(j)[i] += term->meanResponse[meanTargets_[j].nonFactor];
    // Quantiles gather the raw responses of the terminal's members from this tree's response
    // columns; membrStream is read 1-based up to membrSize.
    if (quantiles_ && term->membrStream != nullptr) {
      double *const *response = BV_RF_response[tree];
      for (unsigned int j = 0; j < meanTargets_.size(); ++j) {
        const double *y = response[meanTargets_[j].column];
        QuantileSummary &stream = set.quantiles[j * (static_cast<size_t>(n_) + 1) + i];
        for (unsigned int m = 1; m <= term->membrSize; ++m) stream.insert(y[term->membrStream[m]]);
      }
    }
  }

  // The observed value is read from the target's own response column.
  void addCaseError(const Terminal *term, double *const *observed, unsigned int i) {
    // Counts the trees whose outcome pass reached case i.
    BV_RF_cseDENptr[i] += 1;
    // A case whose response is missing has no error of its own.
    for (unsigned int j = 0; j < classTargets_.size(); ++j) {
      const ClassTarget &t = classTargets_[j];
      const double y = observed[t.column][i];
      // Once a case's error is NA_REAL, later trees leave it missing: adding to NA gives NA again.
      if (ISNAN(y))
        BV_RF_cseNumCLSptr[j + 1][i] = NA_REAL;
      else if (term->maxClass[t.factor] == y)
        BV_RF_cseNumCLSptr[j + 1][i] += 1.0;
    }
    for (unsigned int j = 0; j < meanTargets_.size(); ++j) {
      const double y = observed[meanTargets_[j].column][i];
      const double d = term->meanResponse[meanTargets_[j].nonFactor] - y;
      // Squared errors add up per case; a missing observation sets the sum to NA_REAL.
      BV_RF_cseNumRGRptr[j + 1][i] = ISNAN(y) ? NA_REAL : BV_RF_cseNumRGRptr[j + 1][i] + d * d;
    }
  }

  // The outputs are written fresh from the sums on each call, so calling it again after more trees
  // gives the new averages. Quantiles are queried only when final is set. A case with den 0 gets
  // NA_REAL in every output.
  void normalizeSet(EnsembleSet &set, bool final) {
    for (unsigned int i = 1; i <= n_; ++i) {
      const double den = set.den[i];
      for (unsigned int j = 0; j < classTargets_.size(); ++j) {
        const ClassTarget &t = classTargets_[j];
        for (unsigned int c = 1; c <= t.classes; ++c)
          set.clsOut[j + 1][c][i] = den != 0.0 ? set.cls.row(t.firstRow + c - 1)[i] / den : NA_REAL;
      }
      for (unsigned int j = 0; j < meanTargets_.size(); ++j)
        set.meanOut[j + 1][i] = den != 0.0 ? set.mean.row(j)[i] / den : NA_REAL;
      if (final && quantiles_) {
        for (unsigned int j = 0; j < meanTargets_.size(); ++j) {
          QuantileSummary &stream = set.quantiles[j * (static_cast<size_t>(n_) + 1) + i];
          for (unsigned int q = 1; q <= BV_RF_quantileSize; ++q)
            set.quantileOut[j + 1][q][i] = den != 0.0 ? stream.query(BV_RF_quantile[q]) : NA_REAL;
        }
      }
    }
  }

  std::vector<ClassTarget> classTargets_;
  std::vector<MeanTarget> meanTargets_;
  // The total number of class-probability rows over all class targets.
  unsigned int classRows_ = 0;
  bool quantiles_ = false;
  // The case count of the run's ensembles, set by stackOutputs.
  unsigned int n_ = 0;
  EnsembleSet oob_, full_;
};

}  // namespace

// A ResponseFamily reads its targets from the run's data state when it is built, so that state
// must be set before this call.
std::unique_ptr<Family> makeResponseFamily() { return std::make_unique<ResponseFamily>(); }
