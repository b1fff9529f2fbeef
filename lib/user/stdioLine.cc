/*
 * Reading whole lines of any length, NUL bytes included, from stdio streams.
 */
#include "user/codeset.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"

char *
SuperFgets(FILE *stream, char *bufIn, size_t *count)
{
   ASSERT(stream != NULL);
   ASSERT(bufIn != NULL);
   ASSERT(count != NULL);
   ASSERT(*count != 0);

   size_t size = *count > INT_MAX ? (size_t)INT_MAX : *count;

   /*
    * fgets reports no length, and the line may hold NUL bytes: fill with a
    * non-zero pattern so the terminator fgets writes is the last zero.
    */
   memset(bufIn, 0xFF, size);
   errno = 0;
   if (fgets(bufIn, (int)size, stream) == NULL) {
      if (ferror(stream)) {
         if (errno == 0) {
            errno = EIO;
         }
      } else {
         *count = 0;
      }
      return NULL;
   }

   size_t len = size;
   while (len > 0 && bufIn[len - 1] != '\0') {
      len--;
   }
   ASSERT(len > 0);
   *count = len - 1;
   return bufIn;
}

/*
 * An unbounded line in one getline call: it counts NUL bytes itself, where
 * the chunked loop below cleared and scanned a kilobyte per line (most of
 * the cost of reading a dictionary file of thousands of short lines).
 */
static StdIO_Status
ReadWholeLine(FILE *stream, char **buf, size_t *count)
{
   char *line = NULL;
   size_t capacity = 0;
   errno = 0;
   ssize_t n = getline(&line, &capacity, stream);
   if (n < 0) {
      int err = ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
      free(line);
      if (err == 0) {
         return StdIO_EOF;
      }
      errno = err;
      return StdIO_Error;
   }
   size_t len = (size_t)n;
   if (len > 0 && line[len - 1] == '\n') {
      len--;
      if (len > 0 && line[len - 1] == '\r') {
         len--;
      }
   }
   line[len] = '\0';
   /* Lines are kept (a dictionary holds every line it read): no slack behind them. */
   if (capacity > len + 1) {
      char *fit = (char *)realloc(line, len + 1);
      if (fit != NULL) {
         line = fit;
      }
   }
   *buf = line;
   if (count != NULL) {
      *count = len;
   }
   return StdIO_Success;
}

StdIO_Status
StdIO_ReadNextLine(FILE *stream, char **buf, size_t maxBufLength, size_t *count)
{
   ASSERT(stream != NULL);
   ASSERT(buf != NULL);

   if (maxBufLength == 0) {
      return ReadWholeLine(stream, buf, count);
   }

   DynBuf b;
   DynBuf_Init(&b);
   int err;

   for (;;) {
      if (!DynBuf_Enlarge(&b, 2)) {
         err = ENOMEM;
         goto fail;
      }
      if (maxBufLength != 0 && DynBuf_GetSize(&b) > maxBufLength) {
         err = E2BIG;
         goto fail;
      }

      char *data = (char *)DynBuf_Get(&b);
      size_t size = DynBuf_GetSize(&b);
      size_t n = DynBuf_GetAllocatedSize(&b) - size;
      if (SuperFgets(stream, data + size, &n) != NULL) {
         size += n;
         DynBuf_SetSize(&b, size);
         if (n > 0 && data[size - 1] == '\n') {
            size--;
            if (size > 0 && data[size - 1] == '\r') {
               size--;
            }
            DynBuf_SetSize(&b, size);
            break;
         }
         continue;
      }

      if (ferror(stream)) {
         err = errno != 0 ? errno : EIO;
         goto fail;
      }
      if (DynBuf_GetSize(&b) > 0) {
         break;   /* a last line without LF */
      }
      DynBuf_Destroy(&b);
      return StdIO_EOF;
   }

   {
      size_t len = DynBuf_GetSize(&b);
      if (!DynBuf_Append(&b, "", 1) || !DynBuf_Trim(&b)) {
         err = ENOMEM;
         goto fail;
      }
      *buf = (char *)DynBuf_Detach(&b);
      if (count != NULL) {
         *count = len;
      }
      return StdIO_Success;
   }

fail:
   DynBuf_Destroy(&b);
   errno = err;
   return StdIO_Error;
}
