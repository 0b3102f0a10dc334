// The importance of a run: its columns, output elements, and the step from
// block errors to importance.
#include "engine/importance/importance_run.h"

#include <R_ext/Arith.h>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/driver_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/core/family.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

ImportanceRun *BV_RF_importance = nullptr;

namespace {
void *element(char mode, char type, unsigned long long length, double fill, int code) {
  return stackOutput(mode, type, length, fill, code, nullptr, 0, {});
}
}  // namespace

ImportanceRun::ImportanceRun(char mode)
    : mode_(mode),
      family_(runFamily()),
      n_(ensembleCaseCount(mode)),
      columns_(runRequest().vimpJoint ? 1 : BV_RF_intrPredictorSize),
      values_(family_.blockEndValues()),
      measures_(family_.measureCount()),
      terms_(0),
      block_(BV_RF_perfBlock),
      blocks_(BV_RF_perfBlockCount),
      predictorCount_(BV_RF_xSize),
      emptyNodesAllowed_(runRequest().emptyNodeOk),
      caseSpecific_(false) {
  checkPerturbationRequest();
  const EstimateRows rows = family_.estimateRows();
  mortality_ = rows.causes > 0;
  if (!mortality_) {
    classTargets_ = rows.classTargets;
    regrTargets_ = rows.meanRows;
    classMeasures_ = rows.classRows;
    regrMeasures_ = regrTargets_;
    caseSpecific_ = runRequest().caseImportance;
    // Only non-mortality families can be case-specific, so terms_ stays 0 for mortality.
    if (caseSpecific_) terms_ = family_.caseTermCount();
  }
  // Cases are 1-based, so every per-case array has n_ + 1 slots.
  const size_t stride = static_cast<size_t>(n_) + 1;
  blockDen_.assign(stride, 0.0);
  blockSum_.assign(values_ * stride, 0.0);
  columnDen_.assign(columns_ * stride, 0.0);
  columnSum_.assign(static_cast<size_t>(columns_) * values_ * stride, 0.0);
  // The errors start as NA, so blocks that are never scored are skipped in finalize.
  blockError_.assign(static_cast<size_t>(blocks_) * measures_, NA_REAL);
  columnError_.assign(static_cast<size_t>(blocks_) * columns_ * measures_, NA_REAL);
  perturbed_.resize(BV_RF_ntree + 1);
}

std::vector<unsigned int> ImportanceRun::columnPredictors(unsigned int c) const {
  std::vector<unsigned int> vars;
  if (runRequest().vimpJoint) {
    for (unsigned int k = 1; k <= BV_RF_intrPredictorSize; ++k)
      vars.push_back(static_cast<unsigned int>(BV_RF_intrPredictor[k]));
  } else {
    // Column c is the (c+1)-th interaction predictor.
    vars.push_back(static_cast<unsigned int>(BV_RF_intrPredictor[c + 1]));
  }
  return vars;
}

void ImportanceRun::storeTree(unsigned int tree, std::unique_ptr<PerturbedTree> t) { perturbed_[tree] = std::move(t); }

// This must agree with stackOutputs: for each target kind, an importance element and a block
// element, plus its case-specific element, and one shared csvDen. For example, class and
// regression targets with case importance give 3 + 3 + 1 = 7.
unsigned int ImportanceRun::plannedElements() const {
  if (mortality_) return 2;
  unsigned int count = 0;
  if (classTargets_ > 0) count += 2 + (caseSpecific_ ? 1 : 0);
  if (regrTargets_ > 0) count += 2 + (caseSpecific_ ? 1 : 0);
  if (caseSpecific_) count += 1;
  return count;
}

unsigned long long ImportanceRun::plannedBytes() const {
  const unsigned long long V = columns_, B = blocks_, g = n_;
  // The importance and block rows both take measures_ doubles; for example, V 2, B 5 and measures
  // 3 give 21 doubles.
  unsigned long long doubles = (V + B) * measures_, ints = 0;
  if (caseSpecific_) {
    doubles += V * (classTargets_ + regrTargets_) * g;
    ints += V * g;
  }
  return doubles * sizeof(double) + ints * sizeof(int);
}

void ImportanceRun::stackOutputs() {
  const unsigned long long V = columns_, B = blocks_, g = n_;
  if (mortality_) {
    const unsigned long long E = BV_RF_eventTypeSize;
    vimpSurv_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, V * E, NA_REAL, RF_vimpSurv));
    blockSurv_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, B * E, NA_REAL, RF_blockSurv));
    return;
  }
  if (classTargets_ > 0) {
    vimpClas_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, V * classMeasures_, NA_REAL, RF_vimpClas));
    blockClas_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, B * classMeasures_, NA_REAL, RF_blockClas));
    if (caseSpecific_)
      csvClas_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, V * classTargets_ * g, 0.0, RF_csvClas));
  }
  if (regrTargets_ > 0) {
    vimpRegr_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, V * regrMeasures_, NA_REAL, RF_vimpRegr));
    blockRegr_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, B * regrMeasures_, NA_REAL, RF_blockRegr));
    if (caseSpecific_)
      csvRegr_ = static_cast<double *>(element(mode_, NATIVE_TYPE_NUMERIC, V * regrTargets_ * g, 0.0, RF_csvRegr));
  }
  if (caseSpecific_) csvDen_ = static_cast<int *>(element(mode_, NATIVE_TYPE_INTEGER, V * g, 0.0, RF_csvDen));
}

double ImportanceRun::endBytes() const {
  // Each of the 1 + columns sets holds values plus den, per case slot; for example, columns 2,
  // values 3 and n 99 give 8*3*4*100 = 9600.
  return 8.0 * (1.0 + columns_) * (values_ + 1.0) * (n_ + 1.0);
}

// A row of measures into the output rows of its family's elements.
void ImportanceRun::writeMeasures(double *surv, double *cls, double *rgr, size_t row, const double *m) const {
  if (mortality_) {
    for (unsigned int k = 0; k < measures_; ++k) surv[row * measures_ + k] = m[k];
    return;
  }
  // A row of measures holds the class measures first, then the regression measures.
  for (unsigned int k = 0; k < classMeasures_; ++k) cls[row * classMeasures_ + k] = m[k];
  for (unsigned int k = 0; k < regrMeasures_; ++k) rgr[row * regrMeasures_ + k] = m[classMeasures_ + k];
}

void ImportanceRun::finalize() {
  std::vector<double> importance(measures_);
  for (unsigned int c = 0; c < columns_; ++c) {
    for (unsigned int k = 0; k < measures_; ++k) {
      double sum = 0;
      unsigned int count = 0;
      for (unsigned int b = 0; b < blocks_; ++b) {
        const double plain = blockError_[static_cast<size_t>(b) * measures_ + k];
        const double perturbed = columnError_[(static_cast<size_t>(b) * columns_ + c) * measures_ + k];
        // A block counts only if both its errors exist; for example, plain 0.20 and 0.30 with
        // perturbed 0.25 and 0.40 give (0.05 + 0.10) / 2 = 0.075.
        if (ISNAN(plain) || ISNAN(perturbed)) continue;
        sum += perturbed - plain;
        ++count;
      }
      // Without any usable block, the importance is NA.
      importance[k] = count > 0 ? sum / count : NA_REAL;
    }
    writeMeasures(vimpSurv_, vimpClas_, vimpRegr_, c, importance.data());
  }
  // The unperturbed block errors are written out as well.
  for (unsigned int b = 0; b < blocks_; ++b)
    writeMeasures(blockSurv_, blockClas_, blockRegr_, b, blockError_.data() + static_cast<size_t>(b) * measures_);
}
