/*
 * SHA-1 (FIPS 180-1).  The context keeps the bit count in two 32-bit words
 * so its layout stays the same on 32- and 64-bit builds.
 */
#include "user/sha1.h"

#include <string.h>

static inline uint32_t
Rol(uint32_t v, int n)
{
   return (v << n) | (v >> (32 - n));
}

static inline uint32_t
LoadBE32(const unsigned char *p)
{
   return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void
SHA1Transform(uint32_t state[5], const unsigned char buffer[64])
{
   /* A 16-word rolling schedule and straight-line rounds: PBKDF2 spends its time here. */
   uint32_t w[16];
   for (int i = 0; i < 16; i++) {
      w[i] = LoadBE32(buffer + 4 * i);
   }

   uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

#define SHA1_W(i) (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ \
                                     w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_ROUND(f, k, wi) do {                          \
      uint32_t t = Rol(a, 5) + (f) + e + (k) + (wi);       \
      e = d; d = c; c = Rol(b, 30); b = a; a = t;          \
   } while (0)

   int i = 0;
   for (; i < 16; i++) {
      SHA1_ROUND(d ^ (b & (c ^ d)), 0x5A827999u, w[i]);
   }
   for (; i < 20; i++) {
      SHA1_ROUND(d ^ (b & (c ^ d)), 0x5A827999u, SHA1_W(i));
   }
   for (; i < 40; i++) {
      SHA1_ROUND(b ^ c ^ d, 0x6ED9EBA1u, SHA1_W(i));
   }
   for (; i < 60; i++) {
      SHA1_ROUND((b & c) | (d & (b | c)), 0x8F1BBCDCu, SHA1_W(i));
   }
   for (; i < 80; i++) {
      SHA1_ROUND(b ^ c ^ d, 0xCA62C1D6u, SHA1_W(i));
   }
#undef SHA1_ROUND
#undef SHA1_W

   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
   state[4] += e;
   memset(w, 0, sizeof w);
}

void
SHA1Init(SHA1_CTX *context)
{
   context->state[0] = 0x67452301;
   context->state[1] = 0xEFCDAB89;
   context->state[2] = 0x98BADCFE;
   context->state[3] = 0x10325476;
   context->state[4] = 0xC3D2E1F0;
   context->count[0] = context->count[1] = 0;
   memset(context->buffer, 0, sizeof context->buffer);
}

void
SHA1Update(SHA1_CTX *context, const unsigned char *data, size_t len)
{
   size_t used = (context->count[0] >> 3) & 63;

   uint64_t bits = ((uint64_t)context->count[1] << 32) | context->count[0];
   bits += (uint64_t)len << 3;
   context->count[0] = (uint32_t)bits;
   context->count[1] = (uint32_t)(bits >> 32);

   if (used > 0) {
      size_t take = 64 - used;
      if (len < take) {
         memcpy(context->buffer + used, data, len);
         return;
      }
      memcpy(context->buffer + used, data, take);
      SHA1Transform(context->state, context->buffer);
      data += take;
      len -= take;
   }
   while (len >= 64) {
      SHA1Transform(context->state, data);
      data += 64;
      len -= 64;
   }
   if (len > 0) {
      memcpy(context->buffer, data, len);
   }
}

void
SHA1Final(unsigned char digest[SHA1_HASH_LEN], SHA1_CTX *context)
{
   unsigned char length[8];
   for (int i = 0; i < 4; i++) {
      length[i] = (unsigned char)(context->count[1] >> (24 - 8 * i));
      length[4 + i] = (unsigned char)(context->count[0] >> (24 - 8 * i));
   }

   static const unsigned char pad = 0x80;
   static const unsigned char zero[64] = {0};
   SHA1Update(context, &pad, 1);
   size_t used = (context->count[0] >> 3) & 63;
   SHA1Update(context, zero, used <= 56 ? 56 - used : 120 - used);
   SHA1Update(context, length, 8);

   for (int i = 0; i < SHA1_HASH_LEN; i++) {
      digest[i] = (unsigned char)(context->state[i >> 2] >> (24 - 8 * (i & 3)));
   }
   /* The context held message bytes. */
   volatile unsigned char *p = (volatile unsigned char *)context;
   for (size_t i = 0; i < sizeof *context; i++) {
      p[i] = 0;
   }
}
