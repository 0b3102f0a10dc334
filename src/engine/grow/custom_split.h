// Custom split statistics (splitrule = "custom" in R).
//
// A custom statistic scores one candidate split of a node; the forest keeps,
// for each node, the candidate with the largest value.  The registry holds
// up to 16 statistics for each of four families, and a run picks one slot
// (bris_forest(custom_slot = k) in R, k in 1..16); slot 1 of every family
// holds the default statistic of split_custom_defaults.cpp.
//
// Adding a statistic:
//   1. Write a function of type CustomSplitStatistic, for instance in a new
//      file src/engine/grow/split_custom_user.cpp that includes this header.
//      It must be reentrant: trees grow on several threads at once, so keep
//      no static state and allocate scratch storage locally (the alloc_* and
//      dealloc_* helpers below, std::vector, or the stack).
//   2. Register it in registerCustomFunctions() (split_custom_defaults.cpp),
//      e.g. registerThis(&myStatistic, kCustomSurvival, 2);
//   3. Rebuild and reinstall the package (R CMD INSTALL .), then grow with
//      bris_forest(..., splitrule = "custom", custom_slot = 2).
// A slot whose family holds no statistic stops the run with the message
// "Custom split rule not registered".
//
// Every array is 1-based; arguments a family does not use are null or 0:
//   n           members scored (with bootstrap repeats)
//   membership  [1..n] 1 left daughter, 2 right daughter
//   time        [1..n] ascending (survival families)
//   event       [1..n] 0 censored, else the event type (survival families)
//   eventTypes  competing risks: the largest event type code; else 0
//   eventTimeCount, eventTime [1..eventTimeCount]: the node's distinct event
//               times, ascending (survival families)
//   response    [1..n] the response: a class 1..classes (classification)
//               or a value (regression)
//   mean, variance  the response's node mean and variance (regression)
//   classes     number of classes of the response (classification)
//   feature, featureCount  further variables [1..featureCount][1..n]; none
//               are passed at present (featureCount 0)
// The return value is the candidate's score, larger is better; NA_REAL
// gives the candidate no value.
#ifndef BRISVANE_GROW_CUSTOM_SPLIT_H
#define BRISVANE_GROW_CUSTOM_SPLIT_H

typedef double (*CustomSplitStatistic)(unsigned int n, char *membership, double *time, double *event,
                                       unsigned int eventTypes, unsigned int eventTimeCount, double *eventTime,
                                       double *response, double mean, double variance, unsigned int classes,
                                       double **feature, unsigned int featureCount);

// The four families of the registry.
enum CustomSplitFamily : unsigned int {
  kCustomClassification = 0,  // factor responses of a multivariate forest
  kCustomRegression = 1,      // numeric responses of a multivariate forest
  kCustomSurvival = 2,
  kCustomCompetingRisk = 3
};
constexpr unsigned int kCustomSlots = 16;

// Stores the statistic in slot 1..16 of the family (another slot stops the
// run with "Invalid slot for custom split rule").
void registerThis(CustomSplitStatistic statistic, unsigned int family, unsigned int slot);
// Registers every statistic this build carries: the defaults in slot 1.
void registerCustomFunctions();

// Scratch storage for statistics, apart from the engine's accounted blocks:
// elements 0..n (rows 1..rows of elements 0..cols for the matrix).
unsigned int *alloc_uivector(unsigned int n);
void dealloc_uivector(unsigned int *v);
double *alloc_dvector(double *ignored, unsigned int n);
void dealloc_dvector(double *v);
unsigned int **alloc_uimatrix(unsigned int rows, unsigned int cols);
void dealloc_uimatrix(unsigned int **m, unsigned int rows);

// The default statistics (slot 1).
double getCustomSplitStatisticMultivariateClassification(unsigned int n, char *membership, double *time,
                                                         double *event, unsigned int eventTypes,
                                                         unsigned int eventTimeCount, double *eventTime,
                                                         double *response, double mean, double variance,
                                                         unsigned int classes, double **feature,
                                                         unsigned int featureCount);
double getCustomSplitStatisticMultivariateRegression(unsigned int n, char *membership, double *time, double *event,
                                                     unsigned int eventTypes, unsigned int eventTimeCount,
                                                     double *eventTime, double *response, double mean,
                                                     double variance, unsigned int classes, double **feature,
                                                     unsigned int featureCount);
double getCustomSplitStatisticSurvival(unsigned int n, char *membership, double *time, double *event,
                                       unsigned int eventTypes, unsigned int eventTimeCount, double *eventTime,
                                       double *response, double mean, double variance, unsigned int classes,
                                       double **feature, unsigned int featureCount);
double getCustomSplitStatisticCompetingRisk(unsigned int n, char *membership, double *time, double *event,
                                            unsigned int eventTypes, unsigned int eventTimeCount, double *eventTime,
                                            double *response, double mean, double variance, unsigned int classes,
                                            double **feature, unsigned int featureCount);

// Run set-up for the custom rule (nothing for other rules): empties the registry,
// registers this build's statistics and checks that the run's slot holds
// the statistic of every family the data need.
void verifyAndRegisterCustomSplitRules();
// The statistic in the run's slot of a family, or null.
CustomSplitStatistic customSplitStatistic(unsigned int family);

#endif
