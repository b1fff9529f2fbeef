/*
 * C-string utilities, number formatting and parsing, the 31-multiplier hash
 * and RFC 4648 Base64 of oru::StringLib.
 */
#include "objutil/oru.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace oru {
namespace StringLib {

int Length(const char *s) { return (int)strlen(s); }
bool Equals(const char *a, const char *b) { return strcmp(a, b) == 0; }
int Compare(const char *a, const char *b) { return strcmp(a, b); }
// The characters are uninitialised, where NewZeroArray clears them. Both results go back through
// DeleteArray, not Free.
char *NewArray(int n) { return new char[n]; }

char *
NewZeroArray(int n)
{
   return new char[n]();
}

void DeleteArray(char *a) { delete[] a; }

char *
Duplicate(const char *s)
{
   size_t n = strlen(s) + 1;
   char *d = new char[n];
   memcpy(d, s, n);
   return d;
}

// Nothing checks the range: the caller guarantees that len bytes can be read from s + offset.
char *
CopyRange(const char *s, int offset, int len)
{
   char *d = new char[len + 1];
   memcpy(d, s + offset, len);
   d[len] = '\0';
   return d;
}

char *
Concat(const char *a, const char *b)
{
   size_t na = strlen(a), nb = strlen(b);
   char *d = new char[na + nb + 1];
   memcpy(d, a, na);
   // Copies one byte more than the length of b, which brings the terminator along.
   memcpy(d + na, b, nb + 1);
   return d;
}

int
IndexOf(const char *s, char c)
{
   const char *p = strchr(s, c);
   // strchr also finds the terminator, so a search for '\0' is turned into "not found" explicitly.
   return p == nullptr || c == '\0' ? -1 : (int)(p - s);
}

int
IndexOf(const char *s, const char *sub)
{
   const char *p = strstr(s, sub);
   return p == nullptr ? -1 : (int)(p - s);
}

int
LastIndexOf(const char *s, char c)
{
   const char *p = strrchr(s, c);
   return p == nullptr || c == '\0' ? -1 : (int)(p - s);
}

// Returns null when memory runs out, where the array functions throw. Blocks from here go back
// through Free.
void *Malloc(size_t n) { return malloc(n); }
void Free(void *p) { free(p); }

/* Pointers print up to 14 characters here, so every buffer has room to spare. */
#define ORU_FORMAT(fmt, value, out)                         \
   do {                                                      \
      char buf_[64];                                         \
      int n_ = snprintf(buf_, sizeof buf_, fmt, value);      \
      (out).Assign(String::COPY, buf_, n_);                  \
   } while (0)

void FormatInt(int v, String &out) { ORU_FORMAT("%d", v, out); }
void FormatHex32(unsigned v, String &out) { ORU_FORMAT("%08x", v, out); }
void FormatPointer(const void *p, String &out) { ORU_FORMAT("%8p", p, out); }
void FormatUnsigned(unsigned v, String &out) { ORU_FORMAT("%u", v, out); }
void FormatInt64(int64_t v, String &out) { ORU_FORMAT("%lld", (long long)v, out); }
// The cast shows a negative value as its two's complement bits: -1 prints as sixteen f's, which
// ParseHexInt64 reads back as -1.
void FormatHex64(int64_t v, String &out) { ORU_FORMAT("%016llx", (unsigned long long)v, out); }
// The longest result, the largest float with its sign, has 39 digits, a point and 6 decimals, 47
// characters in all, and fits the macro's buffer.
void FormatFloat(float v, String &out) { ORU_FORMAT("%f", (double)v, out); }

/* A NUL-terminated copy of at most length bytes, so conversions never read past. */
class Bounded {
public:
   Bounded(const char *text, int length)
   {
      int n = 0;
      while (n < length && text[n] != '\0') {
         n++;
      }
      buf = new char[n + 1];
      memcpy(buf, text, n);
      buf[n] = '\0';
      len = n;
   }
   ~Bounded() { delete[] buf; }
   char *buf;
   int len;
};

// strtol skips leading white space and takes a sign; the loop after it allows trailing blanks.
// Text with no digits at all, empty or blank, gives 0, so the path step "a[]" has index 0.
static int
ParseLong(const char *text, int length, int base)
{
   Bounded b(text, length);
   char *end = nullptr;
   // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would look
   // like a new one.
   errno = 0;
   long v = strtol(b.buf, &end, base);
   while (*end == '\t' || *end == '\n' || *end == '\r' || *end == ' ') {
      end++;
   }
   // The comparison with the int range matters where long is wider than int. It comes before the
   // format test, so a number that is both too large and followed by junk raises the range error.
   if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      throw new NumberRangeException();
   }
   if (*end != '\0') {
      throw new NumberFormatException((const char *)end);
   }
   return (int)v;
}

int ParseInt(const char *text, int length) { return ParseLong(text, length, 10); }
// The value must fit a positive int unless a minus sign is given: "7fffffff" is accepted, while
// "80000000" raises NumberRangeException.
int ParseHexInt(const char *text, int length) { return ParseLong(text, length, 16); }

// Always throws. The message is the text from the offending character on: "12x4" reports "x4".
static void
ThrowFormat(const char *text, int at, int length)
{
   Bounded b(text + at, length - at);
   throw new NumberFormatException((const char *)b.buf);
}

