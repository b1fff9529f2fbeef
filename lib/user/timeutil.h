/*
 * Calendar dates (Gregorian) and time-stamp text.
 */
#ifndef QARSEN_USER_TIMEUTIL_H
#define QARSEN_USER_TIMEUTIL_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef struct TimeUtil_Date {
   uint32_t year;
   uint32_t month;   /* 1-12 */
   uint32_t day;     /* 1-31 */
   uint32_t hour;
   uint32_t minute;
   uint32_t second;
} TimeUtil_Date;

/* The current time, local when local is TRUE, else UTC. */
void TimeUtil_PopulateWithCurrent(Bool local, TimeUtil_Date *d);

/* Advances d by nr days; the time of day is untouched. */
void TimeUtil_DaysAdd(TimeUtil_Date *d, unsigned int nr);

/* Days from today (local time) until d: 0 for today or earlier, at most 1025. */
unsigned int TimeUtil_DaysLeft(const TimeUtil_Date *d);

/* TRUE when left is strictly earlier than right. */
Bool TimeUtil_DateLowerThan(const TimeUtil_Date *left, const TimeUtil_Date *right);

/*
 * utcTime (seconds since the epoch) as ctime text in local time without
 * the newline, newly allocated.  The flags do not change the text.
 */
char *TimeUtil_GetTimeFormat(int64_t utcTime, Bool showDate, Bool showTime);

#endif
