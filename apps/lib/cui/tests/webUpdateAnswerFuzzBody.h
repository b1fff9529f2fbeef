/*
 * One fuzz input through the update check's answer file: the bytes are the
 * downloaded file, read twice from a memory stream (the reader rewinds, so
 * both reads must agree), and each line's text after the first '=' also
 * goes through the period reader, which is checked against a plain
 * reading of "decimal digits, 1 to 365".  A period set on the schedule
 * must be a custom one in that range.  Shared by fuzz/webUpdateAnswer.cc
 * and the seeded-mutation test.
 */
#ifndef QARSEN_CUI_TESTS_WEBUPDATEANSWERFUZZBODY_H
#define QARSEN_CUI_TESTS_WEBUPDATEANSWERFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cui/webUpdate.h"

#define WEBUPDATE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "webUpdateAnswer: " __VA_ARGS__); abort(); } while (0)

namespace webupdatefuzz {

struct Schedule : cui::WebUpdateSchedule {
   int sets = 0;
   cui::Prefs::WebUpdatePeriod period = cui::Prefs::PERIOD_MANUAL;
   int value = 0;

   void GetWebUpdatePeriod(cui::Prefs::WebUpdatePeriod *p, unsigned *v) override
   {
      *p = period;
      *v = (unsigned)value;
   }
   void SetWebUpdatePeriod(cui::Prefs::WebUpdatePeriod p, int v) override
   {
      sets++;
      period = p;
      value = v;
   }
   time_t GetWebUpdateLastCheckTime() override { return 0; }
   void SetWebUpdateLastCheck(time_t, cui::Prefs::WebUpdateResult) override
   {
      WEBUPDATE_FUZZ_FAIL("the answer's reader recorded a check\n");
   }
};

/* The days of text when it is 1 to 365 in decimal digits and nothing else, else -1. */
inline int
PlainPeriod(const std::string &text)
{
   if (text.empty()) {
      return -1;
   }
   long n = 0;
   for (char c : text) {
      if (c < '0' || c > '9') {
         return -1;
      }
      n = n * 10 + (c - '0');
      if (n > 1000) {
         n = 1000;   // past the range either way
      }
   }
   return n >= 1 && n <= 365 ? (int)n : -1;
}

inline void
CheckPeriod(const std::string &text)
{
   std::string z = text.substr(0, text.find('\0'));   // what the reader sees of a C string
   int days = -7;
   bool ok = cui::WebUpdate::ParsePeriod(z.c_str(), &days);
   int expect = PlainPeriod(z);
   if (ok != (expect > 0) || (ok ? days != expect : days != -7)) {
      WEBUPDATE_FUZZ_FAIL("period \"%.40s\" read as %d (%d), expected %d\n", z.c_str(), days, ok,
                          expect);
   }
}

struct Answer {
   bool update = false;
   std::string info = "-";
   std::string message = "-";
   Schedule schedule;
};

inline void
Read(FILE *f, Answer *a)
{
   a->update = cui::WebUpdate::ParseAnswer(f, &a->info, &a->message, &a->schedule);
   if (a->schedule.sets > 1) {
      WEBUPDATE_FUZZ_FAIL("the period was set %d times\n", a->schedule.sets);
   }
   if (a->schedule.sets == 1 &&
       (a->schedule.period != cui::Prefs::PERIOD_CUSTOM || a->schedule.value < 1 ||
        a->schedule.value > 365)) {
      WEBUPDATE_FUZZ_FAIL("the period became %d, %d days\n", (int)a->schedule.period,
                          a->schedule.value);
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   std::string bytes((const char *)data, size);
   // A memory stream of no bytes is refused; an empty answer is an empty file.
   FILE *f = size > 0 ? fmemopen(&bytes[0], size, "r") : tmpfile();
   if (f == nullptr) {
      WEBUPDATE_FUZZ_FAIL("no stream\n");
   }
   Answer first, second;
   Read(f, &first);
   Read(f, &second);
   fclose(f);
   if (first.update != second.update || first.info != second.info ||
       first.message != second.message || first.schedule.sets != second.schedule.sets ||
       first.schedule.value != second.schedule.value) {
      WEBUPDATE_FUZZ_FAIL("a second read of the same file gave another answer\n");
   }
   CheckPeriod(std::string((const char *)data, size));
   size_t at = 0;
   while (at < size) {
      size_t nl = bytes.find('\n', at);
      std::string line = bytes.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      size_t eq = line.find('=');
      if (eq != std::string::npos) {
         CheckPeriod(line.substr(eq + 1));
      }
      at = nl == std::string::npos ? size : nl + 1;
   }
}

/* Answers as the update server writes them. */
inline std::vector<std::string>
Seeds()
{
   return {
      "update = \"1\"\ninfo = \"Version 2 is out\"\nmessage = \"Get it now\"\nperiod = \"30\"\n",
      "update = \"false\"\n",
      "Update=TRUE\nINFO=\"a \\\"quoted\\\" text\"\nPeriod=365\n",
      "# a comment\nupdate = \"0\"\nperiod = \"0\"\nperiod = \"007\"\nmessage = \"last\"\n",
      "period = \"366\"\ninfo = \"\"\nupdate",
   };
}

}  // namespace webupdatefuzz

#endif
