/*
 * AES rounds on the processor's AES instructions, over the same round-key
 * schedules the table code builds (encryption keys in byte order, the
 * equivalent inverse cipher's keys in decryption order), so a key made once
 * serves both paths.  This file alone is built with -maes; only the path
 * chosen from CPUID at start-up calls it (cryptoAES.cc).  All but its four
 * entry points have internal linkage, so no code built for the instructions
 * can stand in for another file's copy at link time.
 *
 * CBC encryption is a chain, each block waiting for the one before, so its
 * speed is the latency of the rounds: the plaintext is combined with the
 * first round key off the chain, leaving one XOR and the rounds on it, and
 * the rounds are unrolled for each key size.  CBC decryption has no chain,
 * nor have runs of independent blocks: eight blocks go through the rounds
 * together and the instructions pipeline.
 * Round keys are read from the schedule as the rounds need them rather than
 * copied, so no copy of them is left behind.
 */
#include "crypto/cryptoAES.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

const int ROUNDS_WORD = 63;

inline __m128i K(const uint32_t *ks, int r)
{
   return _mm_loadu_si128((const __m128i *)(ks + 4 * r));
}

inline __m128i Load(const uint8_t *p)
{
   return _mm_loadu_si128((const __m128i *)p);
}

inline void Store(uint8_t *p, __m128i v)
{
   _mm_storeu_si128((__m128i *)p, v);
}

/* The two directions' round instructions: the middle rounds and the last. */
struct Forward {
   static __m128i Round(__m128i s, __m128i k) { return _mm_aesenc_si128(s, k); }
   static __m128i Last(__m128i s, __m128i k) { return _mm_aesenclast_si128(s, k); }
};

struct Inverse {
   static __m128i Round(__m128i s, __m128i k) { return _mm_aesdec_si128(s, k); }
   static __m128i Last(__m128i s, __m128i k) { return _mm_aesdeclast_si128(s, k); }
};

/* Rounds 1..R of a block already combined with round key 0. */
template <int R, typename Dir>
inline __m128i AllRounds(const uint32_t *ks, __m128i s)
{
#pragma GCC unroll 14
   for (int r = 1; r < R; r++) {
      s = Dir::Round(s, K(ks, r));
   }
   return Dir::Last(s, K(ks, R));
}

template <int R>
__m128i EncryptCBCRounds(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                         __m128i chain)
{
   for (size_t b = 0; b < nBlocks; b++) {
      __m128i p = _mm_xor_si128(Load(in + 16 * b), K(ks, 0));
      __asm__("" : "+x"(p));   // keeps the compiler from folding k0 into the chain
      chain = AllRounds<R, Forward>(ks, _mm_xor_si128(p, chain));
      Store(out + 16 * b, chain);
   }
   return chain;
}

/*
 * Eight blocks from in through round key 0 and the middle rounds, the last
 * round left to the caller.  Every loop over the group is unrolled, so the
 * eight states stay in registers rather than going through memory on every
 * round.
 */
template <int R, typename Dir>
inline void GroupRounds(const uint32_t *ks, const uint8_t *in, __m128i (&s)[8])
{
#pragma GCC unroll 8
   for (int i = 0; i < 8; i++) {
      s[i] = _mm_xor_si128(Load(in + 16 * i), K(ks, 0));
   }
#pragma GCC unroll 14
   for (int r = 1; r < R; r++) {
      __m128i k = K(ks, r);
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
         s[i] = Dir::Round(s[i], k);
      }
   }
}

template <int R>
__m128i DecryptCBCRounds(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                         __m128i chain)
{
   size_t b = 0;
   for (; b + 8 <= nBlocks; b += 8) {
      __m128i s[8];
      GroupRounds<R, Inverse>(ks, in + 16 * b, s);
      __m128i k = K(ks, R);
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
         __m128i c = Load(in + 16 * (b + i));   // before the store over it: in may equal out
         Store(out + 16 * (b + i), _mm_xor_si128(Inverse::Last(s[i], k), chain));
         chain = c;
      }
   }
   for (; b < nBlocks; b++) {
      __m128i c = Load(in + 16 * b);
      Store(out + 16 * b,
            _mm_xor_si128(AllRounds<R, Inverse>(ks, _mm_xor_si128(c, K(ks, 0))), chain));
      chain = c;
   }
   return chain;
}

template <int R>
void EncryptBlocksRounds(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks)
{
   size_t b = 0;
   for (; b + 8 <= nBlocks; b += 8) {
      __m128i s[8];   // all loaded before any store: in may equal out
      GroupRounds<R, Forward>(ks, in + 16 * b, s);
      __m128i k = K(ks, R);
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
         Store(out + 16 * (b + i), Forward::Last(s[i], k));
      }
   }
   for (; b < nBlocks; b++) {
      Store(out + 16 * b, AllRounds<R, Forward>(ks, _mm_xor_si128(Load(in + 16 * b), K(ks, 0))));
   }
}

template <int R>
struct Rounds {
   static const int value = R;
};

/* f(Rounds<n>()) for the schedule's round count n, so each key size gets unrolled rounds. */
template <typename F>
inline __m128i ByRounds(const uint32_t *ks, F f)
{
   switch (ks[ROUNDS_WORD]) {
   case 10: return f(Rounds<10>());
   case 12: return f(Rounds<12>());
   default: return f(Rounds<14>());
   }
}

} // namespace

void CryptoAESHW_Encrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out)
{
   __m128i s = _mm_xor_si128(Load(in), K(ks, 0));
   Store(out, ByRounds(ks, [&](auto r) {
            return AllRounds<decltype(r)::value, Forward>(ks, s);
         }));
}

void CryptoAESHW_Decrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out)
{
   __m128i s = _mm_xor_si128(Load(in), K(ks, 0));
   Store(out, ByRounds(ks, [&](auto r) {
            return AllRounds<decltype(r)::value, Inverse>(ks, s);
         }));
}

void CryptoAESHW_EncryptBlocks(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                               size_t nBlocks)
{
   ByRounds(ks, [&](auto r) {
      EncryptBlocksRounds<decltype(r)::value>(ks, in, out, nBlocks);
      return _mm_setzero_si128();
   });
}

void CryptoAESHW_EncryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                            size_t nBlocks, uint8_t *iv)
{
   __m128i chain = Load(iv);
   Store(iv, ByRounds(ks, [&](auto r) {
            return EncryptCBCRounds<decltype(r)::value>(ks, in, out, nBlocks, chain);
         }));
}

void CryptoAESHW_DecryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                            size_t nBlocks, uint8_t *iv)
{
   __m128i chain = Load(iv);
   Store(iv, ByRounds(ks, [&](auto r) {
            return DecryptCBCRounds<decltype(r)::value>(ks, in, out, nBlocks, chain);
         }));
}

#endif
