/*
 * Format-string conversion (web flavour only).
 */
#include "misc/fmtconv.h"

#ifdef QARSEN_WEB

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "misc/dynbuf.h"

namespace {

// Converts in a single pass: Convert pairs a parser with a verbatim writer and an insert writer,
// and both writers append to the same DynBuf. The parsers build no output; they pass pointers into
// the input or into short-lived locals, which a callback must use before it returns. Text in front
// of an argument is handed over before the argument, so output follows input order. The IPC writer
// differs: it ignores text and fills a slot chosen by position, in whatever order arguments
// arrive. An error from a parser or writer discards the buffer, and the caller gets the code with
// a NULL result.
bool
IsSpecifier(char c)
{
   return c != '\0' && strchr("ACEFGSXacdefginopsux", c) != NULL;
}

bool IsDigit19(char c) { return c >= '1' && c <= '9'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool
Append(DynBuf *b, const char *s, size_t n)
{
   return n == 0 || DynBuf_Append(b, s, n);
}

/* Runs parse with the two callbacks over a fresh buffer and hands out the NUL-terminated result. */
int
Convert(int (*parse)(FmtConvVerbatimFn, FmtConvInsertFn, void *, const char *),
        FmtConvVerbatimFn verbatim, FmtConvInsertFn insert, const char *in, bool ipc, char **out)
{
   *out = NULL;
   if (in == NULL) {
      return FMTCONV_ERR_MALFORMED;
   }
   DynBuf b;
   DynBuf_Init(&b);
   int ret = parse(verbatim, insert, &b, in);
   // The IPC writer leaves X in each slot it has only reserved, so an X still there means a gap:
   // "%2$s" alone yields ">X>s" and is refused. The size test comes first because an empty buffer
   // may have no block to search.
   if (ret == 0 && ipc && DynBuf_GetSize(&b) > 0 &&
       memchr(DynBuf_Get(&b), 'X', DynBuf_GetSize(&b)) != NULL) {
      ret = FMTCONV_ERR_MALFORMED;   /* a position below the highest is never used */
   }
   // The NUL is added after the X search and even when nothing was written, so a format without
   // arguments gives an empty IPC string, not NULL.
   if (ret == 0 && (!DynBuf_Append(&b, "", 1) || !DynBuf_Trim(&b))) {
      ret = FMTCONV_ERR_MEMORY;
   }
   if (ret != 0) {
      DynBuf_Destroy(&b);
      return ret;
   }
   *out = (char *)DynBuf_Detach(&b);
   return 0;
}

/* The Win32 "I64" length (I64d, 08I64x) is glibc's "L". */
int
InsertFromWin32(FmtConvInsertFn insert, void *db, const char *pos, size_t posSize,
                const char *type, size_t typeSize)
{
   // The three length characters sit just before the final letter, hence the offset of 4. "08I64x"
   // keeps its first two characters and becomes "08Lx".
   if (typeSize >= 4 && memcmp(type + typeSize - 4, "I64", 3) == 0) {
      std::string conv(type, typeSize - 4);   /* any length the Win32 writer makes */
      conv += 'L';
      conv += type[typeSize - 1];
      return insert(db, pos, posSize, conv.data(), conv.size());
   }
   return insert(db, pos, posSize, type, typeSize);
}

/* Decimal position of at least 1 and at most FMTCONV_MAX_POSITION, or 0. */
unsigned
ParsePosition(const char *pos, size_t posSize)
{
   // Five digits reach at most 99999, so the sum below cannot overflow before it is compared with
   // the limit.
   if (posSize == 0 || posSize > 5) {
      return 0;
   }
   unsigned p = 0;
   for (size_t i = 0; i < posSize; i++) {
      if (!IsDigit(pos[i])) {
         return 0;
      }
      p = p * 10 + (unsigned)(pos[i] - '0');
   }
   return p <= FMTCONV_MAX_POSITION ? p : 0;
}

}  // namespace


// A state machine in which continue moves to the next character, while break leaves the switch to
// test the current one as a possible end of the conversion. That is how the "d" of "%d" both
// starts and ends its conversion in one step.
int
FmtConv_FromGlibc(FmtConvVerbatimFn verbatim, FmtConvInsertFn insert, void *db, const char *in)
{
   enum { TEXT, PERCENT, POS, CONV } state = TEXT;
   size_t textStart = 0, pctAt = 0, posStart = 0, posEnd = 0, convStart = 0;
   bool explicitPos = false;
   int mode = -1;   /* -1 before the first conversion, else 1 positional, 0 plain */
   unsigned count = 0;
   int ret;
   for (size_t i = 0; in[i] != '\0'; i++) {
      char c = in[i];
      switch (state) {
      case TEXT:
         if (c == '%') {
            pctAt = i;
            state = PERCENT;
         }
         continue;
      case PERCENT:
         if (c == '%') {
            if ((ret = verbatim(db, in + textStart, pctAt - textStart)) < 0) {
               return ret;
            }
            // The run restarts at the second "%", so the pair reaches the writer as one literal
            // "%" and a writer that needs it doubled does so itself.
            textStart = i;
            state = TEXT;
            continue;
         }
         // A leading 0 is a flag and not a position: "%08d" goes straight to the conversion, while
         // "%1$08d" passes through POS first.
         if (IsDigit19(c)) {
            posStart = i;
            explicitPos = true;
            state = POS;
            continue;
         }
         explicitPos = false;
         convStart = i;
         state = CONV;
         break;   /* c is the conversion's first character */
      case POS:
         if (IsDigit(c)) {
            continue;
         }
         if (c != '$') {
            return FMTCONV_ERR_MALFORMED;
         }
         posEnd = i;
         convStart = i + 1;
         state = CONV;
         continue;
      case CONV:
         break;
      }
      /* CONV */
      if (!IsSpecifier(c)) {
         // Flags, width, precision and length letters stay part of the conversion text until its
         // letter arrives.
         continue;
      }
      count++;
      // The first conversion fixes the style for the whole string; "%s %2$d" mixes the two and is
      // refused.
      if (mode < 0) {
         mode = explicitPos;
      } else if (mode != (int)explicitPos) {
         return FMTCONV_ERR_MALFORMED;
      }
      char num[16];
      const char *pos = in + posStart;
      size_t posSize = posEnd - posStart;
      if (!explicitPos) {
         // Plain arguments are numbered in order of appearance, so "%s has %d" is reported with
         // positions 1 and 2, and writers see only numbered arguments.
         posSize = (size_t)snprintf(num, sizeof num, "%u", count);
         pos = num;
      }
      if ((ret = verbatim(db, in + textStart, pctAt - textStart)) < 0 ||
          (ret = insert(db, pos, posSize, in + convStart, i + 1 - convStart)) < 0) {
         return ret;
      }
      textStart = i + 1;
      state = TEXT;
   }
   // The string ended inside a conversion, as in "100%".
   if (state != TEXT) {
      return FMTCONV_ERR_MALFORMED;
   }
   ret = verbatim(db, in + textStart, strlen(in + textStart));
   return ret < 0 ? ret : 0;
}


// Works like the glibc parser, except that an argument may end without a mark of its own. In "%1
// of %2!d!" the space ends the first, which counts as a string, while the second runs to its
// closing "!". A "%" before other characters is dropped and the character kept as text.
int
FmtConv_FromWin32(FmtConvVerbatimFn verbatim, FmtConvInsertFn insert, void *db, const char *in)
{
   enum { TEXT, PERCENT, POS, TYPE } state = TEXT;
   size_t textStart = 0, pctAt = 0, posStart = 0, posEnd = 0, typeStart = 0;
   int ret;
   size_t i = 0;
   for (; in[i] != '\0'; i++) {
      char c = in[i];
      switch (state) {
      case TEXT:
         if (c == '%') {
            pctAt = i;
            state = PERCENT;
         }
         break;
      case PERCENT:
         if (IsDigit19(c)) {
            posStart = i;
            state = POS;
         } else if (c == '0' || c == 'n') {
            /* %0 and %n (message end, line break) have no glibc form. */
            return FMTCONV_ERR_MALFORMED;
         } else {
            if ((ret = verbatim(db, in + textStart, pctAt - textStart)) < 0) {
               return ret;
            }
            textStart = i;   /* c is literal text */
            state = TEXT;
         }
         break;
      case POS:
         if (IsDigit(c)) {
            break;
         }
         posEnd = i;
         if (c == '!') {
            typeStart = i + 1;
            state = TYPE;
            break;
         }
         if ((ret = verbatim(db, in + textStart, pctAt - textStart)) < 0 ||
             (ret = InsertFromWin32(insert, db, in + posStart, posEnd - posStart, "s", 1)) < 0) {
            return ret;
         }
         textStart = i;
         state = TEXT;
         i--;   /* c is text, and may start the next insert */
         break;
      case TYPE:
         if (c == '!') {
            if ((ret = verbatim(db, in + textStart, pctAt - textStart)) < 0 ||
                (ret = InsertFromWin32(insert, db, in + posStart, posEnd - posStart,
                                       in + typeStart, i - typeStart)) < 0) {
               return ret;
            }
            textStart = i + 1;
            state = TEXT;
         }
         break;
      }
   }
   // A lone "%" at the end or a type without its closing "!" is unfinished; ending in POS is not,
   // as the next step shows.
   if (state == PERCENT || state == TYPE) {
      return FMTCONV_ERR_MALFORMED;
   }
   // With "%1" at the very end no further character came to finish the argument, so it is
   // delivered here. The final text run is then empty.
   if (state == POS) {
      if ((ret = verbatim(db, in + textStart, pctAt - textStart)) < 0 ||
          (ret = InsertFromWin32(insert, db, in + posStart, i - posStart, "s", 1)) < 0) {
         return ret;
      }
      textStart = i;
   }
   ret = verbatim(db, in + textStart, i - textStart);
   return ret < 0 ? ret : 0;
}


int
FmtConv_VerbatimToNull(void *, const char *, size_t)
{
   return 0;
}


// The parsers hand over literal text with single percent signs, and both target notations read "%"
// as special, so each is doubled: "5% off" becomes "5%% off".
int
FmtConv_VerbatimToWin32OrGlibc(void *clientData, const char *buf, size_t bufSize)
{
   DynBuf *b = (DynBuf *)clientData;
   size_t start = 0;
   for (size_t i = 0; i < bufSize; i++) {
      if (buf[i] == '%') {
         if (!Append(b, buf + start, i + 1 - start)) {
            return FMTCONV_ERR_MEMORY;
         }
         start = i;   /* the "%" goes out a second time with the next run */
      }
   }
   return Append(b, buf + start, bufSize - start) ? 0 : FMTCONV_ERR_MEMORY;
}


// Writes position and type back as given, so plain input comes out positional: "%s" becomes
// "%1$s".
int
FmtConv_InsertToGlibc(void *clientData, const char *pos, size_t posSize, const char *type,
                      size_t typeSize)
{
   DynBuf *b = (DynBuf *)clientData;
   if (!Append(b, "%", 1) || !Append(b, pos, posSize) || !Append(b, "$", 1) ||
       !Append(b, type, typeSize)) {
      return FMTCONV_ERR_MEMORY;
   }
   return 0;
}


// Puts the type between exclamation marks and turns the length "L" into "I64", the reverse of
// InsertFromWin32: position 1 with "08Lx" becomes "%1!08I64x!". What cannot be expressed is
// refused before anything is appended.
int
FmtConv_InsertToWin32(void *clientData, const char *pos, size_t posSize, const char *type,
                      size_t typeSize)
{
   DynBuf *b = (DynBuf *)clientData;
   if (typeSize == 0) {
      return FMTCONV_ERR_MALFORMED;
   }
   char last = type[typeSize - 1];
   if (last == 'E' || last == 'e' || last == 'f' || last == 'g') {
      return FMTCONV_ERR_UNSUPPORTED;
   }
   /* A "!" would end the Win32 type early; an "I64" before the letter would read as a length. */
   if (memchr(type, '!', typeSize) != NULL ||
       (typeSize >= 4 && memcmp(type + typeSize - 4, "I64", 3) == 0)) {
      return FMTCONV_ERR_UNSUPPORTED;
   }
   bool ok = Append(b, "%", 1) && Append(b, pos, posSize) && Append(b, "!", 1);
   // The length letter can only be next to last, so types of one character skip this test and are
   // copied whole.
   if (typeSize >= 2 && type[typeSize - 2] == 'L') {
      ok = ok && Append(b, type, typeSize - 2) && Append(b, "I64", 3) && Append(b, &last, 1);
   } else {
      ok = ok && Append(b, type, typeSize);
   }
   ok = ok && Append(b, "!", 1);
   return ok ? 0 : FMTCONV_ERR_MEMORY;
}


// Each position owns two bytes, ">" and a letter, so the letter of position p is at offset 2p - 1.
// "%2$s %1$d" first gives ">X>s" and then ">d>s".
int
FmtConv_InsertToIpc(void *clientData, const char *pos, size_t posSize, const char *type,
                    size_t typeSize)
{
   DynBuf *b = (DynBuf *)clientData;
   if (typeSize == 0) {
      return FMTCONV_ERR_MALFORMED;
   }
   /* Bounded, so a large position cannot make a huge type list. */
   unsigned p = ParsePosition(pos, posSize);
   if (p == 0) {
      return FMTCONV_ERR_MALFORMED;
   }
   char letter;
   // Only the final letter decides the kind; flags, width and length do not matter, so "d" and
   // "08Lx" both give d.
   switch (type[typeSize - 1]) {
   case 'E': case 'e': case 'f': case 'g':
      letter = 'f';
      break;
   case 'X': case 'c': case 'd': case 'i': case 'o': case 'u': case 'x':
      letter = 'd';
      break;
   case 's':
      letter = 's';
      break;
   default:
      return FMTCONV_ERR_UNSUPPORTED;
   }
   // Reserves every slot up to p, which the position limit keeps to 8192 bytes at most. A position
   // already covered adds nothing.
   while (DynBuf_GetSize(b) < 2 * (size_t)p) {
      if (!DynBuf_Append(b, ">X", 2)) {
         return FMTCONV_ERR_MEMORY;
      }
   }
   // Taken after the loop, since appending may move the block. Using an argument again is fine if
   // the kind agrees: "%1$d %1$x" gives ">d".
   char *slot = (char *)DynBuf_Get(b) + 2 * (size_t)p - 1;
   if (*slot == 'X') {
      *slot = letter;
   } else if (*slot != letter) {
      return FMTCONV_ERR_MALFORMED;   /* one argument used as two kinds */
   }
   return 0;
}


int
FmtConv_Win32ToGlibc(const char *in, char **out)
{
   return Convert(FmtConv_FromWin32, FmtConv_VerbatimToWin32OrGlibc, FmtConv_InsertToGlibc, in,
                  false, out);
}


// Brings a format into one form: plain arguments gain positions, and those already numbered keep
// theirs.
int
FmtConv_GlibcToGlibc(const char *in, char **out)
{
   return Convert(FmtConv_FromGlibc, FmtConv_VerbatimToWin32OrGlibc, FmtConv_InsertToGlibc, in,
                  false, out);
}


int
FmtConv_GlibcToWin32(const char *in, char **out)
{
   return Convert(FmtConv_FromGlibc, FmtConv_VerbatimToWin32OrGlibc, FmtConv_InsertToWin32, in,
                  false, out);
}


int
FmtConv_GlibcToIpc(const char *in, char **out)
{
   return Convert(FmtConv_FromGlibc, FmtConv_VerbatimToNull, FmtConv_InsertToIpc, in, true, out);
}

#endif
