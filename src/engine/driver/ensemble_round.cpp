// Adding rounds of grown trees into the ensembles of the run's family, and
// the error of the scored ensemble at the end of every block of trees (see
// ensemble_round.h for the order of the work).
#include "engine/ensemble/ensemble.h"
#include "engine/core/request.h"
#include "engine/driver/ensemble_round.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/data/data_state.h"
#include "engine/ensemble/partial_dependence.h"
#include "engine/core/family.h"
#include "engine/estimate/estimate_state.h"
#include "engine/core/console.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

namespace {

// Runs body(r) for r = 0 .. count - 1, on several threads when there are
// several and more than one item.  The first exception a worker raises
// stops the remaining items and is thrown again here, on the calling
// thread.
template <class Body>
void forEachItem(unsigned int count, Body body) {
  const unsigned int threads = BV_RF_numThreads > 1 ? static_cast<unsigned int>(BV_RF_numThreads) : 1;
  if (threads == 1 || count <= 1) {
    for (unsigned int r = 0; r < count; ++r) body(r);
    return;
  }
  std::exception_ptr failure = nullptr;
  std::mutex failureMutex;
  std::atomic<bool> stop(false);
  const long items = static_cast<long>(count);
#pragma omp parallel for num_threads(threads < count ? threads : count) schedule(dynamic, 1)
  for (long r = 0; r < items; ++r) {
    if (stop.load(std::memory_order_relaxed)) continue;
    try {
      body(static_cast<unsigned int>(r));
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Case blocks of at least 64 cases, with starts rounded to multiples of 8
// so that neighbouring blocks share few cache lines; several blocks per
// thread, so that a thread that finishes early takes another.
unsigned int caseBlockCount(unsigned int n, unsigned int trees) {
  const unsigned int threads = BV_RF_numThreads > 1 ? static_cast<unsigned int>(BV_RF_numThreads) : 1;
  if (threads == 1 || static_cast<unsigned long long>(n) * trees < 2048) return 1;
  const unsigned int most = (n + 63) / 64;
  return std::max(1u, std::min(8 * threads, most));
}

unsigned int caseBlockStart(unsigned int n, unsigned int blocks, unsigned int b) {
  if (b >= blocks) return n + 1;
  return 1 + static_cast<unsigned int>(static_cast<unsigned long long>(n) * b / blocks / 8 * 8);
}

}  // namespace

char getPerfFlag(char mode, unsigned int serialTreeID) {
  (void)mode;
  if (!runPerf()) return 0;
  // The last tree processed ends the last block; with a subset of a stored
  // forest that is not tree ntree.
  return (serialTreeID % BV_RF_perfBlock == 0 || serialTreeID == BV_RF_getTreeCount) ? 1 : 0;
}

EnsembleRound::EnsembleRound(char mode, unsigned int first, unsigned int capacity, const unsigned int *treeIndex)
    : mode_(mode),
      first_(first),
      last_(first - 1),
      treeIndex_(treeIndex),
      n_(ensembleCaseCount(mode)),
      family_(runFamily()),
      prepared_(capacity),
      importance_(BV_RF_importance) {}

void EnsembleRound::prepareTree(unsigned int r) {
  const unsigned int tree = treeIndex_[first_ + r];
  // A tree that could not be grown has no terminals and adds nothing,
  // though it still counts towards the performance blocks.
  if (BV_RF_tLeafCount[tree] == 0) return;
  prepared_[r] = family_.prepareTree(tree);
}

void EnsembleRound::close(unsigned int last) {
  last_ = last;
  prepared_.resize(last >= first_ ? last - first_ + 1 : 0);
  for (unsigned int s = first_; s <= last_; ++s) BV_RF_serialTreeIndex[s] = treeIndex_[s];
  if (last_ >= first_) BV_RF_serialTreeID = last_;
  blocks_ = last_ >= first_ ? caseBlockCount(n_, last_ - first_ + 1) : 0;

  const bool scoring = family_.scoresPerformance(mode_) && n_ > 0;
  const size_t values = family_.blockEndValues();
  for (unsigned int s = first_; s <= last_ && scoring; ++s) {
    if (!getPerfFlag(mode_, s)) continue;
    BlockEnd end;
    end.row = s;
    end.tree = treeIndex_[s];
    end.den.assign(n_ + 1, 0.0);
    end.values.assign(values * (n_ + 1), NA_REAL);
    ends_.push_back(std::move(end));
  }
  for (unsigned int s = first_; s <= last_ && importance_ != nullptr && n_ > 0; ++s)
    if (importance_->endsBlock(s)) importanceEnds_.push_back(importance_->makeEnd(s, treeIndex_[s]));
}

void EnsembleRound::addBlock(unsigned int b) {
  const unsigned int from = caseBlockStart(n_, blocks_, b), to = caseBlockStart(n_, blocks_, b + 1) - 1;
  size_t nextEnd = 0, nextImportanceEnd = 0;
  for (unsigned int s = first_; s <= last_; ++s) {
    const unsigned int tree = treeIndex_[s];
    if (BV_RF_tLeafCount[tree] > 0) family_.addTree(mode_, prepared_[s - first_].get(), tree, from, to);
    if (BV_RF_partial != nullptr && BV_RF_tLeafCount[tree] > 0) BV_RF_partial->addTree(tree, from, to);
    if (nextEnd < ends_.size() && ends_[nextEnd].row == s) family_.snapshot(mode_, ends_[nextEnd++], from, to);
    if (importance_ == nullptr) continue;
    if (BV_RF_tLeafCount[tree] > 0) importance_->addTree(tree, from, to);
    if (nextImportanceEnd < importanceEnds_.size() && importanceEnds_[nextImportanceEnd].row == s)
      importance_->snapshot(importanceEnds_[nextImportanceEnd++], from, to);
  }
}

void EnsembleRound::scoreEnd(unsigned int j) {
  if (j >= ends_.size()) {
    importance_->score(importanceEnds_[j - ends_.size()]);
    return;
  }
  BlockEnd &end = ends_[j];
  family_.score(mode_, end, perfResponse(mode_, end.tree));
}

void EnsembleRound::finish() {
  for (unsigned int s = first_; s <= last_ && BV_RF_partial != nullptr; ++s) BV_RF_partial->releaseTree(treeIndex_[s]);
  for (unsigned int s = first_; s <= last_; ++s) {
    if (BV_RF_tLeafCount[treeIndex_[s]] > 0) family_.releaseTree(mode_, treeIndex_[s]);
    if (importance_ != nullptr) importance_->releaseTree(treeIndex_[s]);
  }
  prepared_.clear();
}

void updateEnsembleRound(char mode, unsigned int first, unsigned int last, const unsigned int *treeIndex) {
  if (!(runEnsembleAll() || runEnsembleOob() || runPerf()) || last < first) return;
  EnsembleRound round(mode, first, last - first + 1, treeIndex);
  forEachItem(last - first + 1, [&](unsigned int r) { round.prepareTree(r); });
  round.close(last);
  forEachItem(round.blockCount(), [&](unsigned int b) { round.addBlock(b); });
  forEachItem(round.endCount(), [&](unsigned int j) { round.scoreEnd(j); });
  round.finish();
}
