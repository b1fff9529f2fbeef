/*
 * CBC decryption and runs of independent blocks on the 256-bit AES
 * instructions, two blocks per register and sixteen at a time: the blocks
 * do not depend on each other, and the wider instructions double what one
 * issue slot works through.  This file alone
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

struct Forward2 {
   static __m256i Round(__m256i s, __m256i k) { return _mm256_aesenc_epi128(s, k); }
};

struct Inverse2 {
   static __m256i Round(__m256i s, __m256i k) { return _mm256_aesdec_epi128(s, k); }
};

/*
 * Sixteen blocks from src through round key 0 and the middle rounds, the
 * last round left to the caller.  Every loop over the group is unrolled
 * (and the rounds for each key size), so the eight states stay in registers.
 */
template <int R, typename Dir>
inline void GroupRounds(const uint32_t *ks, const uint8_t *src, __m256i (&s)[8])
{
   __m256i k = K2(ks, 0);
#pragma GCC unroll 8
   for (int i = 0; i < 8; i++) {
      s[i] = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(src + 32 * i)), k);
   }
#pragma GCC unroll 14
   for (int r = 1; r < R; r++) {
      k = K2(ks, r);
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
         s[i] = Dir::Round(s[i], k);
      }
   }
}

/*
 * Block i is D(C_i) ^ C_(i-1): the second operand is the ciphertext shifted
 * by one block, each pair loaded before the store that overwrites half of
 * it, as in may equal out.
 */
template <int R>
size_t DecryptGroups(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                     __m128i *chainIO)
{
   __m128i chain = *chainIO;
   size_t b = 0;
   for (; b + 16 <= nBlocks; b += 16) {
      const uint8_t *src = in + 16 * b;
      uint8_t *dst = out + 16 * b;
      __m256i s[8];
      GroupRounds<R, Inverse2>(ks, src, s);
      __m256i k = K2(ks, R);
      __m256i prev = _mm256_set_m128i(_mm_loadu_si128((const __m128i *)src), chain);
      chain = _mm_loadu_si128((const __m128i *)(src + 16 * 15));
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
         __m256i next = i < 7 ? _mm256_loadu_si256((const __m256i *)(src + 32 * i + 16)) : prev;
         _mm256_storeu_si256((__m256i *)(dst + 32 * i),
                             _mm256_xor_si256(_mm256_aesdeclast_epi128(s[i], k), prev));
         prev = next;
      }
   }
   *chainIO = chain;
   return b;
}

template <int R>
size_t EncryptGroups(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks)
{
   size_t b = 0;
   for (; b + 16 <= nBlocks; b += 16) {
      __m256i s[8];   // all loaded before any store: in may equal out
      GroupRounds<R, Forward2>(ks, in + 16 * b, s);
      __m256i k = K2(ks, R);
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
         _mm256_storeu_si256((__m256i *)(out + 16 * b + 32 * i),
                             _mm256_aesenclast_epi128(s[i], k));
      }
   }
   return b;
}

} // namespace

void CryptoAESHW_EncryptBlocksWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                   size_t nBlocks)
{
   size_t b;
   switch (ks[ROUNDS_WORD]) {
   case 10: b = EncryptGroups<10>(ks, in, out, nBlocks); break;
   case 12: b = EncryptGroups<12>(ks, in, out, nBlocks); break;
   default: b = EncryptGroups<14>(ks, in, out, nBlocks); break;
   }
   if (b < nBlocks) {
      CryptoAESHW_EncryptBlocks(ks, in + 16 * b, out + 16 * b, nBlocks - b);
   }
}

void CryptoAESHW_DecryptCBCWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                size_t nBlocks, uint8_t *iv)
{
   __m128i chain = _mm_loadu_si128((const __m128i *)iv);
   size_t b;
   switch (ks[ROUNDS_WORD]) {
   case 10: b = DecryptGroups<10>(ks, in, out, nBlocks, &chain); break;
   case 12: b = DecryptGroups<12>(ks, in, out, nBlocks, &chain); break;
   default: b = DecryptGroups<14>(ks, in, out, nBlocks, &chain); break;
   }
   _mm_storeu_si128((__m128i *)iv, chain);
   if (b < nBlocks) {
      CryptoAESHW_DecryptCBC(ks, in + 16 * b, out + 16 * b, nBlocks - b, iv);
   }
}

namespace {

/*
 * Chains back to back in one loop: a sector's two groups and the next
 * sector's go through the rounds without a call between them.
 */
template <int R>
void DecryptChains(const uint32_t *ks, const uint8_t *in, uint8_t *out, const uint8_t *ivs,
                   size_t nChains, size_t chainBlocks)
{
   for (size_t k = 0; k < nChains; k++) {
      const size_t at = 16 * chainBlocks * k;
      __m128i chain = _mm_loadu_si128((const __m128i *)(ivs + 16 * k));
      size_t b = DecryptGroups<R>(ks, in + at, out + at, chainBlocks, &chain);
      if (b < chainBlocks) {
         uint8_t iv[16];
         _mm_storeu_si128((__m128i *)iv, chain);
         CryptoAESHW_DecryptCBC(ks, in + at + 16 * b, out + at + 16 * b, chainBlocks - b, iv);
      }
   }
}

} // namespace

void CryptoAESHW_DecryptCBCChainsWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                      const uint8_t *ivs, size_t nChains, size_t chainBlocks)
{
   switch (ks[ROUNDS_WORD]) {
   case 10: DecryptChains<10>(ks, in, out, ivs, nChains, chainBlocks); break;
   case 12: DecryptChains<12>(ks, in, out, ivs, nChains, chainBlocks); break;
   default: DecryptChains<14>(ks, in, out, ivs, nChains, chainBlocks); break;
   }
}

#endif
