// The blocked and perturbed ensembles of importance, added tree by tree
// for one block of cases at a time, and the errors of each complete block
// of trees.
#include "engine/importance/importance_run.h"

#include <R_ext/Arith.h>

#include <algorithm>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/estimate/terminal.h"
#include "engine/core/family.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

void ImportanceRun::addTree(unsigned int tree, unsigned int from, unsigned int to) {
  const bool predict = mode_ == RF_PRED;
  const size_t stride = static_cast<size_t>(n_) + 1;
  // The first values_ entries take terminalValues; the terms_ entries after them take caseTerms.
  std::vector<double> value(values_ + terms_);
  double *v = value.data();

  // The blocked ensemble follows the tree's outcome pass: its out-of-bag
  // cases, or all its cases when it has none (every case when predicting).
  Terminal **own = predict ? BV_RF_ftTermMembership[tree] : BV_RF_tTermMembership[tree];
  const char *outOfBag = predict ? nullptr : BV_RF_oobMembershipFlag[tree];
  const bool outcomeOob = !predict && BV_RF_oobSize != nullptr && BV_RF_oobSize[tree] > 0;
  // Case i enters the blocked ensemble if every case counts (predicting, or a tree with no
  // out-of-bag cases under runEnsembleAll), or if it is out-of-bag in a tree that has such cases.
  const bool outcomeAll = predict || (!outcomeOob && runEnsembleAll());
  for (unsigned int i = from; i <= to && own != nullptr; ++i) {
    const Terminal *term = own[i];
    // An empty terminal is skipped only when empty nodes are allowed.
    if (term == nullptr || (emptyNodesAllowed_ && term->membrSize == 0)) continue;
    if (!outcomeAll && !(outcomeOob && outOfBag != nullptr && outOfBag[i])) continue;
    blockDen_[i] += 1.0;
    family_.terminalValues(term, v);
    for (unsigned int r = 0; r < values_; ++r) blockSum_[r * stride + i] += v[r];
  }

  const PerturbedTree *t = perturbed_[tree].get();
  if (t == nullptr || t->cases.empty()) return;
  const size_t m = t->cases.size();
  double *const *observed = predict ? BV_RF_fresponseIn : BV_RF_responseIn;
  // The cases are ascending, so lower_bound finds the first case at or after from; for example,
  // cases {2,5,9} with from 4 and to 8 score only case 5.
  for (size_t k = std::lower_bound(t->cases.begin(), t->cases.end(), from) - t->cases.begin();
       k < m && t->cases[k] <= to; ++k) {
    const unsigned int i = t->cases[k];
    for (unsigned int c = 0; c < columns_; ++c) {
      const Terminal *term = t->terminals[c * m + k];
      if (term == nullptr) continue;
      // Unlike the blocked ensemble, an empty perturbed terminal is fatal unless empty nodes are
      // allowed.
      if (term->membrSize == 0) {
        if (emptyNodesAllowed_) continue;
        fatalInternal("NA encountered for VIMP outcome in terminal node:  %10d", term->nodeID);
      }
      columnDen_[c * stride + i] += 1.0;
      family_.terminalValues(term, v);
      double *sum = columnSum_.data() + static_cast<size_t>(c) * values_ * stride;
      for (unsigned int r = 0; r < values_; ++r) sum[r * stride + i] += v[r];
      if (!caseSpecific_) continue;
      // The case-specific outputs are 0-based in the case with stride n_, and caseTerms writes
      // class targets before regression targets.
      csvDen_[static_cast<size_t>(c) * n_ + i - 1] += 1;
      family_.caseTerms(term, observed, i, v + values_);
      for (unsigned int j = 0; j < classTargets_; ++j)
        csvClas_[(static_cast<size_t>(c) * classTargets_ + j) * n_ + i - 1] += v[values_ + j];
      for (unsigned int j = 0; j < regrTargets_; ++j)
        csvRegr_[(static_cast<size_t>(c) * regrTargets_ + j) * n_ + i - 1] += v[values_ + classTargets_ + j];
    }
  }
}

ImportanceEnd ImportanceRun::makeEnd(unsigned int row, unsigned int tree) const {
  ImportanceEnd end;
  end.row = row;
  end.tree = tree;
  const size_t stride = static_cast<size_t>(n_) + 1, sets = columns_ + 1;
  end.den.assign(sets * stride, 0.0);
  // Entries start as NA, so cases outside any snapshot range stay NA, with den 0.
  end.values.assign(sets * values_ * stride, NA_REAL);
  return end;
}

void ImportanceRun::snapshot(ImportanceEnd &end, unsigned int from, unsigned int to) {
  const size_t stride = static_cast<size_t>(n_) + 1;
  // Copies the averages of cases from..to and zeroes their sums, so the next block of trees starts
  // from nothing. A den of 0 gives NA.
  auto copy = [&](size_t set, double *den, double *sum) {
    for (unsigned int i = from; i <= to; ++i) {
      end.den[set * stride + i] = den[i];
      for (unsigned int r = 0; r < values_; ++r) {
        double &s = sum[r * stride + i];
        end.values[(set * values_ + r) * stride + i] = den[i] != 0.0 ? s / den[i] : NA_REAL;
        s = 0.0;
      }
      den[i] = 0.0;
    }
  };
  copy(0, blockDen_.data(), blockSum_.data());
  for (unsigned int c = 0; c < columns_; ++c)
    copy(c + 1, columnDen_.data() + c * stride, columnSum_.data() + static_cast<size_t>(c) * values_ * stride);
}

void ImportanceRun::score(const ImportanceEnd &end) {
  // The block number comes from integer division; for example, block_ 10 and row 30 give block 3.
  // Rows outside 1..blocks_ score nothing, and those errors stay NA.
  const unsigned int b = end.row / block_;
  if (b < 1 || b > blocks_) return;
  double **const response = perfResponse(mode_, end.tree);
  const size_t stride = static_cast<size_t>(n_) + 1;
  for (unsigned int set = 0; set <= columns_; ++set) {
    double *out = set == 0 ? blockError_.data() + static_cast<size_t>(b - 1) * measures_
                           : columnError_.data() + (static_cast<size_t>(b - 1) * columns_ + set - 1) * measures_;
    family_.measure(mode_, end.values.data() + set * values_ * stride, stride, end.den.data() + set * stride,
                    response, out);
  }
}
