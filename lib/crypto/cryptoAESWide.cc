/*
 * CBC decryption on the 256-bit AES instructions, two blocks per register
 * and sixteen at a time: the blocks do not depend on each other, and the
 * wider instructions double what one issue slot deciphers.  This file alone
 * is built with -mvaes -mavx2; only the path chosen from CPUID at start-up
 * calls it (cryptoAES.cc).  The groups of fewer than sixteen left at the end
 * go to the 128-bit code.
 */
#include "crypto/cryptoAES.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

const int ROUNDS_WORD = 63;

/* Round key r in both halves of a register. */
inline __m256i K2(const uint32_t *ks, int r)
{
   return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(ks + 4 * r)));
}

} // namespace

/*
 * Block i is D(C_i) ^ C_(i-1): the second operand is the ciphertext shifted
 * by one block, loaded (like all of the group) before anything is stored, as
 * in may equal out.
 */
void CryptoAESHW_DecryptCBCWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                size_t nBlocks, uint8_t *iv)
{
   const int rounds = (int)ks[ROUNDS_WORD];
   __m128i chain = _mm_loadu_si128((const __m128i *)iv);
   size_t b = 0;
   for (; b + 16 <= nBlocks; b += 16) {
      const uint8_t *src = in + 16 * b;
      __m256i c[8], prev[8], s[8];
      __m256i k0 = K2(ks, 0);
      for (int i = 0; i < 8; i++) {
         c[i] = _mm256_loadu_si256((const __m256i *)(src + 32 * i));
         s[i] = _mm256_xor_si256(c[i], k0);
      }
      prev[0] = _mm256_set_m128i(_mm_loadu_si128((const __m128i *)src), chain);
      for (int i = 1; i < 8; i++) {
         prev[i] = _mm256_loadu_si256((const __m256i *)(src + 32 * i - 16));
      }
      chain = _mm_loadu_si128((const __m128i *)(src + 16 * 15));
      for (int r = 1; r < rounds; r++) {
         __m256i k = K2(ks, r);
         for (int i = 0; i < 8; i++) {
            s[i] = _mm256_aesdec_epi128(s[i], k);
         }
      }
      __m256i kl = K2(ks, rounds);
      for (int i = 0; i < 8; i++) {
         s[i] = _mm256_xor_si256(_mm256_aesdeclast_epi128(s[i], kl), prev[i]);
         _mm256_storeu_si256((__m256i *)(out + 16 * b + 32 * i), s[i]);
      }
   }
   _mm_storeu_si128((__m128i *)iv, chain);
   if (b < nBlocks) {
      CryptoAESHW_DecryptCBC(ks, in + 16 * b, out + 16 * b, nBlocks - b, iv);
   }
}

#endif
