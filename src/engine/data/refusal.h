// Fatal blocks shared by the data preparation routines.  Each prints its
// lines through printR and ends the call through exit2R.
#ifndef BRISVANE_ENGINE_DATA_REFUSAL_H
#define BRISVANE_ENGINE_DATA_REFUSAL_H

// "*** ERROR ***", "Parameter verification failed.", then each line given
// (already formatted, with their own leading "\nTARNIX:  ").
[[noreturn]] void refuseVerification(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// "*** ERROR ***", the formatted line, then the closing line `closing`
// (NULL: none).
[[noreturn]] void refuseWith(const char *closing, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The single-blank variants "\nTARNIX: *** ERROR *** ", the formatted
// line(s) and "\nTARNIX: Please Contact Technical Support.".
[[noreturn]] void refuseNarrow(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

extern const char *const kContactLine;        // "\nTARNIX:  Please Contact Technical Support."
extern const char *const kContactLineNarrow;  // the single-blank variant
extern const char *const kErrorLine;          // "\nTARNIX:  *** ERROR *** "
extern const char *const kErrorLineNarrow;    // the single-blank variant

// A value that is not R's NA and whose exponent field is all ones.
bool isInfiniteValue(double value);

#endif
