// Prediction error of an ensemble against the observed responses.
#ifndef BRISVANE_ENSEMBLE_PERFORMANCE_H
#define BRISVANE_ENSEMBLE_PERFORMANCE_H

// Measures of the family whose estimate is given (mortality [e][i],
// classProb [j][c][i], mean [j][i]); survOut gets one value per event
// type.  Cases with den[i] == 0 are not scored.
// competing: the run's family predicts competing risks.
void getPerformance(unsigned int serialTreeID, char mode, unsigned int obsSize, double **responsePtr,
                    double *denomPtr, double **outcomeMRT, double ***outcomeCLS, double **outcomeRGR,
                    double *perfMRTptr, double **perfCLSptr, double *perfRGRptr, bool competing);

// Competing-risk concordance errors of yearsLost [e][i], one per event
// type.
void getCRPerformance(char mode, unsigned int obsSize, double **responsePtr, double **yearsLost, double *denom,
                      double *unoWeight, double *crPerformanceVector);

// Performance of the faithful (full or out-of-bag) ensemble into row `row`
// of the performance outputs (survival families).
void summarizeFaithfulBlockPerformance(char mode, unsigned int treeID, unsigned int row, double **outcomeMRT,
                                       double ***outcomeCLS, double **outcomeRGR, double *denomPtr,
                                       double **responsePtr, double **perfMRTptr, double ***perfCLSptr,
                                       double **perfRGRptr, bool competing);

// Classification and regression measures.  classProb is [c][i] for one
// target whose factor is `factor` (1-based among the factor responses)
// with `classes` classes; y holds the observed class codes or values.
// Predicted class by vote (0 for a case not scored): the minority-class
// threshold for a two-class factor under OPT_CLAS_THRESHOLD, otherwise the
// most probable class, the highest among ties.
void getMaxVote(unsigned int n, unsigned int factor, unsigned int classes, const double *const *classProb,
                const double *den, unsigned int *predicted);
// out[1] overall, out[1 + c] class c.
void getBrierScore(unsigned int n, unsigned int classes, const double *y, const double *const *classProb,
                   const double *den, double *out);
void getClassificationIndex(unsigned int n, unsigned int classes, const double *y, const unsigned int *predicted,
                            const double *den, double *out);
double getGMeanIndex(unsigned int n, unsigned int classes, const double *y, const unsigned int *predicted,
                     const double *den);
double getMeanSquareError(unsigned int n, const double *y, const double *mean, const double *den);
// The measure the options ask for (Brier score, G-mean, or
// misclassification) into out[1 .. 1 + classes]; elements a measure does
// not write are left as they are.
void getClassificationPerformance(unsigned int n, unsigned int factor, unsigned int classes, const double *y,
                                  const double *const *classProb, const double *den, double *out);

#endif
