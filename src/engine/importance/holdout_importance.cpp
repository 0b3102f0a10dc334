// Holdout importance: blocks of the trees grown without each variable,
// their out-of-bag ensembles and errors.
#include "engine/importance/holdout_importance.h"

#include <R_ext/Arith.h>
#include <omp.h>

#include <exception>
#include <mutex>

#include "engine/data/data_state.h"
#include "engine/ensemble/ensemble.h"
#include "engine/ensemble/performance.h"
#include "engine/estimate/terminal.h"
#include "engine/core/family.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/output_sink.h"
#include "engine/core/output_names.h"
#include "engine/core/run_state.h"

HoldoutRun *BV_RF_holdout = nullptr;

namespace {
// Every holdout output element is made through this one call shape: a type, a length, the fill
// value every entry starts with, and the element's output code.
void *element(char mode, char type, unsigned long long length, double fill, int code) {
  return stackOutput(mode, type, length, fill, code, nullptr, 0, {});
}

// The class count of the j-th class target (1-based), reached through its response column and that
// column's factor index.
unsigned int classCount(unsigned int j) { return BV_RF_rFactorSize[BV_RF_rFactorMap[BV_RF_rTargetFactor[j]]]; }
}  // namespace

// Only a grow run with both a non-zero vtry and a non-zero vtryMode uses holdout importance.
bool HoldoutRun::requested(char mode) { return mode == RF_GROW && BV_RF_vtry != 0 && BV_RF_vtryMode != 0; }

HoldoutRun::HoldoutRun(char /*mode*/) : n_(BV_RF_observationSize), p_(BV_RF_xSize) {
  const unsigned int size = BV_RF_vtryBlockSize;
  // The block size must lie in 1..ntree; for example, 200 with 100 trees is refused here, before
  // any output is planned.
  if (size < 1 || size > BV_RF_ntree)
    fatalParameter("Holdout block size must be between 1 and the number of trees (%u):  %u \n", BV_RF_ntree, size);
  const Family &family = runFamily();
  const EstimateRows rows = family.estimateRows();
  // A family with causes takes the survival branch throughout; classRows_ and meanRows_ then stay
  // 0, and elementCount, bytes and stackOutputs all test survival_ first.
  survival_ = rows.causes > 0;
  competing_ = family.competingRisks();
  if (survival_) {
    causes_ = rows.causes;
  } else {
    classRows_ = rows.classRows;
    meanRows_ = rows.meanRows;
  }
  blocks_.resize(p_ + 1);
  firstRow_.assign(p_ + 2, 0);
  for (unsigned int v = 1; v <= p_; v++) {
    std::vector<unsigned int> &trees = blocks_[v];
    for (unsigned int t = 1; t <= BV_RF_ntree; t++)
      if (BV_RF_vtryArray[t][v] != 0) trees.push_back(t);
    // Trees are taken in ascending tree order and cut to a whole number of blocks; for example, 7
    // trees with block size 3 keep 6 trees (2 blocks), and the seventh enters nothing.
    trees.resize(trees.size() / size * size);
    // firstRow_[v] counts the blocks of all earlier variables; for example, with blocks 2, 0, 1 it
    // reads 0, 2, 2 and then 3 at p_ + 1, so each difference is a variable's block count.
    firstRow_[v] = totalBlocks_;
    totalBlocks_ += (unsigned int)(trees.size() / size);
  }
  firstRow_[p_ + 1] = totalBlocks_;
  if (totalBlocks_ == 0)
    fatalParameter("No variable is held out of a complete block of %u trees: there is no holdout error to measure. \n",
                   size);
}

HoldoutRun::~HoldoutRun() { releaseOutOfBag(); }

// Each pointer is set to null after freeing, so the call in finalize and the one in the destructor
// never free the same flags twice.
void HoldoutRun::releaseOutOfBag() {
  if (BV_RF_oobMembershipFlag == nullptr) return;
  for (unsigned int t = 1; t <= BV_RF_ntree; t++) {
    if (BV_RF_oobMembershipFlag[t] == nullptr) continue;
    free_cvector(BV_RF_oobMembershipFlag[t], 1, n_);
    BV_RF_oobMembershipFlag[t] = nullptr;
  }
}

unsigned int HoldoutRun::elementCount() const {
  if (survival_) return 2;
  // The block counts, plus one element for each non-empty class or mean section; this matches what
  // stackOutputs makes.
  return 1 + (classRows_ > 0 ? 1 : 0) + (meanRows_ > 0 ? 1 : 0);
}

unsigned long long HoldoutRun::bytes() const {
  const unsigned long long rows = survival_ ? causes_ : classRows_ + meanRows_;
  // 4 bytes per variable for the block counts, plus 8 per row per block; for example, p 10, rows 5
  // and 6 blocks give 40 + 240 = 280.
  return 4ull * p_ + 8ull * rows * totalBlocks_;
}

void HoldoutRun::stackOutputs(char mode) {
  blockCount_ = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, p_, 0.0, RF_holdoutBlk));
  for (unsigned int v = 1; v <= p_; v++) blockCount_[v - 1] = (int)(firstRow_[v + 1] - firstRow_[v]);
  const unsigned long long blocks = totalBlocks_;
  if (survival_) {
    survivalOut_ = static_cast<double *>(element(mode, NATIVE_TYPE_NUMERIC, blocks * causes_, NA_REAL, RF_holdoutSurv));
    return;
  }
  if (classRows_ > 0)
    classOut_ = static_cast<double *>(element(mode, NATIVE_TYPE_NUMERIC, blocks * classRows_, NA_REAL, RF_holdoutClas));
  if (meanRows_ > 0)
    meanOut_ = static_cast<double *>(element(mode, NATIVE_TYPE_NUMERIC, blocks * meanRows_, NA_REAL, RF_holdoutRegr));
}

