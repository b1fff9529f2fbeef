/*
 * Bounded string operations.  The panicking family names the address it was
 * called from, so the message identifies the offending call site; those
 * functions must therefore not be inlined into their callers.
 */
#include "string/str.h"

#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"

// Formats, copies and joins narrow and wide strings within a stated capacity, which counts
// characters (wchar_t elements in the wide half) and includes the terminator. Text that does not
// fit makes the plain formatters return -1, makes the copying, appending and Sprintf-style
// functions panic, and makes the allocating ones find a larger buffer. The variadic formatters
// hand their argument list to a va_list counterpart, and Str_Vsnprintf and Str_Vsnwprintf decide
// what counts as too small. Nothing is shared between calls.
#define NOINLINE __attribute__((noinline))

// Does not return, so the code after each size check may rely on the text fitting.
static NORETURN void BufferTooSmall(int line, const void *caller)
{
   Panic("%s:%d Buffer too small 0x%" PRIxPTR "\n", __FILE__, line, (uintptr_t)caller);
}

// Expands in the function that uses it, so it gives that function's return address. Used inside
// BufferTooSmall it would point back into this file instead of at the offending call.
#define CALLER() __builtin_return_address(0)

int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list ap)
{
   int ret = vsnprintf(buf, size, format, ap);
   if (ret < 0) {
      /* A format error leaves the buffer unspecified: hand back an empty text. */
      if (size > 0) {
         buf[0] = '\0';
      }
      return -1;
   }
   // vsnprintf reports the length the full text needs, without the terminator. With size 8, a
   // 7-character text returns 7, while an 8-character one is cut to 7 and gives -1. A size of 0
   // always gives -1.
   if ((size_t)ret >= size) {
      return -1;
   }
   return ret;
}

int Str_Snprintf(char *buf, size_t size, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int ret = Str_Vsnprintf(buf, size, format, ap);
   va_end(ap);
   return ret;
}

NOINLINE int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int ret = Str_Vsnprintf(buf, maxSize, format, ap);
   va_end(ap);
   // A format error also arrives as -1 and panics with the same message.
   if (ret == -1) {
      BufferTooSmall(__LINE__, CALLER());
   }
   return ret;
}

NOINLINE char *Str_Strcpy(char *dst, const char *src, size_t maxSize)
{
   size_t len = strlen(src);
   if (len >= maxSize) {
      BufferTooSmall(__LINE__, CALLER());
   }
   return (char *)memcpy(dst, src, len + 1);
}

NOINLINE char *Str_Strcat(char *dst, const char *src, size_t maxSize)
{
   size_t d = strlen(dst);
   size_t s = strlen(src);
   // The first test catches a sum that wrapped. With maxSize 8 and 3 characters present, 4 more
   // fit with the terminator and 5 panic.
   if (d + s < d || d + s >= maxSize) {
      BufferTooSmall(__LINE__, CALLER());
   }
   memcpy(dst + d, src, s + 1);
   return dst;
}

NOINLINE char *Str_Strncat(char *buf, size_t bufSize, const char *src, size_t n)
{
   // bufSize - len is the room including the terminator. With bufSize 8 and 5 present it is 3: n =
   // 2 passes without measuring src, while n = 10 passes for "ab" and panics for "abc".
   size_t len = strlen(buf);
   /* Written as subtractions so that a huge n cannot wrap the test. */
   if (len >= bufSize || (n >= bufSize - len && strlen(src) >= bufSize - len)) {
      BufferTooSmall(__LINE__, CALLER());
   }
   return strncat(buf, src, n);
}

// The caller frees the result. On failure *length is left untouched.
char *Str_Vasprintf(size_t *length, const char *format, va_list ap)
{
   char *buf = NULL;
   int ret = vasprintf(&buf, format, ap);
   if (ret < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)ret;
   }
   return buf;
}

char *Str_Asprintf(size_t *length, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   char *ret = Str_Vasprintf(length, format, ap);
   va_end(ap);
   return ret;
}

// Changes the string in place. Only ASCII letters are touched, whatever the locale, so bytes of
// multibyte characters stay as they are.
char *_Str_ToLower(char *str)
{
   for (char *p = str; *p != '\0'; p++) {
      if (*p >= 'A' && *p <= 'Z') {
         *p = (char)(*p + ('a' - 'A'));
      }
   }
   return str;
}

char *_Str_ToUpper(char *str)
{
   for (char *p = str; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = (char)(*p - ('a' - 'A'));
      }
   }
   return str;
}

