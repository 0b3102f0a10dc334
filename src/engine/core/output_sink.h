// The run's output list as the engine sees it: elements named by their
// codes (engine/core/output_names.h), each with an optional 1-based view.
// The list itself, its R vectors and their protection, is the host's
// (host/output_list.cpp, host/output_catalogue.cpp).
#ifndef BRISVANE_CORE_OUTPUT_SINK_H
#define BRISVANE_CORE_OUTPUT_SINK_H

#include <initializer_list>

// Native type codes of elements.
enum : char { NATIVE_TYPE_CHARACTER = 0, NATIVE_TYPE_INTEGER = 1, NATIVE_TYPE_NUMERIC = 2 };

// Makes the next element of the list: size values of the given type set to
// fill, named by code.  When view is not null it receives the element's
// 1-based view of dimSize dimensions (dimension codes dims).  Returns the
// element's first value.
void *stackOutput(char mode, char type, unsigned long long size, double fill, int code, void *view,
                  unsigned int dimSize, std::initializer_list<int> dims = {});

// Opens the list of a forest run with every element the run returns, in
// catalogue order; closes it (its views, not the list R receives); and
// releases the engine-side companions of the elements.
void stackDefinedOutputObjects(char mode);
void closeOutputList(char mode);
void unstackDefinedOutputObjects(char mode);

#endif
