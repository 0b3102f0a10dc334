// Console output and the user trace flag.  Fatal conditions print through
// engine/core/fatal_block.h.
#ifndef BRISVANE_CORE_CONSOLE_H
#define BRISVANE_CORE_CONSOLE_H

#include <ctime>
#include <string>

extern unsigned int BV_RF_userTraceFlag;
extern time_t BV_RF_userTimeStart;
extern time_t BV_RF_userTimeSplit;
extern unsigned int BV_RF_userTreeID;

// printf-style text to the R console.  Text produced off R's main thread,
// or inside a parallel region, is queued and written by flushConsole().
void printR(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The same for text already formatted, of any length.
void printText(const std::string &text);

void setUserTraceFlag(unsigned int traceFlag);
unsigned int getUserTraceFlag();

// Main-thread only: writes queued text to the console.
void flushConsole();
// True on R's main thread outside any parallel region.
bool onMainThread();
void rememberMainThread();

// Progress of a timed loop (trees of one pass).
void startTimedLoop();
void advanceTimedLoop(unsigned int total, const char *lineFormat);

#endif
