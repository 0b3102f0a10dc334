// Range checks on the values of the training and test data, made before the
// missing-data records are numbered.
#ifndef BRISVANE_ENGINE_DATA_VALUE_CHECKS_H
#define BRISVANE_ENGINE_DATA_VALUE_CHECKS_H

void checkTrainingValues();
void checkTestValues();
// Grow mode, responses other than survival: each must take two values.
void verifyResponseVariation();

#endif
