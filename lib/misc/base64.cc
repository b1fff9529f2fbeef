/*
 * Base64, standard alphabet with padding, no line breaks.  Decoding skips
 * white space and stops at the first '=' or NUL.
 */
#include "misc/base64.h"

#include <ctype.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"

// Converts three bytes to four characters and back, in caller buffers or newly allocated blocks.
// The Alloc functions take a size from the length functions, malloc the block and leave the work
// to Base64_Encode or Base64_Decode, so the caller owns a block only after TRUE. The one shared
// state is decodeTable, the inverse of alphabet, which the first decode fills under a once flag.
static const char alphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Negative, so that no marker collides with the values 0 to 63 in decodeTable.
enum { B64_INVALID = -1, B64_SKIP = -2, B64_END = -3 };

static signed char decodeTable[256];
static std::once_flag decodeTableOnce;

static void BuildDecodeTable()
{
   for (int i = 0; i < 256; i++) {
      decodeTable[i] = isspace(i) ? B64_SKIP : B64_INVALID;
   }
   // The loop above left NUL and '=' as invalid, so both end markers must be stored after it.
   decodeTable[0] = B64_END;
   decodeTable[(unsigned char)'='] = B64_END;
   for (int i = 0; i < 64; i++) {
      decodeTable[(unsigned char)alphabet[i]] = (signed char)i;
   }
}

/* Longest input whose encoding and terminators still fit a size_t. */
static size_t MaxSource()
{
   return (SIZE_MAX / 4 - 1) * 3;
}

Bool Base64_Encode(const void *src, size_t srclength, char *target, size_t targsize,
                   size_t *dataLength)
{
   ASSERT(src != NULL || srclength == 0);
   ASSERT(target != NULL);
   ASSERT(dataLength != NULL);

   // The >= keeps room for the NUL: 4 source bytes give 8 characters and need a targsize of 9.
   // MaxSource is tested first so that the arithmetic cannot wrap.
   if (srclength > MaxSource() || (srclength + 2) / 3 * 4 >= targsize) {
      *dataLength = 0;
      return FALSE;
   }
   const unsigned char *in = (const unsigned char *)src;
   char *out = target;
   while (srclength >= 3) {
      *out++ = alphabet[in[0] >> 2];
      *out++ = alphabet[((in[0] & 0x3) << 4) | (in[1] >> 4)];
      *out++ = alphabet[((in[1] & 0xF) << 2) | (in[2] >> 6)];
      *out++ = alphabet[in[2] & 0x3F];
      in += 3;
      srclength -= 3;
   }
   if (srclength > 0) {
      // A one-byte tail uses zero instead of reading in[1] past the source: "M" becomes "TQ==",
      // while "Ma" becomes "TWE=".
      unsigned char b1 = srclength > 1 ? in[1] : 0;
      *out++ = alphabet[in[0] >> 2];
      *out++ = alphabet[((in[0] & 0x3) << 4) | (b1 >> 4)];
      *out++ = srclength > 1 ? alphabet[(b1 & 0xF) << 2] : '=';
      *out++ = '=';
   }
   *out = '\0';
   *dataLength = (size_t)(out - target);
   return TRUE;
}

Bool Base64_Decode(const char *src, void *target, size_t targsize, size_t *dataLength)
{
   ASSERT(src != NULL);
   ASSERT(target != NULL || targsize == 0);
   ASSERT(dataLength != NULL);
   std::call_once(decodeTableOnce, BuildDecodeTable);

   unsigned char *out = (unsigned char *)target;
   size_t n = 0;
   uint32_t acc = 0;
   int bits = 0;

   *dataLength = 0;
   for (const unsigned char *p = (const unsigned char *)src;; p++) {
      int v = decodeTable[*p];
      if (v == B64_END) {
         break;
      }
      if (v == B64_SKIP) {
         continue;
      }
      if (v == B64_INVALID) {
         return FALSE;
      }
      // Tested before the character is used, so once targsize bytes are out, one more data
      // character fails. Bytes already stored stay in target while *dataLength remains 0.
      if (n >= targsize) {
         return FALSE;
      }
      acc = (acc << 6) | (uint32_t)v;
      bits += 6;
      // At most 6 bits wait between characters: "TQ" brings 12 bits, which yield the byte 0x4D and
      // leave 4 that the end of the text discards.
      if (bits >= 8) {
         bits -= 8;
         out[n++] = (unsigned char)(acc >> bits);
         acc &= (1u << bits) - 1;
      }
   }
   *dataLength = n;
   return TRUE;
}

Bool Base64_ValidEncoding(const char *src, size_t srclength)
{
   // Checks characters only: '=' passes at any position, and white space, which Base64_Decode
   // skips, fails.
   for (size_t i = 0; i < srclength; i++) {
      unsigned char c = (unsigned char)src[i];
      if (!isalnum(c) && c != '+' && c != '/' && c != '=') {
         return FALSE;
      }
   }
   return TRUE;
}

size_t Base64_EncodedLength(const void *src, size_t srclength)
{
   (void)src;
   return (srclength + 2) / 3 * 4 + 1;
}

size_t Base64_DecodedLength(const char *src, size_t srclength)
{
   if (srclength < 2) {
      return 0;
   }
   /* Padding on a text shorter than one quantum must not wrap below 0. */
   size_t len = srclength / 4 * 3;
   // Each trailing '=' takes off one byte, so "TQ==" gives 3 - 2 = 1.
   if (src[srclength - 1] == '=' && len > 0) {
      len--;
      if (src[srclength - 2] == '=' && len > 0) {
         len--;
      }
   }
   return len;
}

Bool Base64_EncodeAlloc(const void *data, size_t dataLength, char **target)
{
   ASSERT(target != NULL);
   if (dataLength > MaxSource()) {
      *target = NULL;
      return FALSE;
   }
   size_t size = Base64_EncodedLength(data, dataLength) + 1;
   size_t written;
   *target = (char *)malloc(size);
   if (*target == NULL || !Base64_Encode(data, dataLength, *target, size, &written)) {
      free(*target);
      *target = NULL;
      return FALSE;
   }
   return TRUE;
}

Bool Base64_DecodeAlloc(const char *src, uint8_t **target, size_t *size)
{
   ASSERT(src != NULL);
   ASSERT(target != NULL);
   ASSERT(size != NULL);
   size_t room = Base64_DecodedLength(src, strlen(src));
   /* One spare byte: malloc(0) may give NULL, and an empty text decodes to nothing. */
   *target = (uint8_t *)malloc(room + 1);
   // The decoder is told of room bytes only, so it never writes the spare one.
   if (*target == NULL || !Base64_Decode(src, *target, room, size)) {
      free(*target);
      *target = NULL;
      *size = 0;
      return FALSE;
   }
   return TRUE;
}
