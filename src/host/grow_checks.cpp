#include "host/grow_checks.h"

#include <R_ext/Arith.h>
#include <Rinternals.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/entry_args.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"
#include "host/class_levels.h"

namespace {
bool isFactorCode(char code, bool response) { return code == 'B' || code == 'C' || (response && code == 'I'); }

bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// A value as R would print it, so that NA and NaN read as such.
struct ValueText {
  char text[32];
  explicit ValueText(double v) {
    if (ISNA(v))
      std::snprintf(text, sizeof text, "NA");
    else if (ISNAN(v))
      std::snprintf(text, sizeof text, "NaN");
    else
      std::snprintf(text, sizeof text, "%g", v);
  }
};

// Weights steer sampling tables and sums; NA, NaN and infinite values would
// poison both, and negative ones have no meaning.  The data preparation
// refuses negative split, covariate, response, case and competing-risk
// weights with its own messages; NaN slips past those comparisons.
void checkWeights(const double *weight, unsigned int size, const char *what, bool refuseNegative = false) {
  if (weight == nullptr) return;
  for (unsigned int i = 1; i <= size; i++) {
    if (!std::isfinite(weight[i]))
      fatalParameter("%s must be finite numbers:  element %u is %s \n", what, i,
                      std::isinf(weight[i]) ? "infinite" : ValueText(weight[i]).text);
    if (refuseNegative && weight[i] < 0) fatalParameter("%s must not be negative:  element %u is %g \n", what, i, weight[i]);
  }
}

// Level maxima of the factors among `size` variables, and the codes the
// factors hold in the data: every code a whole number from 1 to the
// maximum, since the split search and the class tables index by it.
void checkFactorLevels(const char *type, unsigned int size, const int *levelsMax, const int *levelsCnt,
                       double *const *data, bool response) {
  const char *side = response ? "Response" : "Covariate";
  unsigned int f = 0;
  for (unsigned int j = 1; j <= size; j++) {
    if (!isFactorCode(type[j], response)) continue;
    f++;
    if (levelsMax == nullptr)
      fatalParameter("%s level maxima must be supplied when there are factors (%s %u is a factor).", side,
                      response ? "response" : "covariate", j);
    const int top = levelsMax[j];
    if (top == NA_INTEGER || top < 1)
      fatalParameter("%s level maximum of factor %u must be a positive integer:  %d \n", side, j, top);
    if (top > kMaxFactorLevels)
      fatalParameter("%s level maximum of factor %u is %d; factors may have at most %d levels.", side, j, top,
                      kMaxFactorLevels);
    if (levelsCnt != nullptr && (levelsCnt[f] == NA_INTEGER || levelsCnt[f] > top))
      fatalParameter("%s level count of factor %u must not exceed its level maximum %d:  %d \n", side, j, top,
                      levelsCnt[f]);
    if (data == nullptr) continue;
    for (unsigned int i = 1; i <= BV_RF_observationSize; i++) {
      const double v = data[j][i];
      if (ISNA(v) || ISNAN(v)) continue;
      if (!isWhole(v) || v < 1 || v > top)
        fatalParameter("%s %u is a factor with levels 1 .. %d, but case %u holds %g.", side, j, top, i, v);
    }
  }
}

// The class codes of each response factor index its class table.
void checkResponseClassLevels() {
  if (BV_RF_rType == nullptr || BV_RF_rLevelsMax == nullptr) return;
  unsigned int f = 0;
  for (unsigned int j = 1; j <= BV_RF_ySize; j++) {
    if (!isFactorCode(BV_RF_rType[j], true)) continue;
    f++;
    const unsigned int count = BV_RF_rLevelsCnt != nullptr && BV_RF_rLevelsCnt[f] > 0 ? BV_RF_rLevelsCnt[f] : 0;
    if (count == 0) continue;  // refused by the factor set-up with its own block
    SEXP list = BV_RF_rLevelsSEXP;
    SEXP levels = list != nullptr && TYPEOF(list) == VECSXP && (unsigned int)XLENGTH(list) >= f
                      ? VECTOR_ELT(list, f - 1)
                      : R_NilValue;
    if ((TYPEOF(levels) != INTSXP && TYPEOF(levels) != REALSXP) || (unsigned int)XLENGTH(levels) != count)
      fatalParameter("Class levels of response factor %u must be a numeric vector of %u codes.", j, count);
    for (unsigned int k = 0; k < count; k++) {
      const double c = TYPEOF(levels) == INTSXP
                           ? (INTEGER(levels)[k] == NA_INTEGER ? NA_REAL : (double)INTEGER(levels)[k])
                           : REAL(levels)[k];
      if (!isWhole(c) || c < 1 || c > BV_RF_rLevelsMax[j])
        fatalParameter("Class levels of response factor %u must be whole numbers from 1 to %d:  %s \n", j,
                        BV_RF_rLevelsMax[j], ValueText(c).text);
    }
  }
}

unsigned int columnOf(char code) {
  for (unsigned int j = 1; BV_RF_rType != nullptr && j <= BV_RF_ySize; j++)
    if (BV_RF_rType[j] == code) return j;
  return 0;
}

// Event types index a table by their code, and every status in the data
// must be censoring (0) or one of them.
void checkEventTypes() {
  const unsigned int K = BV_RF_eventTypeSize;
  if (K == 0) return;
  if (BV_RF_eventType == nullptr) fatalParameter("Event types must be supplied:  %u declared \n", K);
  std::vector<int> types(BV_RF_eventType + 1, BV_RF_eventType + K + 1);
  for (unsigned int k = 0; k < K; k++)
    if (types[k] == NA_INTEGER || types[k] < 1 || types[k] > kMaxEventTypeCode)
      fatalParameter("Event types must be integers from 1 to %d:  element %u is %d \n", kMaxEventTypeCode, k + 1,
                      types[k]);
  std::sort(types.begin(), types.end());
  if (std::adjacent_find(types.begin(), types.end()) != types.end())
    fatalParameter("Event types must be distinct.");
  const unsigned int s = columnOf('S');
  if (s == 0 || BV_RF_responseIn == nullptr) return;
  const double *status = BV_RF_responseIn[s];
  for (unsigned int i = 1; i <= BV_RF_observationSize; i++) {
    const double v = status[i];
    if (ISNAN(v) || v == 0) continue;
    if (!isWhole(v) || !std::binary_search(types.begin(), types.end(), (int)std::min(v, 2147483647.0)))
      fatalParameter("Status of case %u is %g, which is neither 0 (censored) nor a declared event type.", i, v);
  }
}

void checkTimePoints() {
  for (unsigned int k = 1; BV_RF_timeInterest != nullptr && k <= BV_RF_timeInterestSize; k++) {
    const double t = BV_RF_timeInterest[k];
    if (!std::isfinite(t) || t < 0)
      fatalParameter("Time points must be finite and not negative:  element %u is %s \n", k, ValueText(t).text);
  }
}

void checkSampling() {
  if (BV_RF_subjSize != BV_RF_observationSize)
    fatalParameter("Subject count must equal the number of cases:  %u subjects, %u cases \n", BV_RF_subjSize,
                    BV_RF_observationSize);
  checkWeights(BV_RF_subjWeight, BV_RF_subjSize, "Case weights");
  if (BV_RF_bootstrapIn != nullptr)
    for (unsigned int t = 1; t <= BV_RF_ntree; t++)
      for (unsigned int i = 1; i <= BV_RF_subjSize; i++)
        if (BV_RF_bootstrapIn[t][i] == NA_INTEGER || BV_RF_bootstrapIn[t][i] < 0)
          fatalParameter("Bootstrap sample counts must not be negative or missing:  tree %u, case %u \n", t, i);
  const unsigned int mode = bootstrapMode(BV_RF_opt);
  // A tree's sample is laid out in storage of the bootstrap size.
  if (mode == BOOT_MODE_USER && BV_RF_bootstrapIn != nullptr)
    for (unsigned int t = 1; t <= BV_RF_ntree; t++) {
      unsigned long long draws = 0;
      for (unsigned int i = 1; i <= BV_RF_subjSize; i++) draws += (unsigned long long)BV_RF_bootstrapIn[t][i];
      if (draws > BV_RF_bootstrapSize)
        fatalParameter("The sample of tree %u draws %llu cases, more than the bootstrap size %u.", t, draws,
                       BV_RF_bootstrapSize);
    }
  if ((mode == BOOT_MODE_RANDOM || mode == BOOT_MODE_ROOT_SIZE) && (BV_RF_optHigh & OPTH_BOOT_SWOR) &&
      BV_RF_bootstrapSize > BV_RF_observationSize)
    fatalParameter("Sampling without replacement cannot draw %u of %u cases.", BV_RF_bootstrapSize,
                    BV_RF_observationSize);
}

// Refuses up front a request whose fixed storage alone exceeds the memory
// of the machine, rather than failing after minutes of allocation.  The
// figure is a lower bound: per tree its record pointers and counters, and
// the working arrays of one tree being grown.
// The Mahalanobis rule reads the fixed matrix as an inverse covariance:
// finite and symmetric.
void checkMahalanobisMatrix() {
  if (BV_RF_qStarPlus == nullptr) return;
  for (unsigned int a = 1; a <= BV_RF_ySize; a++)
    for (unsigned int b = 1; b <= BV_RF_ySize; b++) {
      const double v = BV_RF_qStarPlus[a][b], w = BV_RF_qStarPlus[b][a];
      if (!std::isfinite(v))
        fatalParameter("Mahalanobis matrix must hold finite numbers:  element [%u, %u] is %s \n", a, b,
                       ValueText(v).text);
      if (std::fabs(v - w) > 1e-9 * std::max(1.0, std::fabs(v)))
        fatalParameter("Mahalanobis matrix must be symmetric:  elements [%u, %u] and [%u, %u] differ \n", a, b, b, a);
    }
}

void checkMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return;
  const double available = (double)pages * (double)pageSize;
  const double n = BV_RF_observationSize;
  const double perTree = 256.0;
  // A tree holds its replicated in-bag list several times over (the draw,
  // the partitions down the current path, the terminal member lists):
  // about 100 bytes per slot when measured, so 40 is a safe lower bound.
  const double oneTree = 30.0 * n + 40.0 * std::max(n, (double)BV_RF_bootstrapSize);
  const double need = perTree * BV_RF_ntree + oneTree;
  if (need > available)
    fatalParameter("The request needs at least %.1f GB of memory (%u trees, %u cases, bootstrap size %u), "
                    "more than the %.1f GB this machine has.",
                    need / 1e9, BV_RF_ntree, BV_RF_observationSize, BV_RF_bootstrapSize, available / 1e9);
}
}  // namespace

