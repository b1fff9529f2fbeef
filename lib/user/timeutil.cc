/*
 * Calendar dates and time-stamp text.
 */
#include "user/timeutil.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "misc/panic.h"
#include "misc/util.h"

static Bool
IsLeapYear(uint32_t year)
{
   return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static uint32_t
DaysInMonth(uint32_t year, uint32_t month)
{
   static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
   ASSERT(month >= 1 && month <= 12);
   return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

void
TimeUtil_PopulateWithCurrent(Bool local, TimeUtil_Date *d)
{
   ASSERT(d != NULL);

   time_t now = time(NULL);
   struct tm tm;
   if ((local ? localtime_r(&now, &tm) : gmtime_r(&now, &tm)) == NULL) {
      NOT_IMPLEMENTED();
   }
   d->year = (uint32_t)(tm.tm_year + 1900);
   d->month = (uint32_t)(tm.tm_mon + 1);
   d->day = (uint32_t)tm.tm_mday;
   d->hour = (uint32_t)tm.tm_hour;
   d->minute = (uint32_t)tm.tm_min;
   d->second = (uint32_t)tm.tm_sec;
}

void
TimeUtil_DaysAdd(TimeUtil_Date *d, unsigned int nr)
{
   ASSERT(d != NULL);

   /* The month length is computed per step, so no shared table is rewritten. */
   for (unsigned int i = 0; i < nr; i++) {
      d->day++;
      if (d->day > DaysInMonth(d->year, d->month)) {
         d->day = 1;
         d->month++;
         if (d->month > 12) {
            d->month = 1;
            d->year++;
         }
      }
   }
}

unsigned int
TimeUtil_DaysLeft(const TimeUtil_Date *d)
{
   enum { MAX_DAYS = 1025 };
   ASSERT(d != NULL);

   TimeUtil_Date today;
   TimeUtil_PopulateWithCurrent(TRUE, &today);
   today.hour = today.minute = today.second = 0;

   TimeUtil_Date target = *d;
   target.hour = target.minute = target.second = 0;

   unsigned int n = 0;
   while (n < MAX_DAYS && TimeUtil_DateLowerThan(&today, &target)) {
      TimeUtil_DaysAdd(&today, 1);
      n++;
   }
   return n;
}

Bool
TimeUtil_DateLowerThan(const TimeUtil_Date *left, const TimeUtil_Date *right)
{
   ASSERT(left != NULL && right != NULL);

   const uint32_t l[] = {left->year, left->month, left->day, left->hour, left->minute, left->second};
   const uint32_t r[] = {right->year, right->month, right->day, right->hour, right->minute, right->second};
   for (size_t i = 0; i < ARRAYSIZE(l); i++) {
      if (l[i] != r[i]) {
         return l[i] < r[i];
      }
   }
   return FALSE;
}

char *
TimeUtil_GetTimeFormat(int64_t utcTime, Bool showDate, Bool showTime)
{
   (void)showDate;
   (void)showTime;

   /* The whole 64-bit value: dates past 2038 must not wrap. */
   time_t t = (time_t)utcTime;
   char buf[64];
   if (ctime_r(&t, buf) == NULL) {
      return NULL;
   }
   size_t len = strlen(buf);
   if (len > 0 && buf[len - 1] == '\n') {
      buf[len - 1] = '\0';
   }
   return Util_SafeStrdup(buf);
}