// The caller frees the copy, which is NULL when memory runs out.
char *Str_Strdup(const char *str)
{
   ASSERT(str != NULL);
   return strdup(str);
}

int Str_Vsnwprintf(wchar_t *buf, size_t size, const wchar_t *format, va_list ap)
{
   // Without this, buf[size - 1] below would index far outside the buffer.
   if (size == 0) {
      return -1;
   }
   int ret = vswprintf(buf, size, format, ap);
   ASSERT(ret == -1 || (size_t)ret <= size);
   // Unlike vsnprintf, vswprintf does not report the length needed, so -1 is all a caller learns.
   // The terminator is written here so that buf ends in bounds after a failure too.
   if (ret == -1 || (size_t)ret == size) {
      buf[size - 1] = L'\0';
      return -1;
   }
   return ret;
}

int Str_Snwprintf(wchar_t *buf, size_t size, const wchar_t *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int ret = Str_Vsnwprintf(buf, size, format, ap);
   va_end(ap);
   return ret;
}

NOINLINE int Str_Swprintf(wchar_t *buf, size_t maxSize, const wchar_t *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int ret = Str_Vsnwprintf(buf, maxSize, format, ap);
   va_end(ap);
   if (ret == -1) {
      BufferTooSmall(__LINE__, CALLER());
   }
   return ret;
}

NOINLINE wchar_t *Str_Wcscpy(wchar_t *dst, const wchar_t *src, size_t maxSize)
{
   size_t len = wcslen(src);
   if (len >= maxSize) {
      BufferTooSmall(__LINE__, CALLER());
   }
   // wmemcpy counts wide characters, not bytes, so len + 1 covers the text and its terminator.
   return wmemcpy(dst, src, len + 1);
}

NOINLINE wchar_t *Str_Wcscat(wchar_t *dst, const wchar_t *src, size_t maxSize)
{
   size_t d = wcslen(dst);
   size_t s = wcslen(src);
   if (d + s < d || d + s >= maxSize) {
      BufferTooSmall(__LINE__, CALLER());
   }
   wmemcpy(dst + d, src, s + 1);
   return dst;
}

NOINLINE wchar_t *Str_Wcsncat(wchar_t *buf, size_t bufSize, const wchar_t *src, size_t n)
{
   size_t len = wcslen(buf);
   // src is measured only when n reaches the remaining room, as in Str_Strncat.
   if (len >= bufSize || (n >= bufSize - len && wcslen(src) >= bufSize - len)) {
      BufferTooSmall(__LINE__, CALLER());
   }
   return wcsncat(buf, src, n);
}

/*
 * vswprintf answers -1 both for "too small" and for an encoding error, so
 * grow by doubling but give up on EILSEQ and at INT_MAX wide characters
 * (the most it can ever report) instead of growing without end.
 */
wchar_t *Str_Vaswprintf(size_t *length, const wchar_t *format, va_list ap)
{
   size_t capacity = wcslen(format);
   wchar_t *buf = NULL;

   if (capacity == 0) {
      capacity = 1;
   }
   for (;;) {
      // Checked before doubling, so capacity never exceeds INT_MAX. A format of 3 characters is
      // tried with 6, 12, 24 and so on.
      if (capacity > (size_t)INT_MAX / 2) {
         free(buf);
         return NULL;
      }
      capacity *= 2;
      // Kept apart from buf because a failed realloc leaves the old block allocated, and it still
      // has to be freed.
      wchar_t *grown = (wchar_t *)realloc(buf, capacity * sizeof *buf);
      if (grown == NULL) {
         free(buf);
         return NULL;
      }
      buf = grown;

      va_list aq;
      // Formatting uses up a va_list, so each try needs its own copy of the untouched ap.
      va_copy(aq, ap);
      // Cleared so that an EILSEQ left by earlier code is not taken for this try's error.
      errno = 0;
      int ret = Str_Vsnwprintf(buf, capacity, format, aq);
      va_end(aq);
      if (ret != -1) {
         if (length != NULL) {
            *length = (size_t)ret;
         }
         return buf;
      }
      if (errno == EILSEQ) {
         free(buf);
         return NULL;
      }
   }
}

wchar_t *Str_Aswprintf(size_t *length, const wchar_t *format, ...)
{
   va_list ap;
   va_start(ap, format);
   wchar_t *ret = Str_Vaswprintf(length, format, ap);
   va_end(ap);
   return ret;
}