void HoldoutRun::scoreBlock(char mode, unsigned int v, unsigned int b, double **response) const {
  const unsigned int n = n_, size = BV_RF_vtryBlockSize;
  const size_t stride = (size_t)n + 1;
  const unsigned int rows = survival_ ? causes_ : classRows_ + meanRows_;
  // Rows of sums by case: mortality by cause, or for each class target its
  // overall slot (unused) and classes, then the means.
  std::vector<double> den(stride, 0.0), sums(rows * stride, 0.0);
  auto sum = [&](unsigned int r) { return sums.data() + r * stride; };
  // Block b covers positions (b-1)*size to b*size-1 of the variable's tree list; for example, size
  // 3 and b 2 give positions 3, 4 and 5.
  for (unsigned int s = (b - 1) * size; s < b * size; s++) {
    const unsigned int tree = blocks_[v][s];
    const char *outOfBag = BV_RF_oobMembershipFlag[tree];
    Terminal **membership = BV_RF_tTermMembership[tree];
    if (BV_RF_tLeafCount[tree] == 0 || outOfBag == nullptr || membership == nullptr) continue;
    for (unsigned int i = 1; i <= n; i++) {
      const Terminal *term = membership[i];
      // den[i] counts the trees of the block for which case i is out-of-bag and reaches a
      // non-empty terminal.
      if (!outOfBag[i] || term == nullptr || term->membrSize == 0) continue;
      den[i] += 1.0;
      if (survival_) {
        for (unsigned int e = 1; e <= causes_; e++) sum(e - 1)[i] += term->mortality[e];
        continue;
      }
      // r is the current target's overall slot; its classes fill r+1 to r+classes, and the next
      // target starts after them.
      unsigned int r = 0;
      for (unsigned int j = 1; j <= BV_RF_rTargetFactorCount; j++) {
        const unsigned int f = BV_RF_rFactorMap[BV_RF_rTargetFactor[j]];
        for (unsigned int c = 1; c <= classCount(j); c++)
          sum(r + c)[i] += (double)term->multiClassProb[f][c] / term->membrSize;
        r += 1 + classCount(j);
      }
      for (unsigned int j = 1; j <= meanRows_; j++)
        sum(classRows_ + j - 1)[i] += term->meanResponse[BV_RF_rNonFactorMap[BV_RF_rTargetNonFactor[j]]];
    }
  }
  // The sums become averages over the case's out-of-bag trees; a case that is never out-of-bag
  // keeps 0 with den 0.
  for (unsigned int r = 0; r < rows; r++)
    for (unsigned int i = 1; i <= n; i++)
      if (den[i] > 0) sum(r)[i] /= den[i];

  // The block's 0-based row among all blocks of all variables.
  const size_t row = firstRow_[v] + b - 1;
  if (survival_) {
    std::vector<double *> mortality(causes_ + 1, nullptr);
    for (unsigned int e = 1; e <= causes_; e++) mortality[e] = sum(e - 1);
    // The output is passed one below its row start, as a 1-based view like the mortality array.
    getPerformance(0, mode, n, response, den.data(), mortality.data(), nullptr, nullptr,
                   survivalOut_ + row * causes_ - 1, nullptr, nullptr, competing_);
    return;
  }
  unsigned int r = 0;
  std::vector<const double *> prob;
  for (unsigned int j = 1; j <= BV_RF_rTargetFactorCount; j++) {
    const unsigned int column = BV_RF_rTargetFactor[j];
    const unsigned int classes = classCount(j);
    prob.assign(classes + 1, nullptr);
    for (unsigned int c = 1; c <= classes; c++) prob[c] = sum(r + c);
    // Each target's part of the row starts at its overall slot r.
    getClassificationPerformance(n, BV_RF_rFactorMap[column], classes, response[column], prob.data(), den.data(),
                                 classOut_ + row * classRows_ + r - 1);
    r += 1 + classes;
  }
  for (unsigned int j = 1; j <= meanRows_; j++)
    meanOut_[row * meanRows_ + j - 1] =
        getMeanSquareError(n, response[BV_RF_rTargetNonFactor[j]], sum(classRows_ + j - 1), den.data());
}

void HoldoutRun::finalize(char mode) {
  double **const response = perfResponse(mode, 0);
  std::exception_ptr failure = nullptr;
  std::mutex failureMutex;
  const long variables = p_;
#pragma omp parallel for num_threads(BV_RF_numThreads) schedule(dynamic, 1)
  for (long v = 1; v <= variables; v++) {
    try {
      const unsigned int blocks = firstRow_[v + 1] - firstRow_[v];
      for (unsigned int b = 1; b <= blocks; b++) scoreBlock(mode, (unsigned int)v, b, response);
    } catch (...) {
      // An exception cannot leave the parallel region, so the first one is kept under the lock and
      // thrown again after the loop.
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  }
  // The flags are released before any rethrow, so both paths free them.
  releaseOutOfBag();
  if (failure) std::rethrow_exception(failure);
}
