/*
 * One input through every decoder of lib/misc that reads outside text
 * (Base64, escapes, string lists), checking what must hold for any bytes:
 * no crash, results within their stated sizes, and encode-then-decode
 * giving the input back.  Shared by the fuzz target and its unit test.
 */
#ifndef QARSEN_MISC_TESTS_DECODEFUZZBODY_H
#define QARSEN_MISC_TESTS_DECODEFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "misc/base64.h"
#include "misc/escape.h"
#include "misc/util.h"

#define DECODE_CHECK(cond) do { if (!(cond)) abort(); } while (0)

static inline void MiscDecodeOne(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);   /* NUL-terminated copy */

   uint8_t *dec = NULL;
   size_t decSize = 0;
   if (Base64_DecodeAlloc(text.c_str(), &dec, &decSize)) {
      DECODE_CHECK(decSize <= Base64_DecodedLength(text.c_str(), strlen(text.c_str())));
   }
   free(dec);

   char *enc = NULL;
   DECODE_CHECK(Base64_EncodeAlloc(data, size, &enc));
   DECODE_CHECK(strlen(enc) + 1 == Base64_EncodedLength(data, size));
   DECODE_CHECK(Base64_DecodeAlloc(enc, &dec, &decSize));
   DECODE_CHECK(decSize == size && (size == 0 || memcmp(dec, data, size) == 0));
   free(dec);
   free(enc);

   size_t outSize;
   char *undone = (char *)Escape_Undo('%', data, size, &outSize);
   DECODE_CHECK(undone != NULL && outSize <= size && undone[outSize] == '\0');
   free(undone);

   int table[256] = {0};
   table[(unsigned char)'%'] = 1;
   for (size_t i = 0; i < size && i < 8; i++) {
      table[data[i]] = 1;
   }
   char *done = (char *)Escape_Do('%', table, data, size, &outSize);
   DECODE_CHECK(done != NULL);
   size_t backSize;
   char *back = (char *)Escape_Undo('%', done, outSize, &backSize);
   DECODE_CHECK(back != NULL && backSize == size && memcmp(back, data, size) == 0);
   free(back);
   free(done);

   size_t count = 0;
   char **list = Util_DecodeStringList(text.c_str(), &count);
   if (list != NULL) {
      for (size_t i = 0; i < count; i++) {
         free(list[i]);
      }
      free(list);
   }
}

#endif