void checkGrowArguments() {
  if (BV_RF_ySize > 0 && BV_RF_rType == nullptr) fatalParameter("Response type codes must be supplied.");
  if (BV_RF_xSize > 0 && BV_RF_xType == nullptr) fatalParameter("Covariate type codes must be supplied.");
  checkFactorLevels(BV_RF_rType, BV_RF_ySize, BV_RF_rLevelsMax, BV_RF_rLevelsCnt, BV_RF_responseIn, true);
  checkFactorLevels(BV_RF_xType, BV_RF_xSize, BV_RF_xLevelsMax, BV_RF_xLevelsCnt, BV_RF_observationIn, false);
  checkResponseClassLevels();
  checkEventTypes();
  checkTimePoints();
  checkSampling();
  checkWeights(BV_RF_xWeightStat, BV_RF_xSize, "Split statistic weights");
  checkWeights(BV_RF_yWeight, BV_RF_ySize, "Response weights");
  checkWeights(BV_RF_xWeight, BV_RF_xSize, "Covariate weights");
  checkWeights(BV_RF_crWeight, BV_RF_crWeightSize, "Competing-risk weights");
  checkWeights(BV_RF_unoWeight, BV_RF_observationSize, "Performance case weights", true);
  checkMahalanobisMatrix();
  if (!std::isfinite(BV_RF_qEpsilon) || BV_RF_qEpsilon < 0)
    fatalParameter("Quantile epsilon must be a finite number, not negative:  %s \n", ValueText(BV_RF_qEpsilon).text);
  checkMemory();
}
