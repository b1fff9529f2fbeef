/*
 * Byte-string escaping.  Every encoder assembles its output in a DynBuf,
 * ends it with one NUL, trims the block and hands it over.
 */
#include "misc/escape.h"

#include <stdlib.h>

#include "misc/dynbuf.h"
#include "misc/panic.h"

// Rewrites byte strings in one pass by copying unchanged stretches whole and putting replacements
// between them. In each routine start marks the first input byte not yet written, and it moves
// forward only when a replacement or removal is made. Whatever remains after the loop goes through
// Finish, which also ends the block and gives up its ownership. A failed append frees the partial
// output, so callers get a complete result or NULL.
static const char hexDigits[] = "0123456789ABCDEF";

/* Appends the last run, terminates, trims and hands over b; NULL (b freed) on failure. */
static void *Finish(DynBuf *b, const void *rest, size_t restLen, size_t *sizeOut)
{
   if (!DynBuf_Append(b, rest, restLen)) {
      DynBuf_Destroy(b);
      return NULL;
   }
   // The length is read before the NUL goes in, so sizeOut leaves the terminator out. The NUL also
   // means the trim never sees an empty buffer.
   size_t size = DynBuf_GetSize(b);
   if (!DynBuf_Append(b, "", 1) || !DynBuf_Trim(b)) {
      DynBuf_Destroy(b);
      return NULL;
   }
   if (sizeOut != NULL) {
      *sizeOut = size;
   }
   return DynBuf_Detach(b);
}

// Returns 0 to 15 for a hex digit of either case and -1 for other bytes, which lets Escape_Undo
// tell a bad digit from the digit 0.
static int HexValue(unsigned char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   return -1;
}

void *Escape_Do(char escByte, const int *bytesToEsc, const void *bufIn, size_t sizeIn,
                size_t *sizeOut)
{
   ASSERT(bytesToEsc != NULL);
   // If the escape byte itself went out unescaped, Escape_Undo could take literal text for a
   // sequence.
   ASSERT(bytesToEsc[(unsigned char)escByte] != 0);
   ASSERT(bufIn != NULL);

   const unsigned char *in = (const unsigned char *)bufIn;
   DynBuf b;
   DynBuf_Init(&b);
   size_t start = 0;   /* first byte of the pending plain run */
   for (size_t i = 0; i < sizeIn; i++) {
      // Unsigned, so that bytes from 0x80 up index entries 128 to 255 of the table and shift
      // without a sign.
      unsigned char c = in[i];
      if (bytesToEsc[c] == 0) {
         continue;
      }
      char esc[3] = {escByte, hexDigits[c >> 4], hexDigits[c & 0xF]};
      if (!DynBuf_Append(&b, in + start, i - start) || !DynBuf_Append(&b, esc, 3)) {
         DynBuf_Destroy(&b);
         return NULL;
      }
      start = i + 1;
   }
   return Finish(&b, in + start, sizeIn - start, sizeOut);
}

void *Escape_Undo(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   ASSERT(bufIn != NULL);

   const unsigned char *in = (const unsigned char *)bufIn;
   DynBuf b;
   DynBuf_Init(&b);
   int state = 0;       /* 0 plain, 1 after escByte, 2 after the first digit */
   int high = 0;
   size_t start = 0;    /* first byte not yet copied */
   for (size_t i = 0; i < sizeIn; i++) {
      unsigned char c = in[i];
      switch (state) {
      case 0:
         if (c == (unsigned char)escByte) {
            state = 1;
         }
         break;
      case 1:
         high = HexValue(c);
         state = high >= 0 ? 2 : 0;
         break;
      default: {
         int low = HexValue(c);
         state = 0;
         if (low >= 0) {
            unsigned char byte = (unsigned char)(high * 16 + low);
            // Here i is at the second digit, so i - 2 is the escape byte and the plain run ends
            // just before it. For "a%41", i is 3: one byte "a" is copied, then 4 * 16 + 1 = 65,
            // "A".
            if (!DynBuf_Append(&b, in + start, i - 2 - start) ||
                !DynBuf_Append(&b, &byte, 1)) {
               DynBuf_Destroy(&b);
               return NULL;
            }
            start = i + 1;
         }
         break;
      }
      }
   }
   return Finish(&b, in + start, sizeIn - start, sizeOut);
}

void *Escape_AnsiToUnix(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   ASSERT(bufIn != NULL);

   const char *in = (const char *)bufIn;
   DynBuf b;
   DynBuf_Init(&b);
   size_t start = 0;
   // Written as i + 1 < sizeIn because sizeIn - 1 would wrap for empty input. A CR in the last
   // byte has no LF after it and is kept.
   for (size_t i = 0; i + 1 < sizeIn; i++) {
      if (in[i] == '\r' && in[i + 1] == '\n') {
         if (!DynBuf_Append(&b, in + start, i - start)) {
            DynBuf_Destroy(&b);
            return NULL;
         }
         // Only the CR is skipped; the LF begins the next run.
         start = i + 1;
      }
   }
   return Finish(&b, in + start, sizeIn - start, sizeOut);
}

void *Escape_Sh(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   ASSERT(bufIn != NULL);

   // Closes the single quotes, gives one quote inside double quotes, then reopens them, since a
   // single-quoted shell string cannot contain its own quote.
   static const char quoteQuote[] = "'\"'\"'";
   const char *in = (const char *)bufIn;
   DynBuf b;
   DynBuf_Init(&b);
   Bool ok = DynBuf_Append(&b, "'", 1);
   size_t start = 0;
   for (size_t i = 0; ok && i < sizeIn; i++) {
      if (in[i] == '\'') {
         ok = DynBuf_Append(&b, in + start, i - start) &&
              DynBuf_Append(&b, quoteQuote, sizeof quoteQuote - 1);
         start = i + 1;
      }
   }
   if (!ok || !DynBuf_Append(&b, in + start, sizeIn - start)) {
      DynBuf_Destroy(&b);
      return NULL;
   }
   // The closing quote is sent as the last run, so sizeOut counts both outer quotes; empty input
   // gives two quotes and length 2.
   return Finish(&b, "'", 1, sizeOut);
}
