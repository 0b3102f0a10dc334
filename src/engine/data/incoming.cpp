// Classification of the incoming responses and covariates by their type
// codes, and the verification of a grow request against the data.
#include <cmath>

#include "engine/data/data_prep.h"
#include "engine/core/fatal_block.h"
#include "engine/core/request.h"
#include "engine/core/split_rule_table.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/console.h"
#include "engine/core/options.h"

namespace {
// Size with which BV_RF_yIndex was made (0: not made).
unsigned int yIndexMadeSize = 0;

bool isUnsupervisedRule(unsigned int code) { return splitRuleOf(code).family == RuleFamily::Unsupervised; }

// A number without a rule suits no data.
bool ruleAccepted(unsigned int code, bool survival) { return ruleAcceptsData(splitRuleOf(code), survival); }

// The classification rules count the classes of the first response.
bool classificationRule(unsigned int code) { return splitRuleOf(code).family == RuleFamily::Classification; }

bool quantileRule(unsigned int code) { return splitRuleOf(code).quantiles == RuleQuantiles::Required; }

// A null weight vector is skipped; the first negative element among 1..size stops the run,
// reporting its value.
void refuseNegativeWeights(const double *weight, unsigned int size, const char *format) {
  if (weight == nullptr) return;
  for (unsigned int i = 1; i <= size; i++)
    if (weight[i] < 0) fatalParameter(format, weight[i]);
}

// Checks in order: positive node and bootstrap sizes, a known rule, the covariate and response
// counts the rule family needs, ytry against the non-survival responses, non-negative weights,
// then the rule against the kind of response.
void verifyGrowRequest() {
  if (BV_RF_nodeSize == 0)
    fatalParameter("Minimum node size must be greater than zero:  %10d \n", BV_RF_nodeSize);
  if (BV_RF_bootstrapSize == 0)
    fatalParameter("Bootstrap size must be greater than zero:  %12d \n", BV_RF_bootstrapSize);
  // Numbers without a rule, between rules or beyond them, are refused
  // here, not left to fail where the rule is built.
  if (findSplitRule(BV_RF_splitRule) == nullptr)
    fatalParameter("Invalid split rule:  %10d \n", BV_RF_splitRule);
  if (isUnsupervisedRule(BV_RF_splitRule)) {
    if (BV_RF_xSize < 2)
      fatalParameter(
          "Number of covariates must be greater than or equal to two (2) with specified split rule:  %10d \n",
          BV_RF_xSize);
    // The difference is taken in long long so that a ytry above xSize goes negative instead of
    // wrapping; with xSize 5 and ytry 5 it is 0 and refused. An mtry of 0 passes here.
    if ((long long)BV_RF_xSize - (long long)BV_RF_ytry < 1 || BV_RF_mtry > BV_RF_xSize)
      fatalParameter("ytry and mtry must be within range:  %10d %10d \n", BV_RF_ytry, BV_RF_mtry);
  } else {
    if (BV_RF_ySize == 0)
      fatalParameter("Number of response variables must be greater than zero:  %10d \n", BV_RF_ySize);
    // Supervised rules need 1 <= mtry <= xSize.
    if (BV_RF_mtry == 0 || BV_RF_mtry > BV_RF_xSize)
      fatalParameter(
          "Number of random covariate parameters must be greater"
          "\nthan zero and less than or equal to the total number of covariates:  %10d \n",
          BV_RF_mtry);
  }
  // The request is checked before the family is chosen: ytry counts
  // non-survival responses, and the random rule scores none.
  if (!splitRuleOf(BV_RF_splitRule).random && !isUnsupervisedRule(BV_RF_splitRule) && !isSurvivalData()) {
    if (BV_RF_ySizeProxy == 0) fatalError("No non-[S] and non-[C] responses found.");
    if (BV_RF_ytry > BV_RF_ySizeProxy)
      fatalParameter("ytry must be within range:  %10d \n", BV_RF_ytry);
  }
  refuseNegativeWeights(BV_RF_xWeightStat, BV_RF_xSize,
                        "Split statistical weight elements must be greater than or equal to zero:  %12.4f \n");
  if (BV_RF_ySize > 0)
    refuseNegativeWeights(BV_RF_yWeight, BV_RF_ySize,
                          "Y-weight elements must be greater than or equal to zero:  %12.4f \n");
  refuseNegativeWeights(BV_RF_xWeight, BV_RF_xSize,
                        "X-weight elements must be greater than or equal to zero:  %12.4f \n");

  // Time and status must be both present or both absent.
  if ((BV_RF_timeIndex != 0) != (BV_RF_statusIndex != 0))
    fatalInternal("Data set contains mixed outcomes with no comatible split rule.");
  // The rule must suit the response the family will be chosen by.
  if (isSurvivalData()) {
    if (!ruleAccepted(BV_RF_splitRule, true))
      fatalInternal("SURV data and split rule specified are incompatible.");
  } else {
    if (!ruleAccepted(BV_RF_splitRule, false))
      fatalInternal("!SURV data and split rule specified are incompatible.");
    if (classificationRule(BV_RF_splitRule) && BV_RF_ySize > 0 && BV_RF_rType[1] != 'B' && BV_RF_rType[1] != 'C' &&
        BV_RF_rType[1] != 'I')
      fatalError("Classification split rule %d needs a factor ([B], [C] or [I]) as first response.", BV_RF_splitRule);
    if (quantileRule(BV_RF_splitRule) && BV_RF_quantileSize == 0)
      fatalError("Quantile regression split rules require the presence of a probability vector.");
  }
}

// Skipped when no quantiles are given; otherwise each must lie in (0, 1].
void verifyQuantiles() {
  if (BV_RF_quantileSize == 0 || BV_RF_quantile == nullptr) return;
  for (unsigned int i = 1; i <= BV_RF_quantileSize; i++) {
    double q = BV_RF_quantile[i];
    // Written so that a NaN probability is refused as well.
    if (!(q > 0.0 && q <= 1.0))
      fatalParameter("Quantile value is out of range (0, 1):  %.10e ", q);
  }
}
}  // namespace

