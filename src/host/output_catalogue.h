// The elements a forest run returns, made in catalogue order with their
// engine-side companions.
#ifndef BRISVANE_HOST_OUTPUT_CATALOGUE_H
#define BRISVANE_HOST_OUTPUT_CATALOGUE_H

void stackDefinedOutputObjects(char mode);
void unstackDefinedOutputObjects(char mode);

#endif
