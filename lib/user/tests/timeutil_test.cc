// Dates, time-stamp text, random bytes and the inert log levels.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "user/loglevel.h"
#include "user/random.h"
#include "user/timeutil.h"

namespace {

TimeUtil_Date Date(uint32_t y, uint32_t m, uint32_t d, uint32_t h = 0, uint32_t mi = 0,
                   uint32_t s = 0)
{
   TimeUtil_Date date = {y, m, d, h, mi, s};
   return date;
}

TEST(TimeUtil, DaysAddCrossesMonthsYearsAndLeapDays)
{
   struct { TimeUtil_Date from; unsigned int days; TimeUtil_Date to; } cases[] = {
      {Date(2000, 2, 28), 1, Date(2000, 2, 29)},
      {Date(1900, 2, 28), 1, Date(1900, 3, 1)},
      {Date(2004, 2, 28), 2, Date(2004, 3, 1)},
      {Date(2006, 1, 1), 365, Date(2007, 1, 1)},
      {Date(2007, 12, 31, 23, 59, 58), 1, Date(2008, 1, 1, 23, 59, 58)},
      {Date(2000, 1, 1), 366 + 365 * 3 + 366, Date(2005, 1, 1)},
      {Date(2010, 4, 30), 0, Date(2010, 4, 30)},
   };
   for (auto &c : cases) {
      TimeUtil_Date d = c.from;
      TimeUtil_DaysAdd(&d, c.days);
      EXPECT_EQ(0, memcmp(&c.to, &d, sizeof d))
         << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.days
         << " gave " << d.year << "-" << d.month << "-" << d.day;
   }
}

TEST(TimeUtil, DaysLeftCountsWholeDaysUpToTheCap)
{
   TimeUtil_Date today;
   TimeUtil_PopulateWithCurrent(TRUE, &today);

   TimeUtil_Date d = today;
   EXPECT_EQ(0u, TimeUtil_DaysLeft(&d));
   d.hour = 0;   // earlier today
   EXPECT_EQ(0u, TimeUtil_DaysLeft(&d));
   d = today;
   d.year--;
   EXPECT_EQ(0u, TimeUtil_DaysLeft(&d));
   d = today;
   TimeUtil_DaysAdd(&d, 30);
   EXPECT_EQ(30u, TimeUtil_DaysLeft(&d));
   d = today;
   d.year += 10;
   EXPECT_EQ(1025u, TimeUtil_DaysLeft(&d));
}

TEST(TimeUtil, DateLowerThanComparesFieldByField)
{
   TimeUtil_Date a = Date(2020, 5, 6, 7, 8, 9);
   EXPECT_FALSE(TimeUtil_DateLowerThan(&a, &a));
   TimeUtil_Date later[] = {Date(2021, 1, 1), Date(2020, 6, 1), Date(2020, 5, 7),
                            Date(2020, 5, 6, 8), Date(2020, 5, 6, 7, 9), Date(2020, 5, 6, 7, 8, 10)};
   for (auto &b : later) {
      EXPECT_TRUE(TimeUtil_DateLowerThan(&a, &b));
      EXPECT_FALSE(TimeUtil_DateLowerThan(&b, &a));
   }
}

TEST(TimeUtil, PopulateAndFormatUseTheWholeTime)
{
   const char *oldTz = getenv("TZ");
   std::string saved = oldTz ? oldTz : "";
   setenv("TZ", "UTC", 1);
   tzset();

   TimeUtil_Date d;
   time_t before = time(NULL);
   TimeUtil_PopulateWithCurrent(FALSE, &d);
   struct tm tm;
   gmtime_r(&before, &tm);
   EXPECT_EQ((uint32_t)tm.tm_year + 1900, d.year);
   EXPECT_EQ((uint32_t)tm.tm_mon + 1, d.month);

   // Past 2038: the low 32 bits alone would give a date in 1969.
   char *text = TimeUtil_GetTimeFormat(4102444800LL, TRUE, FALSE);
   EXPECT_STREQ("Fri Jan  1 00:00:00 2100", text);
   free(text);
   text = TimeUtil_GetTimeFormat(0, FALSE, TRUE);
   EXPECT_STREQ("Thu Jan  1 00:00:00 1970", text);
   free(text);

   if (oldTz) {
      setenv("TZ", saved.c_str(), 1);
   } else {
      unsetenv("TZ");
   }
   tzset();
}

TEST(Random, FillsBuffersAndAcceptsZero)
{
   EXPECT_TRUE(Random_Crypto(0, NULL));
   unsigned char a[64] = {0}, b[64] = {0};
   ASSERT_TRUE(Random_Crypto(sizeof a, a));
   ASSERT_TRUE(Random_Crypto(sizeof b, b));
   EXPECT_NE(0, memcmp(a, b, sizeof a));
}

TEST(LogLevel, EveryModuleSharesOneUnsettableLevel)
{
   LogLevel_UserExtensionCreate();
   LogLevelExtension e = LogLevel_ExtensionCreate("x", NULL, 0);
   EXPECT_EQ(0, e);
   EXPECT_EQ(0, LogLevel_LookUpOffset(e, "a"));
   EXPECT_EQ(LogLevel_LookUpVar(e, "a"), LogLevel_LookUpVar(e, "b"));
   EXPECT_EQ(-1, LogLevel_Set(e, "a", 5));
   LogLevel_ExtensionDestroy(e);
   LogLevel_UserExtensionDestroy();
}

}  // namespace
