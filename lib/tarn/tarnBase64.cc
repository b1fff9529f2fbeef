/*
 * Tarn Base64: the text form of binary values (standard alphabet, "="
 * padding, no line breaks), and the text form of sequence numbers.
 */
#include <string.h>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"

// Turns bytes into padded Base64 text and back, and 64-bit sequence numbers into hex text and
// back. Encoding picks characters from this string, and the decoding table is derived from the
// same string, so the two directions agree. Decoding gathers six bits per character and emits a
// byte whenever eight are there. The length helpers compute sizes from the input length, the
// encoded one including the terminator.
static constexpr char alphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Negative classes cannot collide with the digit values 0 to 63 held in the same table.
enum : int8_t { CLASS_INVALID = -1, CLASS_SKIP = -2, CLASS_END = -3 };

/* Built at compile time, so concurrent decoders need no set-up. */
struct DecodeTable {
   int8_t cls[256];
   constexpr DecodeTable() : cls()
   {
      for (int i = 0; i < 256; i++) {
         cls[i] = CLASS_INVALID;
      }
      for (int i = 0; i < 64; i++) {
         cls[(unsigned char)alphabet[i]] = (int8_t)i;
      }
      cls[(unsigned char)' '] = CLASS_SKIP;
      cls[(unsigned char)'\t'] = CLASS_SKIP;
      cls[(unsigned char)'\n'] = CLASS_SKIP;
      cls[(unsigned char)'\v'] = CLASS_SKIP;
      cls[(unsigned char)'\f'] = CLASS_SKIP;
      cls[(unsigned char)'\r'] = CLASS_SKIP;
      // The terminator and "=" both end decoding, so text after the first "=" is not looked at.
      cls[0] = CLASS_END;
      cls[(unsigned char)'='] = CLASS_END;
   }
};

static constexpr DecodeTable decodeTable;


int
TarnBase64_Encode(const uint8_t *src, size_t srclength, char *target, size_t targsize)
{
   size_t groups = (srclength + 2) / 3;
   // Dividing the room avoids multiplying groups, which could overflow. One group needs targsize
   // 5: (5 - 1) / 4 = 1.
   if (targsize == 0 || groups > (targsize - 1) / 4) {
      return -1;
   }
   size_t out = 0;
   size_t i = 0;
   for (; i + 3 <= srclength; i += 3) {
      uint32_t v = (uint32_t)src[i] << 16 | (uint32_t)src[i + 1] << 8 | src[i + 2];
      target[out++] = alphabet[v >> 18];
      target[out++] = alphabet[(v >> 12) & 63];
      target[out++] = alphabet[(v >> 6) & 63];
      target[out++] = alphabet[v & 63];
   }
   size_t rest = srclength - i;
   if (rest > 0) {
      // One leftover byte gives two characters and "==", two give three and "=": the single byte
      // 0x41 becomes "QQ==".
      uint32_t v = (uint32_t)src[i] << 16 | (rest == 2 ? (uint32_t)src[i + 1] << 8 : 0);
      target[out++] = alphabet[v >> 18];
      target[out++] = alphabet[(v >> 12) & 63];
      target[out++] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
      target[out++] = '=';
   }
   target[out] = '\0';
   return (int)out;
}


int
TarnBase64_Decode(const char *in, uint8_t *out, size_t outSize)
{
   size_t n = 0;
   uint32_t acc = 0;
   int bits = 0;
   for (const unsigned char *s = (const unsigned char *)in;; s++) {
      int8_t c = decodeTable.cls[*s];
      if (c == CLASS_END) {
         break;
      }
      if (c == CLASS_SKIP) {
         continue;
      }
      // A full buffer is an error only when another digit follows, so an exact fit passes.
      if (c == CLASS_INVALID || n >= outSize) {
         return -1;
      }
      acc = (acc << 6) | (uint32_t)c;
      bits += 6;
      if (bits >= 8) {
         bits -= 8;
         out[n++] = (uint8_t)(acc >> bits);
         acc &= (1u << bits) - 1;
      }
   }
   // Leftover bits short of a byte are dropped: "QQ" gives one byte and leaves four bits.
   return (int)n;
}


Bool
TarnBase64_ValidEncoding(const char *src, size_t srclength)
{
   for (size_t i = 0; i < srclength; i++) {
      unsigned char c = (unsigned char)src[i];
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '+' || c == '/' || c == '=';
      if (!ok) {
         return FALSE;
      }
   }
   return TRUE;
}


size_t
TarnBase64_EncodedLength(const uint8_t *, size_t srclength)
{
   return (srclength + 2) / 3 * 4 + 1;
}


size_t
TarnBase64_DecodedLength(const char *src, size_t srclength)
{
   if (srclength < 2) {
      return 0;
   }
   // Eight characters ending in "==" give 8 / 4 * 3 - 2 = 4. Whitespace, which Decode skips, would
   // be counted as data.
   size_t n = srclength / 4 * 3;
   if (src[srclength - 1] == '=') {
      n--;
      if (src[srclength - 2] == '=') {
         n--;
      }
   }
   return n;
}


void
TarnUnparseSeq(char *buf, TarnSeq seq)
{
   static const char digits[] = "0123456789abcdef";
   char tmp[TARN_SEQ_TEXT_SIZE];
   int n = 0;
   // Testing after the first digit makes 0 come out as "0". Digits arrive lowest first, hence the
   // reversal below.
   do {
      tmp[n++] = digits[seq & 15];
      seq >>= 4;
   } while (seq != 0);
   for (int i = 0; i < n; i++) {
      buf[i] = tmp[n - 1 - i];
   }
   buf[n] = '\0';
}


/* Reads the leading hex digits (at most 16); text without any gives 0. */
TarnSeq
TarnParseSeq(const char *buf)
{
   TarnSeq v = 0;
   for (int i = 0; i < 16 && buf[i] != '\0'; i++) {
      char c = buf[i];
      int d = TarnHexDigit(c);
      if (d < 0) {
         break;
      }
      v = v << 4 | (TarnSeq)d;
   }
   return v;
}
