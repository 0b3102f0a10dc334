// Prediction error of an ensemble against the observed responses.
#ifndef BRISVANE_ENSEMBLE_PERFORMANCE_H
#define BRISVANE_ENSEMBLE_PERFORMANCE_H

// Measures of the family whose estimate is given (mortality [e][i],
// classProb [j][c][i], mean [j][i]); survOut gets one value per event
// type.  Cases with den[i] == 0 are not scored.
void getPerformance(unsigned int serialTreeID, char mode, unsigned int obsSize, double **responsePtr,
                    double *denomPtr, double **outcomeMRT, double ***outcomeCLS, double **outcomeRGR,
                    double *perfMRTptr, double **perfCLSptr, double *perfRGRptr);

// Competing-risk concordance errors of yearsLost [e][i], one per event
// type; stops the run outside a competing-risk analysis.
void getCRPerformance(char mode, unsigned int obsSize, double **responsePtr, double **yearsLost, double *denom,
                      double *unoWeight, double *crPerformanceVector);

// Performance of the faithful (full or out-of-bag) ensemble into row `row`
// of the performance outputs.
void summarizeFaithfulBlockPerformance(char mode, unsigned int treeID, unsigned int row, double **outcomeMRT,
                                       double ***outcomeCLS, double **outcomeRGR, double *denomPtr,
                                       double **responsePtr, double **perfMRTptr, double ***perfCLSptr,
                                       double **perfRGRptr);

#endif
