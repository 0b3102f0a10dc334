// Terminal records of regression and classification forests: the stored
// means and class counts read back into a terminal, and the member lists
// their estimates are made from.
#include "engine/forest/forest_record.h"

#include <R_ext/Arith.h>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/forest_state.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

// Row table over the restored terminal means, indexed [tree][leaf][response] from 1.
// checkResponseValues points it into the forest record's tnREGR entries, so it holds no copy and
// is valid only while that record is.
double ***BV_RF_TN_REGR_ptr = nullptr;
// Class counts indexed [tree][leaf][factor][class] from 1, set up in the same way over the
// record's tnCLAS entries.
int ****BV_RF_TN_CLAS_ptr = nullptr;
int **BV_RF_PRUN_ID_ptr = nullptr;

bool useResponseRecords(unsigned int tree, Terminal *term, unsigned int **bagMembrIndex, unsigned int *bagMembrSize,
                        unsigned int **nodeMembrIndex, unsigned int *nodeMembrSize, unsigned int *rmbrIterator,
                        std::vector<unsigned int> &recorded) {
  // Without a bootstrap a terminal's members are all of its node's members; otherwise they are
  // only its in-bag members.
  const bool allMembers = runRequest().bootMode == BOOT_MODE_NONE;
  const unsigned int l = term->nodeID;
  // On a values restore the means and counts are read from the record and true is returned at
  // once, so member lists are neither read nor written on that path.
  if (runValuesRestore()) {
    term->membrSize = allMembers ? *nodeMembrSize : *bagMembrSize;
    if (term->membrSize == 0 && !runRequest().emptyNodeOk)
      fatalInternal("Zero node count encountered in (tree, leaf) = (%10d, %10d)  \n", tree, l);
    if (BV_RF_rNonFactorCount > 0) {
      stackMeanResponse(term, BV_RF_rNonFactorCount);
      for (unsigned int k = 1; k <= BV_RF_rNonFactorCount; ++k) term->meanResponse[k] = BV_RF_TN_REGR_ptr[tree][l][k];
    }
    if (BV_RF_rFactorCount > 0) {
      stackMultiClassProb(term, BV_RF_rFactorCount, BV_RF_rFactorSize);
      for (unsigned int j = 1; j <= BV_RF_rFactorCount; ++j) {
        // The lowest class among equal largest counts, as when estimated.
        unsigned int best = 0, bestCount = 0;
        for (unsigned int c = 1; c <= BV_RF_rFactorSize[j]; ++c) {
          const unsigned int count = static_cast<unsigned int>(BV_RF_TN_CLAS_ptr[tree][l][j][c]);
          term->multiClassProb[j][c] = count;
          if (count > bestCount) best = c, bestCount = count;
        }
        // With every count 0 no count beats bestCount, so maxClass is left at 0.
        term->maxClass[j] = best;
      }
    }
    return true;
  }
  if (runMembersRestore()) {
    // Without a bootstrap the replicated record holds every member once.
    const unsigned int size = static_cast<unsigned int>(BV_RF_TN_RCNT_ptr[tree][l]);
    // The list is 1-based with slot 0 unused. Both index pointers aim at its data, so it must
    // outlive their use and must not be reassigned while they are held.
    recorded.assign(size + 1, 0);
    for (unsigned int m = 1; m <= size; ++m)
      recorded[m] = static_cast<unsigned int>(BV_RF_RMBR_ID_ptr[tree][++(*rmbrIterator)]);
    *bagMembrIndex = *nodeMembrIndex = recorded.data();
    *bagMembrSize = *nodeMembrSize = size;
  } else if (runRequest().membersSave && BV_RF_RMBR_ID_ptr != nullptr) {
    // On saving, the row gets the same members that a restore reads back: node members without a
    // bootstrap, in-bag members otherwise.
    const unsigned int *members = allMembers ? *nodeMembrIndex : *bagMembrIndex;
    const unsigned int size = allMembers ? *nodeMembrSize : *bagMembrSize;
    for (unsigned int m = 1; m <= size; ++m) BV_RF_RMBR_ID_ptr[tree][++(*rmbrIterator)] = static_cast<int>(members[m]);
  }
  return false;
}

