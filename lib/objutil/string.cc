/*
 * oru::String: a (mode, data, owned, length) value.  Mode 1 owns `owned`
 * (== data, NUL-terminated); mode 2 borrows data, which need not be
 * terminated.  Library-made empty strings borrow the literal "".
 */
#include "objutil/oru.h"

#include <stdio.h>
#include <string.h>

namespace oru {

// Shared by all empty strings. It is only ever borrowed, so Release never frees it.
static const char kEmpty[] = "";

String::String() : mode(BORROW), data(kEmpty), owned(nullptr), length(0) {}

// The members must hold the empty borrowed state before Assign runs, because Assign starts with
// Release, which reads mode and owned.
String::String(Mode m, char *chars, int len) : mode(BORROW), data(kEmpty), owned(nullptr), length(0)
{
   Assign(m, chars, len);
}

String::String(Mode m, const char *chars, int len)
   : mode(BORROW), data(kEmpty), owned(nullptr), length(0)
{
   Assign(m, chars, len);
}

String::String(Mode m, const char *text) : mode(BORROW), data(kEmpty), owned(nullptr), length(0)
{
   Assign(m, text);
}

String::String(Mode m, String &src) : mode(BORROW), data(kEmpty), owned(nullptr), length(0)
{
   Assign(m, src);
}

String::String(Mode m, const String &src) : mode(BORROW), data(kEmpty), owned(nullptr), length(0)
{
   Assign(m, src);
}

String::~String()
{
   Release();
}

// Leaves a valid empty string, so it can be repeated and every Assign can start from a known
// state.
void
String::Release()
{
   if (mode == ADOPT && owned != nullptr) {
      delete[] owned;
   }
   mode = BORROW;
   owned = nullptr;
   data = kEmpty;
   length = 0;
}

/* Owned copy of len characters; a null source gives a null buffer. */
void
String::Init(Mode, const char *chars, int len, bool)
{
   // Callers release first; a buffer still held in owned would be lost here.
   mode = ADOPT;
   length = len;
   if (chars == nullptr) {
      owned = nullptr;
      data = nullptr;
      return;
   }
   owned = new char[len + 1];
   memcpy(owned, chars, len);
   owned[len] = '\0';
   data = owned;
}

// With ADOPT the string takes over chars and later frees it with delete[], so it must come from
// new char[]. The old content is released first, so chars must not point into this string's own
// buffer.
void
String::Assign(Mode m, char *chars, int len)
{
   Release();
   if (m == BORROW) {
      data = chars;
      length = len;
   } else if (m == ADOPT) {
      mode = ADOPT;
      owned = chars;
      data = chars;
      length = len;
   } else {
      Init(m, chars, len, false);
   }
}

// A const source cannot be handed over, so ADOPT copies here just as COPY does. Whether the
// pointer is const thus decides who owns the buffer.
void
String::Assign(Mode m, const char *chars, int len)
{
   Release();
   if (m == BORROW) {
      data = chars;
      length = len;
   } else {
      Init(m, chars, len, false);
   }
}

void
String::Assign(Mode m, const char *text)
{
   // A null text becomes null data with length 0 in every mode, unlike the empty string, whose
   // data is "".
   Assign(m, text, text == nullptr ? 0 : (int)strlen(text));
}

void
String::Assign(Mode m, String &src)
{
   // Without this test Release would throw away the characters about to be assigned.
   if (&src == this) {
      return;
   }
   Release();
   if (m == BORROW) {
      data = src.data;
      length = src.length;
   } else if (src.length == 0) {
      // the borrowed empty string
   } else if (m == ADOPT && src.mode == ADOPT && src.owned != nullptr) {
      // Moves the buffer without copying. src keeps its data and length but now borrows from this
      // string, so it stays readable only as long as this string keeps the buffer.
      mode = ADOPT;
      owned = src.owned;
      data = src.data;
      length = src.length;
      src.mode = BORROW;
      src.owned = nullptr;
   } else {
      Init(m, src.data, src.length, false);
   }
}

// ADOPT cannot strip a const source of its buffer, so it copies. An empty source leaves the state
// Release has set.
void
String::Assign(Mode m, const String &src)
{
   if (&src == this) {
      return;
   }
   Release();
   if (m == BORROW) {
      data = src.data;
      length = src.length;
   } else if (src.length != 0) {
      Init(m, src.data, src.length, false);
   }
}

void
String::Clear()
{
   Release();
}

static void
ThrowIndex(int index)
{
   char buf[24];
   snprintf(buf, sizeof buf, "%d", index);
   throw new IndexOutOfBoundsException((const char *)buf);
}

// Both ends are inclusive: from 1 to 3 of "hello" is "ell", length 3 - 1 + 1. An empty range
// cannot be expressed, and from greater than to raises the index exception.
void
String::Substring(Mode m, const String &src, int from, int to)
{
   if (from < 0 || from > to) {
      ThrowIndex(from);
   }
   if (to >= src.length) {
      ThrowIndex(to);
   }
   const char *start = src.data + from;
   int len = to - from + 1;
   if (&src == this) {
      // Copy before releasing our own characters.
      String tmp(COPY, start, len);
      // Adopting takes over the buffer of tmp, so the characters are copied once and not twice.
      Assign(ADOPT, tmp);
      return;
   }
   // A slice of another string's buffer cannot be freed by itself, so ADOPT is turned into COPY.
   Assign(m == BORROW ? BORROW : COPY, start, len);
}

void
String::CheckIndex(int index) const
{
   if (index < 0 || index > length) {
      throw new IndexOutOfBoundsException();
   }
}

// The caller gets a buffer to free with delete[]. If the string owned it, data and length stay and
// now borrow from that buffer, so the string must not be read after the caller frees it. A
// borrowed string is left unchanged and gives a copy.
char *
String::Detach()
{
   if (mode == ADOPT && owned != nullptr) {
      char *buf = owned;
      owned = nullptr;
      mode = BORROW;
      return buf;
   }
   return CopyChars();
}

char *
String::CopyChars() const
{
   char *buf = new char[length + 1];
   if (length > 0) {
      memcpy(buf, data, length);
   }
   buf[length] = '\0';
   return buf;
}

int
String::CompareTo(const String &other) const
{
   if (length == other.length) {
      return length == 0 ? 0 : strncmp(data, other.data, length);
   }
   // Different lengths are compared over the shorter one first: "ab" against "abc" ties on 2
   // characters, and the shorter string then sorts first with -1.
   int n = length < other.length ? length : other.length;
   int r = n == 0 ? 0 : strncmp(data, other.data, n);
   if (r != 0) {
      return r;
   }
   return length < other.length ? -1 : 1;
}

bool
String::Equals(const String &other) const
{
   // The length test keeps null data, which an empty string may have, away from memcmp.
   return length == other.length && (length == 0 || memcmp(data, other.data, length) == 0);
}

bool
String::Equals(const char *text) const
{
   size_t n = strlen(text);
   return (size_t)length == n && (length == 0 || memcmp(data, text, n) == 0);
}

// A region outside the string is a plain mismatch, not an exception.
bool
String::RegionMatches(int offset, const char *chars, int n) const
{
   return offset >= 0 && n >= 0 && offset + n <= length &&
          (n == 0 || memcmp(data + offset, chars, n) == 0);
}

int
String::CompareN(const String &other, int n) const
{
   return strncmp(data, other.data, n);
}

int
String::CompareN(const char *chars, int n) const
{
   return strncmp(data, chars, n);
}

// The result is a new[] buffer that the caller adopts or frees. The length tests keep null data
// away from memcpy.
static char *
Join(const char *a, int alen, const char *b, int blen)
{
   char *buf = new char[alen + blen + 1];
   if (alen > 0) {
      memcpy(buf, a, alen);
   }
   if (blen > 0) {
      memcpy(buf + alen, b, blen);
   }
   buf[alen + blen] = '\0';
   return buf;
}

char *
String::Concat(const String &other) const
{
   return Join(data, length, other.data, other.length);
}

char *
String::Concat(const char *other) const
{
   return Join(data, length, other, (int)strlen(other));
}

char *
String::Concat(const char *a, const String &b)
{
   return Join(a, (int)strlen(a), b.data, b.length);
}

void
String::Concat(const String &a, const String &b, String &result)
{
   int n = a.length + b.length;
   // Join has finished reading before Assign releases the old content of result, so result may be
   // a or b itself.
   result.Assign(ADOPT, Join(a.data, a.length, b.data, b.length), n);
}

void
String::Concat(const String &a, const char *b, String &result)
{
   int blen = (int)strlen(b);
   result.Assign(ADOPT, Join(a.data, a.length, b, blen), a.length + blen);
}

void
String::Concat(const char *a, const String &b, String &result)
{
   int alen = (int)strlen(a);
   result.Assign(ADOPT, Join(a, alen, b.data, b.length), alen + b.length);
}

int
String::IndexOf(char c, int from) const
{
   // A negative start is taken as 0; one past the end finds nothing.
   for (int i = from < 0 ? 0 : from; i < length; i++) {
      if (data[i] == c) {
         return i;
      }
   }
   return -1;
}

static int
FindFirst(const char *hay, int hlen, const char *sub, int slen)
{
   // An empty substring is found at 0, even in an empty string.
   if (slen == 0) {
      return 0;
   }
   for (int i = 0; i + slen <= hlen; i++) {
      if (memcmp(hay + i, sub, slen) == 0) {
         return i;
      }
   }
   return -1;
}

static int
FindLast(const char *hay, int hlen, const char *sub, int slen)
{
   // A substring longer than the text makes the first i negative, so the loop is skipped and -1
   // returned. An empty one matches at hlen.
   for (int i = hlen - slen; i >= 0; i--) {
      if (memcmp(hay + i, sub, slen) == 0) {
         return i;
      }
   }
   return -1;
}

static int
FindAny(const char *hay, int hlen, const char *set, int slen)
{
   for (int i = 0; i < hlen; i++) {
      if (memchr(set, hay[i], slen) != nullptr) {
         return i;
      }
   }
   return -1;
}

int
String::IndexOf(const String &sub) const
{
   return FindFirst(data, length, sub.data, sub.length);
}

int
String::IndexOf(const char *sub) const
{
   return FindFirst(data, length, sub, (int)strlen(sub));
}

int
String::IndexOfAny(const String &set) const
{
   return FindAny(data, length, set.data, set.length);
}

int
String::IndexOfAny(const char *set) const
{
   return FindAny(data, length, set, (int)strlen(set));
}

int
String::LastIndexOf(char c) const
{
   for (int i = length - 1; i >= 0; i--) {
      if (data[i] == c) {
         return i;
      }
   }
   return -1;
}

int
String::LastIndexOf(const String &sub) const
{
   return FindLast(data, length, sub.data, sub.length);
}

int
String::LastIndexOf(const char *sub) const
{
   return FindLast(data, length, sub, (int)strlen(sub));
}

void
String::SetDescription(const void *object, const char *className)
{
   char addr[32];
   int n = snprintf(addr, sizeof addr, "%8p", object);
   int clen = (int)strlen(className);
   // Room for the name, the "@", the address and a terminator. For "Foo" and a 12-character
   // address that is 17 bytes and a length of 16; the second memcpy brings the terminator along.
   char *buf = new char[clen + 1 + n + 1];
   memcpy(buf, className, clen);
   buf[clen] = '@';
   memcpy(buf + clen + 1, addr, n + 1);
   Assign(ADOPT, buf, clen + 1 + n);
}

/*
 * Step, index and rest borrow from this path.  A "[" without "]" raises
 * NumberRangeException; a malformed index the errors of ParseInt.
 */
void
String::SplitPathStep(String &step, int &index, String &rest) const
{
   // For "/a[3]/b" step becomes "a", index 3 and rest "b". step and rest are assigned while this
   // path is still being read, so neither may be this string.
   int i = 0;
   while (i < length && data[i] == '/') {
      i++;
   }
   // An empty path or one of slashes alone has no step; index is left as it was.
   if (i == length) {
      step.Clear();
      rest.Clear();
      return;
   }
   int start = i;
   while (i < length && data[i] != '/' && data[i] != '[') {
      i++;
   }
   step.Assign(BORROW, data + start, i - start);
   index = 0;
   if (i < length && data[i] == '[') {
      int close = IndexOf(']', i + 1);
      if (close < 0) {
         throw new NumberRangeException();
      }
      index = StringLib::ParseInt(data + i + 1, close - i - 1);
      i = close + 1;
   }
   // Dropping the slashes here makes "a/" end with an empty rest, which is how LastPathStep knows
   // it is done.
   while (i < length && data[i] == '/') {
      i++;
   }
   if (i < length) {
      rest.Assign(BORROW, data + i, length - i);
   } else {
      rest.Clear();
   }
}

void
String::LastPathStep(String &step) const
{
   // Walks a borrowed view, leaving this path untouched. For "/a/b[2]/c/" step is in turn "a", "b"
   // and "c". The result borrows from this path's characters and must not outlive them.
   String rest(BORROW, *this);
   step.Clear();
   while (!rest.IsEmpty()) {
      String next;
      int index = 0;
      // The remainder goes into a separate string because SplitPathStep may not write to the one
      // it reads. Indexes are dropped but still parsed, so a malformed one anywhere in the path
      // raises.
      rest.SplitPathStep(step, index, next);
      rest.Assign(BORROW, next);
   }
}

}  // namespace oru