int64_t
ParseInt64(const char *text, int length)
{
   if (length == 0) {
      return 0;
   }
   int i = 0;
   bool neg = false;
   if (text[0] == '+' || text[0] == '-') {
      neg = text[0] == '-';
      i = 1;
   }
   // Accumulate the magnitude unsigned; the negative range reaches one further.
   uint64_t limit = neg ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
   uint64_t v = 0;
   for (; i < length; i++) {
      char c = text[i];
      if (c < '0' || c > '9') {
         ThrowFormat(text, i, length);
      }
      unsigned d = (unsigned)(c - '0');
      // Tests before multiplying, so v never wraps. With v at 922337203685477580 a digit 7 passes
      // for either sign, while 8 passes only for a negative number, whose limit is one higher.
      if (v > (limit - d) / 10) {
         throw new NumberRangeException();
      }
      v = v * 10 + d;
   }
   // Negating while unsigned also works for the lowest int64_t, whose magnitude has no positive
   // signed counterpart.
   return neg ? (int64_t)(0 - v) : (int64_t)v;
}

int64_t
ParseHexInt64(const char *text, int length)
{
   if (length == 0) {
      return 0;
   }
   int i = 0;
   // The prefix counts only with a digit position after it, so "0x" alone fails on the "x".
   if (length > 2 && text[0] == '0' && text[1] == 'x') {
      i = 2;
   }
   uint64_t v = 0;
   for (; i < length; i++) {
      char c = text[i];
      unsigned d;
      if (c >= '0' && c <= '9') {
         d = (unsigned)(c - '0');
      } else if (c >= 'a' && c <= 'f') {
         d = (unsigned)(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
         d = (unsigned)(c - 'A' + 10);
      } else {
         ThrowFormat(text, i, length);
         return 0;
      }
      // A digit in the top four bits would be shifted out. Leading zeros leave them clear, so the
      // number of digits itself is not limited.
      if (v >> 60 != 0) {
         throw new NumberRangeException();
      }
      v = v << 4 | d;
   }
   return (int64_t)v;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void
Base64Encode(const void *src, int count, char *target, int &size)
{
   // Every started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8. A
   // null target asks for this size alone. No terminator is added or counted.
   int need = 4 * ((count + 2) / 3);
   if (target == nullptr) {
      size = need;
      return;
   }
   if (size < need) {
      throw NewRuntimeException("target buffer too small");
   }
   const unsigned char *s = (const unsigned char *)src;
   char *t = target;
   int i = 0;
   for (; i + 3 <= count; i += 3) {
      // Three bytes form one 24-bit number that is cut into four 6-bit table indexes, highest
      // first.
      unsigned v = (unsigned)s[i] << 16 | (unsigned)s[i + 1] << 8 | s[i + 2];
      *t++ = kB64[v >> 18];
      *t++ = kB64[v >> 12 & 63];
      *t++ = kB64[v >> 6 & 63];
      *t++ = kB64[v & 63];
   }
   if (count - i == 1) {
      // A single byte fills 8 of the 12 bits in two characters, the rest being zero: "M" becomes
      // "TQ==".
      unsigned v = (unsigned)s[i] << 16;
      *t++ = kB64[v >> 18];
      *t++ = kB64[v >> 12 & 63];
      *t++ = '=';
      *t++ = '=';
   } else if (count - i == 2) {
      unsigned v = (unsigned)s[i] << 16 | (unsigned)s[i + 1] << 8;
      *t++ = kB64[v >> 18];
      *t++ = kB64[v >> 12 & 63];
      *t++ = kB64[v >> 6 & 63];
      *t++ = '=';
   }
   size = need;
}

static int
B64Value(char c)
{
   if (c >= 'A' && c <= 'Z') return c - 'A';
   if (c >= 'a' && c <= 'z') return c - 'a' + 26;
   if (c >= '0' && c <= '9') return c - '0' + 52;
   if (c == '+') return 62;
   if (c == '/') return 63;
   return -1;
}

/*
 * "=" only in the last group's third and fourth places, and a third-place
 * pad only before a fourth one: "ab=c" would otherwise decode the c's bits
 * into nothing.
 */
void
Base64Decode(const char *src, int count, void *target, int &size)
{
   if (count % 4 != 0) {
      throw NewRuntimeException("sourceLen not a multiple of 4");
   }
   // An upper limit that ignores padding. A null target gets this figure, which can be up to two
   // more than the size reported after decoding.
   int provisional = count / 4 * 3;
   if (target == nullptr) {
      size = provisional;
      return;
   }
   // Room for the full figure is required even with padding, since the loop below writes three
   // bytes for every group.
   if (size < provisional) {
      throw NewRuntimeException("target buffer too small");
   }
   unsigned char *t = (unsigned char *)target;
   int out = provisional;
   for (int g = 0; g < count; g += 4) {
      bool last = g + 4 == count;
      unsigned v = 0;
      for (int k = 0; k < 4; k++) {
         char c = src[g + k];
         int d;
         if (c == '=') {
            bool ok = last && (k == 3 || (k == 2 && src[g + 3] == '='));
            if (!ok) {
               throw NewRuntimeException("bad character");
            }
            // A pad adds zero bits and takes one byte off the result. "TQ==" writes 4D 00 00, and
            // out drops from 3 to 1.
            d = 0;
            out--;
         } else {
            d = B64Value(c);
            if (d < 0) {
               throw NewRuntimeException("bad character");
            }
         }
         v = v << 6 | (unsigned)d;
      }
      t[g / 4 * 3] = (unsigned char)(v >> 16);
      t[g / 4 * 3 + 1] = (unsigned char)(v >> 8);
      t[g / 4 * 3 + 2] = (unsigned char)v;
   }
   // Set only after every group has decoded. On a bad character size keeps its old value, though
   // earlier groups are already in target.
   size = out;
}

}  // namespace StringLib
}  // namespace oru