void ForestReader::checkResponseValues() {
  const ForestRecordIn &in = BV_RF_forestIn;
  // T is the number of leaves over all trees, and C is the class total over every factor response;
  // factors of 3 and 2 classes give C = 5.
  const unsigned long long T = totalLeaves_, R = BV_RF_rNonFactorCount;
  unsigned long long C = 0;
  for (unsigned int j = 1; j <= BV_RF_rFactorCount; ++j) C += BV_RF_rFactorSize[j];
  auto need = [&](const void *data, unsigned long long length, unsigned long long expected, const char *name,
                  const char *shape) {
    if (data == nullptr) fatalParameter("Forest record %s must be supplied to restore terminal values.", name);
    // An expected length of 0 also accepts a one-entry placeholder.
    if (length != expected && !(expected == 0 && length == 1))
      fatalParameter("Forest record %s holds %llu entries, %llu expected (%s).", name, length, expected, shape);
  };
  const unsigned int N = BV_RF_ntree;
  auto leaves = [&](unsigned int t) { return static_cast<unsigned int>(in.leafCount[t - 1]); };
  if (R > 0) {
    need(in.regr, in.regrLength, T * R, "tnREGR", "leaves x numeric responses");
    leafRows_[3].assign(T + 1, nullptr);
    treeRows_[3].assign(N + 1, nullptr);
    // leaf counts the leaves of earlier trees, so treeRows_[3][t][l] is leafRows_[3][leaf + l].
    // Each leaf row is shifted back one entry so that [1..R] read its R values. For trees of 2 and
    // 3 leaves with R = 2, leaf 1 of tree 2 is global leaf 2; its row starts at regr + 3, and [1]
    // reads regr[4].
    unsigned long long leaf = 0;
    for (unsigned int t = 1; t <= N; ++t) {
      treeRows_[3][t] = leafRows_[3].data() + leaf;
      for (unsigned int l = 1; l <= leaves(t); ++l, ++leaf)
        leafRows_[3][leaf + 1] = const_cast<double *>(in.regr) + leaf * R - 1;
    }
    BV_RF_TN_REGR_ptr = treeRows_[3].data();
  }
  if (BV_RF_rFactorCount > 0) {
    need(in.clas, in.clasLength, T * C, "tnCLAS", "leaves x classes of every factor response");
    // Every count is checked here because useResponseRecords casts them to unsigned.
    for (unsigned long long k = 0; k < T * C; ++k)
      if (in.clas[k] == NA_INTEGER || in.clas[k] < 0)
        fatalParameter("Forest record tnCLAS holds a negative or missing class count at entry %llu.", k + 1);
    const unsigned int F = BV_RF_rFactorCount;
    classRows_.assign(T * F + 1, nullptr);
    classLeafRows_.assign(T + 1, nullptr);
    classTreeRows_.assign(N + 1, nullptr);
    unsigned long long leaf = 0;
    for (unsigned int t = 1; t <= N; ++t) {
      classTreeRows_[t] = classLeafRows_.data() + leaf;
      for (unsigned int l = 1; l <= leaves(t); ++l, ++leaf) {
        classLeafRows_[leaf + 1] = classRows_.data() + leaf * F;
        // at starts at the leaf's block of C entries and moves past each factor's classes. With
        // sizes 3 and 2, factor 2 of leaf 0 starts at entry 3, and its row is shifted back one for
        // 1-based classes.
        unsigned long long at = leaf * C;
        for (unsigned int j = 1; j <= F; ++j) {
          classRows_[leaf * F + j] = const_cast<int *>(in.clas) + at - 1;
          at += BV_RF_rFactorSize[j];
        }
      }
    }
    BV_RF_TN_CLAS_ptr = classTreeRows_.data();
  }
}