// Finds the time and status responses and packs the positions of the others, in order, into the
// front of BV_RF_yIndex, the rest staying 0. For types T, S, R, C this gives timeIndex 1,
// statusIndex 2, yIndex 3, 4, 0, 0 and ySizeProxy 2. A repeated T or S keeps its last position.
// The write at ++other never passes i, so zeroing later entries cannot erase it.
void stackIncomingResponseArrays(char mode) {
  BV_RF_timeIndex = 0;
  BV_RF_statusIndex = 0;
  BV_RF_yIndex = nullptr;
  yIndexMadeSize = 0;
  if (BV_RF_ySize > 0) {
    BV_RF_yIndex = uivector(1, BV_RF_ySize);
    yIndexMadeSize = BV_RF_ySize;
    unsigned int other = 0;
    for (unsigned int i = 1; i <= BV_RF_ySize; i++) {
      BV_RF_yIndex[i] = 0;
      char code = BV_RF_rType[i];
      switch (code) {
        case 'B': case 'R': case 'C': case 'I': case 't':
          BV_RF_yIndex[++other] = i;
          break;
        case 'T':
          BV_RF_timeIndex = i;
          break;
        case 'S':
          BV_RF_statusIndex = i;
          break;
        default:
          FatalBlock()
              .line("Invalid type:  [%10d] = %2c", i, code)
              .line("Variables must be [B], [R], [I], [C], [t], [T], [S].")
              .raiseInternal();
      }
    }
  }
  // In predict mode, test responses, when given, must have as many columns as the training ones;
  // without them neither performance nor importance may be asked for.
  if (mode == RF_PRED) {
    if (BV_RF_frSize > 0) {
      if (BV_RF_frSize != BV_RF_ySize) {
        FatalBlock()
            .line("train and test outcome/response matrices must be of the same dimension.  ")
            .line("train vs test:  %10d vs %10d  ", BV_RF_ySize, BV_RF_frSize)
            .raiseInternal();
      }
    } else if (runPerf() || runVimp()) {
      fatalInternal("test outcome/response matrix must be present when PERF or VIMP is requested.  ");
    }
  }
  // Read before the family exists: survival forests are not pruned.
  if (isSurvivalData()) BV_RF_ptnCount = 0;
  if (BV_RF_ySize > 0) {
    BV_RF_ySizeProxy = BV_RF_ySize - (BV_RF_statusIndex ? 1 : 0) - (BV_RF_timeIndex ? 1 : 0);
  } else {
    BV_RF_ySizeProxy = 0;
    // With no responses the type and input pointers are cleared so later code sees none.
    BV_RF_rType = nullptr;
    BV_RF_responseIn = nullptr;
  }
  BV_RF_yIndexZeroSize = 0;
  // Without training data nothing is scored or noised on them.
  if ((mode == RF_GROW || mode == RF_REST) && runRequest().anonymous) {
    runFound().noImportance = true;
    runFound().noPerformance = true;
  }
}

void unstackIncomingResponseArrays(char) {
  // Freed with the size recorded when made, so a later change to ySize cannot skew the bound.
  if (yIndexMadeSize > 0) free_uivector(BV_RF_yIndex, 1, yIndexMadeSize);
  BV_RF_yIndex = nullptr;
  yIndexMadeSize = 0;
}

void stackIncomingCovariateArrays(char) {
  for (unsigned int i = 1; i <= BV_RF_xSize; i++) {
    char code = BV_RF_xType[i];
    if (code != 'B' && code != 'C' && code != 'I' && code != 'R') {
      FatalBlock()
          .line("Invalid type:  [%10d] = %2c", i, code)
          .line("Variables must be [B], [R], [I] or [C].")
          .raiseInternal();
    }
  }
}

void unstackIncomingCovariateArrays(char) {}

// Responses go first because verifyGrowRequest reads the time, status and proxy counts set there.
// The request is verified only in grow mode, the quantiles in every mode.
void stackIncomingArrays(char mode) {
  stackIncomingResponseArrays(mode);
  stackIncomingCovariateArrays(mode);
  if (mode == RF_GROW) verifyGrowRequest();
  verifyQuantiles();
}

void unstackIncomingArrays(char mode) {
  unstackIncomingResponseArrays(mode);
  unstackIncomingCovariateArrays(mode);
}
