/*
 * AES rounds on the processor's AES instructions, over the same round-key
 * schedules the table code builds (encryption keys in byte order, the
 * equivalent inverse cipher's keys in decryption order), so a key made by
 * either path works with both.  CBC decryption runs eight blocks at once
 * (sixteen with the 256-bit instructions):
 * they do not depend on each other, and the instructions pipeline.
 */
#include <string.h>

#include "crypto/cryptoAES.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#define AESHW_TARGET __attribute__((target("aes,sse2")))

namespace {

const int ROUNDS_WORD = 63;
bool useHardware = true;

/* Round key r, straight from the key's schedule: no copy of it is left behind. */
AESHW_TARGET inline __m128i K(const uint32_t *ks, int r)
{
   return _mm_loadu_si128((const __m128i *)(ks + 4 * r));
}

AESHW_TARGET inline __m128i Enc(const uint32_t *ks, int rounds, __m128i s)
{
   s = _mm_xor_si128(s, K(ks, 0));
   for (int r = 1; r < rounds; r++) {
      s = _mm_aesenc_si128(s, K(ks, r));
   }
   return _mm_aesenclast_si128(s, K(ks, rounds));
}

AESHW_TARGET inline __m128i Dec(const uint32_t *ks, int rounds, __m128i s)
{
   s = _mm_xor_si128(s, K(ks, 0));
   for (int r = 1; r < rounds; r++) {
      s = _mm_aesdec_si128(s, K(ks, r));
   }
   return _mm_aesdeclast_si128(s, K(ks, rounds));
}

}  // namespace

Bool CryptoAESHW_Available(void)
{
   static const bool supported = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("aes") != 0;
   }();
   return supported && useHardware;
}

Bool CryptoAESHW_Use(Bool on)
{
   bool was = useHardware;
   useHardware = on != FALSE;
   return was;
}

AESHW_TARGET void CryptoAESHW_Encrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out)
{
   const int rounds = (int)ks[ROUNDS_WORD];
   _mm_storeu_si128((__m128i *)out, Enc(ks, rounds, _mm_loadu_si128((const __m128i *)in)));
}

AESHW_TARGET void CryptoAESHW_Decrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out)
{
   const int rounds = (int)ks[ROUNDS_WORD];
   _mm_storeu_si128((__m128i *)out, Dec(ks, rounds, _mm_loadu_si128((const __m128i *)in)));
}

AESHW_TARGET void CryptoAESHW_EncryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                         size_t nBlocks, uint8_t *iv)
{
   const int rounds = (int)ks[ROUNDS_WORD];
   __m128i chain = _mm_loadu_si128((const __m128i *)iv);
   for (size_t b = 0; b < nBlocks; b++) {
      __m128i p = _mm_loadu_si128((const __m128i *)(in + 16 * b));
      chain = Enc(ks, rounds, _mm_xor_si128(p, chain));
      _mm_storeu_si128((__m128i *)(out + 16 * b), chain);
   }
   _mm_storeu_si128((__m128i *)iv, chain);
}

/*
 * Sixteen blocks at a time, two per 256-bit register, on processors with the
 * wide AES instructions.  Block i is D(C_i) ^ C_(i-1): the second operand is
 * the ciphertext shifted by one block, loaded (like all of the group) before
 * anything is stored.  Returns the blocks done.
 */
__attribute__((target("vaes,avx2"))) static size_t
DecryptCBCWide(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
               __m128i *chain)
{
   const int rounds = (int)ks[ROUNDS_WORD];
   size_t b = 0;
   for (; b + 16 <= nBlocks; b += 16) {
      const uint8_t *src = in + 16 * b;
      __m256i c[8], prev[8], s[8];
      __m256i k0 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)ks));
      for (int i = 0; i < 8; i++) {
         c[i] = _mm256_loadu_si256((const __m256i *)(src + 32 * i));
         s[i] = _mm256_xor_si256(c[i], k0);
      }
      prev[0] = _mm256_set_m128i(_mm_loadu_si128((const __m128i *)src), *chain);
      for (int i = 1; i < 8; i++) {
         prev[i] = _mm256_loadu_si256((const __m256i *)(src + 32 * i - 16));
      }
      *chain = _mm_loadu_si128((const __m128i *)(src + 16 * 15));
      for (int r = 1; r < rounds; r++) {
         __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(ks + 4 * r)));
         for (int i = 0; i < 8; i++) {
            s[i] = _mm256_aesdec_epi128(s[i], k);
         }
      }
      __m256i kl =
         _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(ks + 4 * rounds)));
      for (int i = 0; i < 8; i++) {
         s[i] = _mm256_xor_si256(_mm256_aesdeclast_epi128(s[i], kl), prev[i]);
         _mm256_storeu_si256((__m256i *)(out + 16 * b + 32 * i), s[i]);
      }
   }
   return b;
}

static bool HasWideAES()
{
   static const bool wide = [] {
      __builtin_cpu_init();
      /* Not every compiler knows "vaes" by name: its CPUID bit is leaf 7, ECX bit 9. */
      unsigned a = 0, b = 0, c = 0, d = 0;
      bool vaes = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
      return vaes && __builtin_cpu_supports("avx2");
   }();
   return wide;
}

AESHW_TARGET void CryptoAESHW_DecryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                         size_t nBlocks, uint8_t *iv)
{
   const int rounds = (int)ks[ROUNDS_WORD];
   __m128i chain = _mm_loadu_si128((const __m128i *)iv);
   size_t b = HasWideAES() ? DecryptCBCWide(ks, in, out, nBlocks, &chain) : 0;
   for (; b + 8 <= nBlocks; b += 8) {
      __m128i c[8], s[8];
      for (int i = 0; i < 8; i++) {   // all loaded before any store: in may equal out
         c[i] = _mm_loadu_si128((const __m128i *)(in + 16 * (b + i)));
         s[i] = _mm_xor_si128(c[i], K(ks, 0));
      }
      for (int r = 1; r < rounds; r++) {
         for (int i = 0; i < 8; i++) {
            s[i] = _mm_aesdec_si128(s[i], K(ks, r));
         }
      }
      for (int i = 0; i < 8; i++) {
         s[i] = _mm_aesdeclast_si128(s[i], K(ks, rounds));
         s[i] = _mm_xor_si128(s[i], i == 0 ? chain : c[i - 1]);
         _mm_storeu_si128((__m128i *)(out + 16 * (b + i)), s[i]);
      }
      chain = c[7];
   }
   for (; b < nBlocks; b++) {
      __m128i c = _mm_loadu_si128((const __m128i *)(in + 16 * b));
      _mm_storeu_si128((__m128i *)(out + 16 * b), _mm_xor_si128(Dec(ks, rounds, c), chain));
      chain = c;
   }
   _mm_storeu_si128((__m128i *)iv, chain);
}

#else

Bool CryptoAESHW_Available(void)
{
   return FALSE;
}

Bool CryptoAESHW_Use(Bool)
{
   return FALSE;
}

void CryptoAESHW_Encrypt(const uint32_t *, const uint8_t *, uint8_t *) {}
void CryptoAESHW_Decrypt(const uint32_t *, const uint8_t *, uint8_t *) {}
void CryptoAESHW_EncryptCBC(const uint32_t *, const uint8_t *, uint8_t *, size_t, uint8_t *) {}
void CryptoAESHW_DecryptCBC(const uint32_t *, const uint8_t *, uint8_t *, size_t, uint8_t *) {}

#endif
