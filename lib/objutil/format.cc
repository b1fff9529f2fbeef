/*
 * Typed format items and their renderers, the stack-trace printer, time
 * values and session identifiers.
 */
#include "objutil/oruIO.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/time.h>
#include <time.h>

#include "string/str.h"

namespace oru {
namespace IO {

// Turns typed values into text on a Writer, and converts between epoch seconds and broken-down
// local time. An Item function pairs a value, or the address of one, with the renderer that reads
// it back, so both must agree on the stored type. Strings, objects and date records are held by
// address and must outlive the item. Numbers pass through a short-lived String, dates and
// durations through fixed buffers.
static void
WriteText(Writer *w, const char *text)
{
   w->Write(text, (int)strlen(text));
}

void
FormatBool(Writer *w, const void *value, int)
{
   WriteText(w, *(const bool *)value ? "true" : "false");
}

/* The number formatting of StringLib, written out. */
template <typename T>
static void
WriteVia(Writer *w, void (*format)(T, String &), T value)
{
   String s;
   format(value, s);
   w->Write(s.Chars(), s.Length());
}

void FormatInt(Writer *w, const void *v, int) { WriteVia(w, StringLib::FormatInt, *(const int *)v); }

void
FormatInt64(Writer *w, const void *v, int)
{
   WriteVia(w, StringLib::FormatInt64, *(const int64_t *)v);
}

void
FormatCString(Writer *w, const void *value, int)
{
   const char *s = *(const char *const *)value;
   WriteText(w, s == nullptr ? "(null)" : s);
}

// There is no null check because Item takes a reference, so the stored address is not null.
void
FormatString(Writer *w, const void *value, int)
{
   const String *s = *(const String *const *)value;
   w->Write(s->Chars(), s->Length());
}

void
FormatObject(Writer *w, const void *value, int)
{
   const Interface *o = *(const Interface *const *)value;
   if (o == nullptr) {
      WriteText(w, "(null)");
      return;
   }
   String s;
   o->Describe(s);
   w->Write(s.Chars(), s.Length());
}

void
FormatPointer(Writer *w, const void *value, int)
{
   const void *p = *(const void *const *)value;
   if (p == nullptr) {
      WriteText(w, "(null)");
      return;
   }
   WriteVia(w, StringLib::FormatPointer, p);
}

// Hex32Item stored the bits as an int and the cast restores them: 0xFFFFFFFF travels as -1 and
// comes out unchanged.
void
FormatHex32(Writer *w, const void *v, int)
{
   WriteVia(w, StringLib::FormatHex32, (unsigned)*(const int *)v);
}

void
FormatHex64(Writer *w, const void *v, int)
{
   WriteVia(w, StringLib::FormatHex64, *(const int64_t *)v);
}

// Hours wrap at 100: 3723004 ms gives 01:02:03.004, while 360000000 ms, which is 100 hours, gives
// 00:00:00.000.
void
FormatDuration(Writer *w, const void *value, int)
{
   int64_t ms = *(const int64_t *)value;
   char buf[48];
   int n = snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", (int)(ms / 3600000 % 100),
                    (int)(ms % 3600000 / 60000), (int)(ms % 60000 / 1000), (int)(ms % 1000));
   w->Write(buf, n);
}

static void
WriteDateTime(Writer *w, const TimeLib::DateTime &d)
{
   char buf[96];
   int n = snprintf(buf, sizeof buf, "%02d%02d-%02d-%02d %02d:%02d:%02d", d.century, d.year,
                    d.month, d.day, d.hour, d.minute, d.second);
   w->Write(buf, n);
}

void
FormatTime(Writer *w, const void *value, int)
{
   TimeLib::DateTime d;
   TimeLib::ToDateTime(*(const int64_t *)value / 1000, d);
   WriteDateTime(w, d);
}

void
FormatDateTime(Writer *w, const void *value, int)
{
   WriteDateTime(w, **(const TimeLib::DateTime *const *)value);
}

// nullptr fits only this overload, so the integer ones can call it to start from a cleared
// payload.
static FormatItem
Make(FormatItem::Renderer r, const void *p)
{
   FormatItem it;
   it.render = r;
   it.v.l = 0;
   it.v.p = p;
   return it;
}

static FormatItem
Make(FormatItem::Renderer r, int64_t l)
{
   FormatItem it = Make(r, nullptr);
   it.v.l = l;
   return it;
}

static FormatItem
Make(FormatItem::Renderer r, int i)
{
   FormatItem it = Make(r, nullptr);
   it.v.i = i;
   return it;
}

FormatItem
Item(bool b)
{
   FormatItem it = Make(FormatBool, nullptr);
   it.v.b = b;
   return it;
}

FormatItem Item(int i) { return Make(FormatInt, i); }
FormatItem Item(int64_t l) { return Make(FormatInt64, l); }
FormatItem Item(const char *s) { return Make(FormatCString, (const void *)s); }
FormatItem Item(const String &s) { return Make(FormatString, (const void *)&s); }
FormatItem ObjectItem(const Interface *o) { return Make(FormatObject, (const void *)o); }
FormatItem PointerItem(const void *p) { return Make(FormatPointer, p); }
// The cast is needed: an unsigned argument would be ambiguous between the int and int64_t
// overloads of Make.
FormatItem Hex32Item(unsigned v) { return Make(FormatHex32, (int)v); }
FormatItem Hex64Item(int64_t v) { return Make(FormatHex64, v); }
FormatItem DurationItem(int64_t ms) { return Make(FormatDuration, ms); }
FormatItem TimeItem(int64_t ms) { return Make(FormatTime, ms); }
FormatItem detail::DateTimeItem(const void *record) { return Make(FormatDateTime, record); }

// Drops the first two records, then prints a line for each remaining one with the best position
// known: function with file and line, function with offset, module with offset, or the bare
// address. An empty list prints nothing.
void
WriteStackTrace(Writer *w, const Throwable *e)
{
   const TraceRecord *r = e->GetTrace();
   for (int skip = 0; skip < 2 && r != nullptr; skip++) {
      r = r->next;
   }
   for (; r != nullptr; r = r->next) {
      WriteText(w, "   at ");
      char buf[48];
      if (!r->function.IsEmpty()) {
         w->Write(r->function.Chars(), r->function.Length());
         if (!r->file.IsEmpty()) {
            WriteText(w, "(");
            w->Write(r->file.Chars(), r->file.Length());
            int n = snprintf(buf, sizeof buf, ":%d)", r->line);
            w->Write(buf, n);
         } else {
            // Only the low 32 bits are shown, zero-padded: 0x1a2b prints as +00001a2b.
            int n = snprintf(buf, sizeof buf, "+%08x", (unsigned)r->offset);
            w->Write(buf, n);
         }
      } else if (!r->module.IsEmpty()) {
         w->Write(r->module.Chars(), r->module.Length());
         int n = snprintf(buf, sizeof buf, "+%08x", (unsigned)r->offset);
         w->Write(buf, n);
      } else {
         int n = snprintf(buf, sizeof buf, "%8p", (const void *)r->address);
         w->Write(buf, n);
      }
      w->Write(LineEnd().Chars(), LineEnd().Length());
   }
}

const String &
LineEnd()
{
   // Never destroyed, so text written during process exit can still use it.
   static const String *eol = new String(String::BORROW, "\n");
   return *eol;
}

}  // namespace IO

