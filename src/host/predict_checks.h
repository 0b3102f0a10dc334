// Consistency checks and default option rules of a predict or restore
// request, made once every argument has been read into the run state and
// before the engine reads any of it.
#ifndef BRISVANE_HOST_PREDICT_CHECKS_H
#define BRISVANE_HOST_PREDICT_CHECKS_H

void checkPredictArguments();
void processDefaultPredict();

#endif
