/*
 * Points the tree-growing hooks at their generic routines, then swaps in special cases for
 * complete data and for a yWeightType of 1. Each override is a plain reassignment after the
 * defaults, so the last assignment wins.
 */
#include "engine/driver/driver_steps.h"

#include "engine/data/data_state.h"
#include "engine/grow/grow_tree.h"
#include "engine/grow/split_search.h"

void assignGrowRoutines() {
  // The tests below only override, so any hook not named there keeps the routine set here.
  getPreSplitResult = getPreSplitResultGeneric;
  stackRandomCovariates = stackRandomCovariatesGeneric;
  unstackRandomCovariates = unstackRandomCovariatesGeneric;
  selectRandomCovariates = selectRandomCovariatesGeneric;
  stackRandomResponses = stackRandomResponsesGeneric;
  unstackRandomResponses = unstackRandomResponsesGeneric;
  selectRandomResponses = selectRandomResponsesGenericVector;
  virtuallySplitNode = virtuallySplitNodeGeneric;
  updateMaximumSplit = updateMaximumSplitGeneric;
  forkAndUpdate = forkAndUpdateGeneric;
  unstackSplitVector = unstackSplitVectorGeneric;
  growTree = growTreeRecursive;
  regressionXwghtSplit = regressionXwghtSplitCur;
  classificationXwghtSplit = classificationXwghtSplitCur;
  multivariateSplit = multivariateSplitNew;
  unsupervisedSplit = unsupervisedSplitMiss;
  randomSplit = randomSplitGeneric;
  // Complete data need no per-candidate presence checks.
  if (BV_RF_mRecordSize == 0) {
    getPreSplitResult = getPreSplitResultNoMiss;
    multivariateSplit = multivariateSplitNew3;
    unsupervisedSplit = unsupervisedSplitNew;
  }
  // The three response hooks are replaced together, so stacking, unstacking and selection stay a
  // matching set.
  if (BV_RF_yWeightType == 1) {
    stackRandomResponses = stackRandomResponsesSimple;
    unstackRandomResponses = unstackRandomResponsesSimple;
    selectRandomResponses = selectRandomResponsesSimpleVector;
  }
}