namespace TimeLib {

// This is wall-clock time: setting the system clock can move it backwards.
int64_t
NowMillis()
{
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// Gives local time. A negative or unconvertible value yields the epoch instead of an error.
void
ToDateTime(int64_t seconds, DateTime &out)
{
   struct tm tm;
   time_t t = (time_t)seconds;
   if (seconds < 0 || localtime_r(&t, &tm) == nullptr) {
      t = 0;
      localtime_r(&t, &tm);
   }
   // tm_year counts from 1900: 2024 is 124, giving century 1 + 19 = 20 and year 24.
   out.century = tm.tm_year / 100 + 19;
   out.year = tm.tm_year % 100;
   out.month = tm.tm_mon + 1;
   out.day = tm.tm_mday;
   out.hour = tm.tm_hour;
   out.minute = tm.tm_min;
   out.second = tm.tm_sec;
   out.millisecond = 0;
   // tm_gmtoff is seconds east of UTC with daylight time included; offset is minutes west, so
   // UTC+2 gives -120.
   out.offset = (int)(-tm.tm_gmtoff / 60);
   out.daylight = tm.tm_isdst != 0;
   snprintf(out.zone, sizeof out.zone, "%s", tm.tm_zone != nullptr ? tm.tm_zone : "");
}

// Undoes the host zone that mktime applies, then applies the record's own offset. Take noon with
// daylight set and offset -120, on a host at UTC+1 observing summer time: mktime gives 10:00 UTC,
// subtracting timezone (-3600) 11:00, adding 3600 12:00, and adding -7200 10:00 UTC again.
int64_t
FromDateTime(const DateTime &dt)
{
   struct tm tm;
   memset(&tm, 0, sizeof tm);
   tm.tm_year = dt.century * 100 + dt.year - 1900;
   tm.tm_mon = dt.month - 1;
   tm.tm_mday = dt.day;
   tm.tm_hour = dt.hour;
   tm.tm_min = dt.minute;
   tm.tm_sec = dt.second;
   tm.tm_isdst = dt.daylight ? 1 : 0;
   struct tm ignored;
   time_t zero = 0;
   localtime_r(&zero, &ignored);
   // timezone must be set before the next statement, which may read it before mktime has run.
   tzset();
   int64_t t = (int64_t)mktime(&tm) - timezone;
   if (dt.daylight) {
      t += 3600;
   }
   return t + (int64_t)dt.offset * 60;
}

void
CurrentDateTime(DateTime &out)
{
   ToDateTime((int64_t)time(nullptr), out);
}

void
SessionDirectory(String &out)
{
   out.Assign(String::BORROW, "/var/tmp/session");
}

/* Four values from the kernel's generator; the text form is unchanged. */
void
NewSessionId(String &out)
{
   // Cleared first, so a failure below leaves out empty.
   out.Clear();
   uint32_t v[4];
   size_t got = 0;
   while (got < sizeof v) {
      // A short count continues where it stopped and an interrupted call is repeated until all 16
      // bytes are filled; other errors throw.
      ssize_t n = getrandom((char *)v + got, sizeof v - got, 0);
      if (n > 0) {
         got += (size_t)n;
      } else if (n < 0 && errno != EINTR) {
         IO::ThrowSystemError();
      }
   }
   char buf[64];
   Str_Sprintf(buf, sizeof buf, "%8x-%4x-%4x-%4x-%4x%4x%4x", v[0], v[1] & 0xffff, v[1] >> 16,
               v[2] & 0xffff, v[2] >> 16, v[3] & 0xffff, v[3] >> 16);
   out.Assign(String::COPY, buf);
}

}  // namespace TimeLib
}  // namespace oru
