// The default custom split statistics (slot 1 of each family) and the
// registration of every statistic this build carries.  The survival and
// competing-risk statistics walk the members, ordered by time, once from
// the last event time back, so a candidate costs O(n + event times).
#include <Rinternals.h>

#include <cmath>
#include <vector>

#include "engine/grow/custom_split.h"

namespace {
constexpr double kEpsilon = 1e-9;

double standardised(double numerator, double variance) {
  const double root = std::sqrt(variance);
  if (std::fabs(numerator) <= kEpsilon && root <= kEpsilon) return 0.0;
  return std::fabs(numerator) / root;
}
}  // namespace

void registerCustomFunctions() {
  registerThis(&getCustomSplitStatisticMultivariateClassification, kCustomClassification, 1);
  registerThis(&getCustomSplitStatisticMultivariateRegression, kCustomRegression, 1);
  registerThis(&getCustomSplitStatisticSurvival, kCustomSurvival, 1);
  registerThis(&getCustomSplitStatisticCompetingRisk, kCustomCompetingRisk, 1);
}

// sum_c L_c^2 / nL + sum_c R_c^2 / nR.
double getCustomSplitStatisticMultivariateClassification(unsigned int n, char *membership, double *, double *,
                                                         unsigned int, unsigned int, double *, double *response,
                                                         double, double, unsigned int classes, double **,
                                                         unsigned int) {
  std::vector<double> left(classes + 1, 0.0), right(classes + 1, 0.0);
  double nL = 0, nR = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    const unsigned int c = static_cast<unsigned int>(response[i]);
    if (c < 1 || c > classes) continue;
    if (membership[i] == 1) {
      left[c] += 1;
      nL += 1;
    } else {
      right[c] += 1;
      nR += 1;
    }
  }
  double l = 0, r = 0;
  for (unsigned int c = 1; c <= classes; ++c) {
    l += left[c] * left[c];
    r += right[c] * right[c];
  }
  return l / nL + r / nR;
}

// (sum_left (y - mean))^2 / (nL s^2) + (sum_right (y - mean))^2 / (nR s^2).
double getCustomSplitStatisticMultivariateRegression(unsigned int n, char *membership, double *, double *,
                                                     unsigned int, unsigned int, double *, double *response,
                                                     double mean, double variance, unsigned int, double **,
                                                     unsigned int) {
  if (n == 0) return R_NaN;
  double sL = 0, sR = 0, nL = 0, nR = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    const double d = response[i] - mean;
    if (membership[i] == 1) {
      sL += d;
      nL += 1;
    } else {
      sR += d;
      nR += 1;
    }
  }
  return sL * sL / (nL * variance) + sR * sR / (nR * variance);
}

// The log-rank statistic |N| / sqrt(V) over the node's event times.
double getCustomSplitStatisticSurvival(unsigned int n, char *membership, double *time, double *event, unsigned int,
                                       unsigned int eventTimeCount, double *eventTime, double *, double, double,
                                       unsigned int, double **, unsigned int) {
  if (eventTimeCount == 0) return 0.0;
  double N = 0, V = 0, Y = 0, YL = 0;
  unsigned int i = n;
  for (unsigned int k = eventTimeCount; k >= 1; --k) {
    const double t = eventTime[k];
    double d = 0, dL = 0;
    for (; i >= 1 && time[i] >= t; --i) {
      const bool left = membership[i] == 1;
      Y += 1;
      YL += left;
      if (time[i] == t && event[i] > 0) {
        d += 1;
        dL += left;
      }
    }
    if (Y == 0) continue;
    N += dL - YL * d / Y;
    if (Y > 1) V += (Y - d) / (Y - 1) * (YL / Y) * (1 - YL / Y) * d;
  }
  return standardised(N, V);
}

// A log-rank statistic per event type, summed over the types: the risk set
// of type j at a time also holds the members who failed earlier from
// another type.
double getCustomSplitStatisticCompetingRisk(unsigned int n, char *membership, double *time, double *event,
                                            unsigned int eventTypes, unsigned int eventTimeCount, double *eventTime,
                                            double *, double, double, unsigned int, double **, unsigned int) {
  if (eventTypes == 0 || eventTimeCount == 0) return 0.0;
  const unsigned int J = eventTypes;
  // Events of each type (all and left) strictly before each event time.
  std::vector<double> before((static_cast<size_t>(eventTimeCount) + 1) * (J + 1), 0.0), beforeL(before.size(), 0.0);
  {
    std::vector<double> count(J + 1, 0.0), countL(J + 1, 0.0);
    unsigned int i = 1;
    for (unsigned int k = 1; k <= eventTimeCount; ++k) {
      for (; i <= n && time[i] < eventTime[k]; ++i) {
        const unsigned int e = static_cast<unsigned int>(event[i]);
        if (e < 1 || e > J) continue;
        count[e] += 1;
        countL[e] += membership[i] == 1;
      }
      for (unsigned int j = 1; j <= J; ++j) {
        before[k * (J + 1) + j] = count[j];
        beforeL[k * (J + 1) + j] = countL[j];
      }
    }
  }
  double N = 0, V = 0, Y = 0, YL = 0;
  std::vector<double> d(J + 1), dL(J + 1);
  unsigned int i = n;
  for (unsigned int k = eventTimeCount; k >= 1; --k) {
    const double t = eventTime[k];
    std::fill(d.begin(), d.end(), 0.0);
    std::fill(dL.begin(), dL.end(), 0.0);
    for (; i >= 1 && time[i] >= t; --i) {
      const bool left = membership[i] == 1;
      Y += 1;
      YL += left;
      const unsigned int e = static_cast<unsigned int>(event[i]);
      if (time[i] == t && e >= 1 && e <= J) {
        d[e] += 1;
        dL[e] += left;
      }
    }
    double allBefore = 0, allBeforeL = 0;
    for (unsigned int j = 1; j <= J; ++j) {
      allBefore += before[k * (J + 1) + j];
      allBeforeL += beforeL[k * (J + 1) + j];
    }
    for (unsigned int j = 1; j <= J; ++j) {
      const double Yj = Y + allBefore - before[k * (J + 1) + j];
      const double YLj = YL + allBeforeL - beforeL[k * (J + 1) + j];
      if (Yj == 0) continue;
      N += dL[j] - YLj * d[j] / Yj;
      if (Y > 1) V += (Yj - d[j]) / (Yj - 1) * d[j] * (YLj / Yj) * (1 - YLj / Yj);
    }
  }
  return standardised(N, V);
}
