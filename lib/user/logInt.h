/*
 * Log internals shared with the module's own tests: the build tag of the
 * header line and a replaceable clock for throttling.
 */
#ifndef QARSEN_USER_LOGINT_H
#define QARSEN_USER_LOGINT_H

#include <stdint.h>

#include "misc/basicTypes.h"

#ifndef QARSEN_BUILD_NUMBER
#define QARSEN_BUILD_NUMBER 0
#endif
#define LOG_STR2(x) #x
#define LOG_STR(x) LOG_STR2(x)
#define LOG_BUILD_TAG "build-" LOG_STR(QARSEN_BUILD_NUMBER)

/*
 * Time of day in microseconds used by throttling; NULL restores the host
 * clock.  Lets tests step time instead of sleeping through sample intervals.
 */
typedef int64_t (*LogClockFunc)(void);
void LogSetClock(LogClockFunc clock);

/* Bytes counted in the current file (what rotation compares). */
uint64_t LogGetLogSize(void);

#endif
