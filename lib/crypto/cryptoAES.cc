/*
 * AES of FIPS 197 by the table-driven method: each round is four lookups per
 * column in 32-bit tables that combine SubBytes, ShiftRows and MixColumns.
 * The tables are computed at compile time from the S-box definition.
 * Columns are little-endian words; the round count is kept in the last word
 * of each schedule (ks[63], never a round key).
 *
 * The tables are the portable path.  Where CPUID reports the processor's AES
 * instructions, the block and CBC operations run on them instead
 * (cryptoAESHW.cc, and cryptoAESWide.cc for the 256-bit forms), over the same
 * schedules and with the same bytes out.  The path is chosen once, at
 * start-up; until then (static initialisers of other files) the tables serve.
 * The environment variable QARSEN_AES_PORTABLE, set to anything but "" or
 * "0", keeps the table path on a processor that has the instructions, so
 * that path stays tested there.
 */
#include <stdlib.h>
#include <string.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "crypto/cryptoAES.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"

namespace {

// Serves AES with 128, 192 and 256-bit keys to the cipher descriptors defined at the end. InitKey
// expands a key into an encryption and a decryption schedule held in key->priv; the ECB, CBC and
// CTR slots fetch them through Ctx and hand them to the CryptoAES* core, which calls through the
// function pointers of activePath. Whole CTR blocks are the exception and go straight to
// EncryptBlock. The run-time shared state is two pointers, hardware and activePath, set during
// static initialisation; CryptoAESHW_Use can switch activePath later. InitKey must succeed before
// any mode slot runs, and none may run after FreeKey.
constexpr uint8_t XTime(uint8_t x)
{
   return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication in GF(2^8): for each set bit of b, the matching doubling of a is
// XORed in. GMul(0x63, 3) is 0x63 ^ 0xc6 = 0xa5.
constexpr uint8_t GMul(uint8_t a, uint8_t b)
{
   uint8_t r = 0;
   while (b != 0) {
      if (b & 1) {
         r ^= a;
      }
      a = XTime(a);
      b >>= 1;
   }
   return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n)
{
   return (uint8_t)((x << n) | (x >> (8 - n)));
}

constexpr uint32_t Rotl32(uint32_t x, int n)
{
   // MakeTables rotates by 0 when k is 0; without the test that would shift right by 32, which is
   // undefined and would stop the constexpr evaluation from compiling.
   return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// b0 is the top row of the column and lands in the low bits, the same layout Load32 gives bytes
// from memory, so table words, state and round keys XOR directly.
constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
   return (uint32_t)b0 | ((uint32_t)b1 << 8) | ((uint32_t)b2 << 16) | ((uint32_t)b3 << 24);
}

struct AesTables {
   uint8_t sbox[256];
   uint8_t isbox[256];
   uint32_t fn[4][256];
   uint32_t fl[4][256];
   uint32_t in[4][256];
   uint32_t il[4][256];
   uint32_t im[4][256];
   uint32_t rc[10];
};

constexpr AesTables MakeTables()
{
   // Zero-initialised because a constexpr function may not read an indeterminate value; every
   // entry is then overwritten below.
   AesTables t{};
   for (int x = 0; x < 256; x++) {
      // Multiplicative inverse as x^254.
      uint8_t inv = 0;
      // Zero has no inverse and keeps inv = 0, so its S-box entry is the constant 0x63 alone.
      if (x != 0) {
         uint8_t r = 1, base = (uint8_t)x;
         // Square and multiply. 254 is binary 11111110, so the first pass only squares and the
         // later ones multiply in x^2, x^4 and so on to x^128, whose exponents add up to 254. As
         // x^255 = 1 for nonzero x, the result is the inverse.
         for (int e = 254; e != 0; e >>= 1) {
            if (e & 1) {
               r = GMul(r, base);
            }
            base = GMul(base, base);
         }
         inv = r;
      }
      uint8_t s = (uint8_t)(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^
                            Rotl8(inv, 4) ^ 0x63);
      t.sbox[x] = s;
      // Filled at index s, in scattered order, so isbox is complete only once this loop ends. That
      // is why the round tables are built in a second loop.
      t.isbox[s] = (uint8_t)x;
   }
   for (int x = 0; x < 256; x++) {
      uint8_t s = t.sbox[x];
      uint8_t si = t.isbox[x];
      // MixColumns' contribution of one top-row byte after SubBytes: 2s, s, s, 3s. For x = 0, s is
      // 0x63 and the bytes c6 63 63 a5 make the word 0xa56363c6 asserted below.
      uint32_t f = Word(GMul(s, 2), s, s, GMul(s, 3));
      uint32_t i = Word(GMul(si, 14), GMul(si, 9), GMul(si, 13), GMul(si, 11));
      // Same multipliers as i but on x itself, with no inverse S-box: this table is for round
      // keys, which need InvMixColumns alone.
      uint32_t m = Word(GMul((uint8_t)x, 14), GMul((uint8_t)x, 9), GMul((uint8_t)x, 13),
                        GMul((uint8_t)x, 11));
      for (int k = 0; k < 4; k++) {
         // Table k serves the byte in row k, whose coefficients are those of row 0 rotated down k
         // places, hence the rotation by 8k bits.
         t.fn[k][x] = Rotl32(f, 8 * k);
         t.fl[k][x] = (uint32_t)s << (8 * k);
         t.in[k][x] = Rotl32(i, 8 * k);
         t.il[k][x] = (uint32_t)si << (8 * k);
         t.im[k][x] = Rotl32(m, 8 * k);
      }
   }
   uint8_t rc = 1;
   // Successive doublings from 1: after 0x80 the reduction in XTime gives 0x1b, then 0x36 as the
   // tenth and last.
   for (int i = 0; i < 10; i++) {
      t.rc[i] = rc;
      rc = XTime(rc);
   }
   return t;
}

constexpr AesTables T = MakeTables();
static_assert(T.fn[0][0] == 0xa56363c6, "first word of the forward table");
static_assert(T.rc[9] == 0x36, "last round constant");

inline uint32_t B0(uint32_t w) { return w & 0xff; }
inline uint32_t B1(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t B2(uint32_t w) { return (w >> 16) & 0xff; }
// No mask is needed: w is unsigned, so the shift brings in zeros and the result stays below 256.
inline uint32_t B3(uint32_t w) { return w >> 24; }

inline uint32_t Load32(const uint8_t *p)
{
   // Built byte by byte, so p needs no alignment and the result doesn't depend on the host's byte
   // order. The casts keep a top byte of 0x80 or more from being shifted into the sign of an int.
   return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
          ((uint32_t)p[3] << 24);
}

inline void Store32(uint8_t *p, uint32_t w)
{
   p[0] = (uint8_t)w;
   p[1] = (uint8_t)(w >> 8);
   p[2] = (uint8_t)(w >> 16);
   p[3] = (uint8_t)(w >> 24);
}

inline uint32_t SubWord(uint32_t w)
{
   return Word(T.sbox[B0(w)], T.sbox[B1(w)], T.sbox[B2(w)], T.sbox[B3(w)]);
}

/* Words of key material for a key length in bytes or bits; 0 if invalid. */
unsigned KeyWords(unsigned keyLen)
{
   // The byte lengths and bit lengths have no value in common, so one switch can take either unit
   // without being told which.
   switch (keyLen) {
   case 16: case 128: return 4;
   case 24: case 192: return 6;
   case 32: case 256: return 8;
   default: return 0;
   }
}

// The longest schedule uses words 0 to 59, so word 63 is free to hold the round count for every
// key size.
const int ROUNDS_WORD = 63;

// in and out may be the same array, as TableEncrypt passes them: the whole state is in s0 to s3
// before out is written. The schedule must come from CryptoAESEncryptKey, since the round count is
// read from it.
inline void EncryptBlock(const uint32_t *ks, const uint32_t in[4], uint32_t out[4])
{
   int rounds = (int)ks[ROUNDS_WORD];
   uint32_t s0 = in[0] ^ ks[0], s1 = in[1] ^ ks[1], s2 = in[2] ^ ks[2], s3 = in[3] ^ ks[3];
   const uint32_t *rk = ks + 4;
   // Runs rounds - 1 times, as the last round has no MixColumns. With 10 rounds that is nine
   // passes, leaving rk at word 40 for the final four lines.
   for (int r = 1; r < rounds; r++, rk += 4) {
      // ShiftRows is in the choice of columns: row k of the new column comes from k columns
      // further on, modulo 4. All four t words must be computed before any s word changes, because
      // each one reads all four.
      uint32_t t0 = T.fn[0][B0(s0)] ^ T.fn[1][B1(s1)] ^ T.fn[2][B2(s2)] ^ T.fn[3][B3(s3)] ^ rk[0];
      uint32_t t1 = T.fn[0][B0(s1)] ^ T.fn[1][B1(s2)] ^ T.fn[2][B2(s3)] ^ T.fn[3][B3(s0)] ^ rk[1];
      uint32_t t2 = T.fn[0][B0(s2)] ^ T.fn[1][B1(s3)] ^ T.fn[2][B2(s0)] ^ T.fn[3][B3(s1)] ^ rk[2];
      uint32_t t3 = T.fn[0][B0(s3)] ^ T.fn[1][B1(s0)] ^ T.fn[2][B2(s1)] ^ T.fn[3][B3(s2)] ^ rk[3];
      s0 = t0; s1 = t1; s2 = t2; s3 = t3;
   }
   out[0] = T.fl[0][B0(s0)] ^ T.fl[1][B1(s1)] ^ T.fl[2][B2(s2)] ^ T.fl[3][B3(s3)] ^ rk[0];
   out[1] = T.fl[0][B0(s1)] ^ T.fl[1][B1(s2)] ^ T.fl[2][B2(s3)] ^ T.fl[3][B3(s0)] ^ rk[1];
   out[2] = T.fl[0][B0(s2)] ^ T.fl[1][B1(s3)] ^ T.fl[2][B2(s0)] ^ T.fl[3][B3(s1)] ^ rk[2];
   out[3] = T.fl[0][B0(s3)] ^ T.fl[1][B1(s0)] ^ T.fl[2][B2(s1)] ^ T.fl[3][B3(s2)] ^ rk[3];
}

// Equivalent inverse cipher, with the same shape as EncryptBlock. It is correct only with a
// schedule from CryptoAESDecryptKey, whose middle round keys have already been through
// InvMixColumns.
inline void DecryptBlock(const uint32_t *ks, const uint32_t in[4], uint32_t out[4])
{
   int rounds = (int)ks[ROUNDS_WORD];
   uint32_t s0 = in[0] ^ ks[0], s1 = in[1] ^ ks[1], s2 = in[2] ^ ks[2], s3 = in[3] ^ ks[3];
   const uint32_t *rk = ks + 4;
   for (int r = 1; r < rounds; r++, rk += 4) {
      // InvShiftRows moves rows the other way, so column 0 draws on columns 0, 3, 2, 1 where
      // encryption draws on 0, 1, 2, 3.
      uint32_t t0 = T.in[0][B0(s0)] ^ T.in[1][B1(s3)] ^ T.in[2][B2(s2)] ^ T.in[3][B3(s1)] ^ rk[0];
      uint32_t t1 = T.in[0][B0(s1)] ^ T.in[1][B1(s0)] ^ T.in[2][B2(s3)] ^ T.in[3][B3(s2)] ^ rk[1];
      uint32_t t2 = T.in[0][B0(s2)] ^ T.in[1][B1(s1)] ^ T.in[2][B2(s0)] ^ T.in[3][B3(s3)] ^ rk[2];
      uint32_t t3 = T.in[0][B0(s3)] ^ T.in[1][B1(s2)] ^ T.in[2][B2(s1)] ^ T.in[3][B3(s0)] ^ rk[3];
      s0 = t0; s1 = t1; s2 = t2; s3 = t3;
   }
   out[0] = T.il[0][B0(s0)] ^ T.il[1][B1(s3)] ^ T.il[2][B2(s2)] ^ T.il[3][B3(s1)] ^ rk[0];
   out[1] = T.il[0][B0(s1)] ^ T.il[1][B1(s0)] ^ T.il[2][B2(s3)] ^ T.il[3][B3(s2)] ^ rk[1];
   out[2] = T.il[0][B0(s2)] ^ T.il[1][B1(s1)] ^ T.il[2][B2(s0)] ^ T.il[3][B3(s3)] ^ rk[2];
   out[3] = T.il[0][B0(s3)] ^ T.il[1][B1(s2)] ^ T.il[2][B2(s1)] ^ T.il[3][B3(s0)] ^ rk[3];
}

inline void LoadBlock(const uint8_t *p, uint32_t w[4])
{
   for (int i = 0; i < 4; i++) {
      w[i] = Load32(p + 4 * i);
   }
}

inline void StoreBlock(uint8_t *p, const uint32_t w[4])
{
   for (int i = 0; i < 4; i++) {
      Store32(p + 4 * i, w[i]);
   }
}

// The slots' way to the schedules; key->priv is set by CryptoAES_InitKey and is NULL again after
// CryptoAES_FreeKey, which the assertion catches where assertions are enabled.
AESContext *Ctx(CryptoKey *key)
{
   ASSERT(key != NULL && key->priv != NULL);
   return (AESContext *)key->priv;
}

} // namespace

// T has internal linkage, so these references are how other files reach its tables; they bind to
// its members and copy nothing.
const uint32_t (&CryptoAEStFN)[4][256] = T.fn;
const uint32_t (&CryptoAEStFL)[4][256] = T.fl;
const uint32_t (&CryptoAEStIN)[4][256] = T.in;
const uint32_t (&CryptoAEStIL)[4][256] = T.il;
const uint32_t (&CryptoAEStIM)[4][256] = T.im;
const uint32_t (&CryptoAEStRC)[10] = T.rc;

void CryptoAESEncryptKey(const uint8_t *in_key, unsigned key_len, AESEncryptCtx *cx)
{
   unsigned nk = KeyWords(key_len);
   // An invalid length returns with cx untouched and no error reported, so the caller has to check
   // the length first, as CryptoAES_InitKey does.
   if (nk == 0) {
      return;
   }
   unsigned rounds = nk + 6;
   // One four-word round key more than there are rounds: a 16-byte key gives nk 4, 10 rounds and
   // 44 words; a 32-byte key gives nk 8, 14 rounds and 60 words.
   unsigned total = 4 * (rounds + 1);
   uint32_t *w = cx->ks;
   for (unsigned i = 0; i < nk; i++) {
      w[i] = Load32(in_key + 4 * i);
   }
   for (unsigned i = nk; i < total; i++) {
      uint32_t temp = w[i - 1];
      if (i % nk == 0) {
         // Rotating right by 8 is RotWord for little-endian words, and the round constant falls on
         // the first byte in the low bits. The index stays within the ten constants: the largest
         // is for a 16-byte key, at i = 40, giving 40 / 4 - 1 = 9.
         temp = SubWord((temp >> 8) | (temp << 24)) ^ T.rc[i / nk - 1];
      } else if (nk > 6 && i % nk == 4) {
         temp = SubWord(temp);
      }
      w[i] = w[i - nk] ^ temp;
   }
   cx->ks[ROUNDS_WORD] = rounds;
}

void CryptoAESDecryptKey(const uint8_t *in_key, unsigned key_len, AESDecryptCtx *cx)
{
   if (KeyWords(key_len) == 0) {
      return;
   }
   AESEncryptCtx enc;
   CryptoAESEncryptKey(in_key, key_len, &enc);
   unsigned rounds = enc.ks[ROUNDS_WORD];
   for (unsigned r = 0; r <= rounds; r++) {
      // Round keys are taken last first, with the four columns of each kept in order. For 10
      // rounds, words 40 to 43 become words 0 to 3.
      const uint32_t *src = enc.ks + 4 * (rounds - r);
      uint32_t *dst = cx->ks + 4 * r;
      for (int c = 0; c < 4; c++) {
         uint32_t w = src[c];
         // The first and last round keys are used outside InvMixColumns, so they are copied as
         // they are; the ones between are transformed to let DecryptBlock combine its steps in one
         // lookup.
         if (r != 0 && r != rounds) {
            w = T.im[0][B0(w)] ^ T.im[1][B1(w)] ^ T.im[2][B2(w)] ^ T.im[3][B3(w)];
         }
         dst[c] = w;
      }
   }
   cx->ks[ROUNDS_WORD] = rounds;
   // The encryption schedule begins with the key itself, so this stack copy is cleared before
   // returning.
   Crypto_Zero(&enc, sizeof enc);
}

namespace {

void TableEncrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out)
{
   uint32_t s[4];
   LoadBlock(in, s);
   EncryptBlock(ks, s, s);
   StoreBlock(out, s);
}

void TableDecrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out)
{
   uint32_t s[4];
   LoadBlock(in, s);
   DecryptBlock(ks, s, s);
   StoreBlock(out, s);
}

void TableEncryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                     uint8_t *iv)
{
   uint32_t chain[4];
   LoadBlock(iv, chain);
   for (size_t b = 0; b < nBlocks; b++) {
      uint32_t p[4];
      LoadBlock(in + 16 * b, p);
      for (int i = 0; i < 4; i++) {
         p[i] ^= chain[i];
      }
      // The ciphertext goes straight into chain, to be XORed into the next block. p was loaded
      // beforehand, so out may equal in.
      EncryptBlock(ks, p, chain);
      StoreBlock(out + 16 * b, chain);
   }
   StoreBlock(iv, chain);
}

void TableDecryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                     uint8_t *iv)
{
   uint32_t chain[4];
   LoadBlock(iv, chain);
   for (size_t b = 0; b < nBlocks; b++) {
      uint32_t c[4], p[4];
      LoadBlock(in + 16 * b, c);   // read before out overwrites it
      DecryptBlock(ks, c, p);
      for (int i = 0; i < 4; i++) {
         p[i] ^= chain[i];
         // chain takes the ciphertext saved in c, not the input buffer, which the store below
         // overwrites when decrypting in place.
         chain[i] = c[i];
      }
      StoreBlock(out + 16 * b, p);
   }
   // iv now holds the last ciphertext block, so a further call can carry on the same stream. With
   // nBlocks 0 it gets its own value back.
   StoreBlock(iv, chain);
}

void TableEncryptBlocks(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks)
{
   for (size_t b = 0; b < nBlocks; b++) {
      TableEncrypt(ks, in + 16 * b, out + 16 * b);
   }
}

/* One implementation of the block and CBC operations, over a schedule's words. */
struct AESPath {
   void (*encrypt)(const uint32_t *ks, const uint8_t *in, uint8_t *out);
   void (*decrypt)(const uint32_t *ks, const uint8_t *in, uint8_t *out);
   void (*encryptBlocks)(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks);
   // iv is both input and output in the two CBC calls: it returns as the last ciphertext block.
   void (*encryptCBC)(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                      uint8_t *iv);
   void (*decryptCBC)(const uint32_t *ks, const uint8_t *in, uint8_t *out, size_t nBlocks,
                      uint8_t *iv);
   // Unlike the CBC calls, this leaves the caller's IVs unchanged; ivs holds nChains of them, 16
   // bytes each.
   void (*decryptCBCChains)(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                            const uint8_t *ivs, size_t nChains, size_t chainBlocks);
};

/* Chains one at a time through a path's CBC decryption, each IV copied. */
template <void (*DecryptCBC)(const uint32_t *, const uint8_t *, uint8_t *, size_t, uint8_t *)>
void DecryptCBCChainsOf(const uint32_t *ks, const uint8_t *in, uint8_t *out, const uint8_t *ivs,
                        size_t nChains, size_t chainBlocks)
{
   uint8_t iv[16];
   for (size_t k = 0; k < nChains; k++) {
      // DecryptCBC writes its iv argument back, so it is given a copy and ivs can stay const.
      memcpy(iv, ivs + 16 * k, 16);
      // Chains lie back to back in both buffers. With chainBlocks 32, chain 2 starts at byte 16 *
      // 32 * 2 = 1024.
      DecryptCBC(ks, in + 16 * chainBlocks * k, out + 16 * chainBlocks * k, chainBlocks, iv);
   }
   Crypto_Zero(iv, sizeof iv);
}

// Initialised by position, so the functions must follow the field order of AESPath. Several fields
// have the same type, and swapping those would still compile.
const AESPath tablePath = {TableEncrypt, TableDecrypt, TableEncryptBlocks, TableEncryptCBC,
                           TableDecryptCBC, DecryptCBCChainsOf<TableDecryptCBC>};

#if defined(__x86_64__) || defined(__i386__)
const AESPath hardwarePath = {CryptoAESHW_Encrypt, CryptoAESHW_Decrypt,
                              CryptoAESHW_EncryptBlocks, CryptoAESHW_EncryptCBC,
                              CryptoAESHW_DecryptCBC, DecryptCBCChainsOf<CryptoAESHW_DecryptCBC>};
// Single blocks and CBC encryption share the 128-bit functions: each CBC block waits for the one
// before, so wider registers have nothing to run side by side.
const AESPath widePath = {CryptoAESHW_Encrypt, CryptoAESHW_Decrypt,
                          CryptoAESHW_EncryptBlocksWide, CryptoAESHW_EncryptCBC,
                          CryptoAESHW_DecryptCBCWide, CryptoAESHW_DecryptCBCChainsWide};

/* XCR0 as the kernel set it: which register states it saves for us. */
uint64_t EnabledStates()
{
   uint32_t lo, hi;
   // xgetbv raises an invalid-opcode fault unless the system has enabled XSAVE, so the caller
   // tests bit_OSXSAVE first and relies on && to skip this call.
   __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
   return ((uint64_t)hi << 32) | lo;
}

/* The best path this processor runs, from CPUID; NULL for the tables only. */
const AESPath *HardwarePath()
{
   unsigned a = 0, b = 0, c = 0, d = 0;
   if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_AES) == 0 || (d & bit_SSE2) == 0) {
      return NULL;
   }
   /* 256-bit AES needs VAES and AVX2, and the kernel saving the YMM state. */
   bool ymm = (c & bit_OSXSAVE) != 0 && (EnabledStates() & 6) == 6;
   // Leaf 7 overwrites c, so ymm had to be worked out from leaf 1 before this call. If leaf 7
   // isn't supported, avx2 is false and the old c can't select the wide path.
   bool avx2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
   bool vaes = (c & (1u << 9)) != 0;   // leaf 7 ECX bit 9; not every cpuid.h names it
   return ymm && avx2 && vaes ? &widePath : &hardwarePath;
}
#else
const AESPath *HardwarePath()
{
   return NULL;
}
#endif

/* Zero until the start-up choice below: the table path serves until then. */
const AESPath *hardware;
// The address of a static object is a constant initialiser, so this is set before any constructor
// runs, and an early caller never finds a null path.
std::atomic<const AESPath *> activePath{&tablePath};

bool PortableForced()
{
   const char *v = getenv("QARSEN_AES_PORTABLE");
   return v != NULL && *v != '\0' && strcmp(v, "0") != 0;
}

const struct ChooseAtStartUp {
   ChooseAtStartUp()
   {
      // Recorded even when the environment forces the tables, so CryptoAESHW_Use(TRUE) can still
      // switch to the instructions later.
      hardware = HardwarePath();
      if (hardware != NULL && !PortableForced()) {
         activePath.store(hardware, std::memory_order_relaxed);
      }
   }
} chooseAtStartUp;

inline const AESPath *Path()
{
   // Relaxed order is enough: the pointer leads only to constant path objects, so no other data
   // has to become visible with it. An operation loads it once and so runs wholly on one path.
   return activePath.load(std::memory_order_relaxed);
}

} // namespace

Bool CryptoAESHW_Available(void)
{
   return Path() != &tablePath;
}

Bool CryptoAESHW_Use(Bool on)
{
   const AESPath *want = on && hardware != NULL ? hardware : &tablePath;
   // The exchange swaps and reads the old path in one step. A caller can hand the returned value
   // back to this function to restore the earlier choice.
   return activePath.exchange(want, std::memory_order_relaxed) != &tablePath;
}

void CryptoAESEncrypt(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out)
{
   Path()->encrypt(cx->ks, in, out);
}

void CryptoAESDecrypt(const AESDecryptCtx *cx, const uint8_t *in, uint8_t *out)
{
   Path()->decrypt(cx->ks, in, out);
}

void CryptoAESEncryptBlocks(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out,
                            size_t nBlocks)
{
   Path()->encryptBlocks(cx->ks, in, out, nBlocks);
}

void CryptoAESEncryptCBC(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out,
                         size_t nBlocks, uint8_t *iv)
{
   Path()->encryptCBC(cx->ks, in, out, nBlocks, iv);
}

void CryptoAESDecryptCBC(const AESDecryptCtx *cx, const uint8_t *in, uint8_t *out,
                         size_t nBlocks, uint8_t *iv)
{
   Path()->decryptCBC(cx->ks, in, out, nBlocks, iv);
}

void CryptoAESDecryptCBCChains(const AESDecryptCtx *cx, const uint8_t *in, uint8_t *out,
                               const uint8_t *ivs, size_t nChains, size_t chainBlocks)
{
   Path()->decryptCBCChains(cx->ks, in, out, ivs, nChains, chainBlocks);
}

void CryptoAESCryptCTR(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out,
                       size_t nBlocks, uint32_t counterLow, uint32_t counterHigh)
{
   for (size_t b = 0; b < nBlocks; b++) {
      uint32_t ctr[4] = {counterLow, counterHigh, 0, 0};
      uint32_t ks[4], d[4];
      // Uses the table code whichever path is active. Encryption serves both directions, since CTR
      // only XORs the key stream over the data.
      EncryptBlock(cx->ks, ctr, ks);
      LoadBlock(in + 16 * b, d);
      for (int i = 0; i < 4; i++) {
         d[i] ^= ks[i];
      }
      StoreBlock(out + 16 * b, d);
      // Carries into the high word: after 0:0xffffffff comes 1:0. This matches the 64-bit index
      // that CryptoAES_CTRCrypt splits into the two halves.
      if (++counterLow == 0) {
         counterHigh++;
      }
   }
}

CryptoError CryptoAES_InitKey(CryptoKey *key)
{
   ASSERT(key != NULL);
   const CryptoCipher *cipher = key->cipher;
   ASSERT(cipher == CryptoCipherAES_128 || cipher == CryptoCipherAES_192 ||
          cipher == CryptoCipherAES_256);
   // Past this check the size is one of the three AES key sizes, so the two expansions below can't
   // take their silent early return.
   if (key->keyDataSize != (size_t)cipher->keySize) {
      Log("can't use %u-bit key with %u-bit cipher\n", (unsigned)(key->keyDataSize * 8),
          (unsigned)(cipher->keySize * 8));
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   AESContext *ctx = (AESContext *)calloc(1, sizeof *ctx);
   if (ctx == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoAESEncryptKey(key->keyData, (unsigned)key->keyDataSize, &ctx->encCtx);
   CryptoAESDecryptKey(key->keyData, (unsigned)key->keyDataSize, &ctx->decCtx);
   // Set only once both schedules are complete, so a failed call leaves key->priv as it was. The
   // key owns the context until CryptoAES_FreeKey.
   key->priv = ctx;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoAES_GenerateKey(const CryptoCipher *cipher, uint8_t **keyData,
                                  size_t *keyDataSize)
{
   // The outputs are cleared next and set only on success, so after a failure the caller sees NULL
   // and 0. On success the caller owns the buffer.
   ASSERT(cipher != NULL && keyData != NULL && keyDataSize != NULL);
   *keyData = NULL;
   *keyDataSize = 0;
   size_t size = (size_t)cipher->keySize;
   uint8_t *buf = (uint8_t *)malloc(size);
   if (buf == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = CryptoRandom_GetPrettyGoodRandomBytes(buf, size);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(buf, size);
      return err;
   }
   *keyData = buf;
   *keyDataSize = size;
   return CRYPTO_ERROR_SUCCESS;
}

void CryptoAES_FreeKey(CryptoKey *key)
{
   ASSERT(key != NULL);
   // The size covers both schedules, so the expanded keys are wiped along with the memory's
   // release.
   CryptoZeroFree(key->priv, sizeof(AESContext));
   key->priv = NULL;
}

void CryptoAES_ECBEncrypt(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText)
{
   CryptoAESEncrypt(&Ctx(key)->encCtx, plainText, cipherText);
}

void CryptoAES_ECBDecrypt(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText)
{
   CryptoAESDecrypt(&Ctx(key)->decCtx, cipherText, plainText);
}

void CryptoAES_ECBEncryptBlocks(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText,
                                size_t nBlocks)
{
   CryptoAESEncryptBlocks(&Ctx(key)->encCtx, plainText, cipherText, nBlocks);
}

void CryptoAES_CBCEncrypt(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText,
                          uint8_t *iv, size_t nBlocks)
{
   // The slot takes iv before nBlocks and the core takes them the other way round; the same holds
   // for decryption below.
   CryptoAESEncryptCBC(&Ctx(key)->encCtx, plainText, cipherText, nBlocks, iv);
}

void CryptoAES_CBCDecrypt(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText,
                          uint8_t *iv, size_t nBlocks)
{
   CryptoAESDecryptCBC(&Ctx(key)->decCtx, cipherText, plainText, nBlocks, iv);
}

void CryptoAES_CBCDecryptChains(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText,
                                const uint8_t *ivs, size_t nChains, size_t chainBlocks)
{
   CryptoAESDecryptCBCChains(&Ctx(key)->decCtx, cipherText, plainText, ivs, nChains,
                             chainBlocks);
}

// Encrypts or decrypts from any byte offset, so data can be handled in pieces. Offset 20 with 40
// bytes gives index 1 and r 4: 12 bytes finish block 1, one whole block uses counter 2, and the
// last 12 bytes use counter 3.
void CryptoAES_CTRCrypt(CryptoKey *key, uint64_t byteOffset, const uint8_t *input,
                        uint8_t *output, size_t textSize)
{
   const AESEncryptCtx *cx = &Ctx(key)->encCtx;
   uint64_t index = byteOffset / 16;
   size_t r = (size_t)(byteOffset % 16);
   uint8_t ctr[16], stream[16];

   if (r != 0 && textSize > 0) {
      memset(ctr, 0, sizeof ctr);
      // The counter block is the 64-bit block index, little-endian, in the first 8 bytes and zeros
      // in the rest, the same layout CryptoAESCryptCTR builds.
      Store32(ctr, (uint32_t)index);
      Store32(ctr + 4, (uint32_t)(index >> 32));
      CryptoAESEncrypt(cx, ctr, stream);
      // Capped at textSize for a request that ends inside this block: at offset 20 with 5 bytes, n
      // is 5 rather than 12 and the later steps find nothing left.
      size_t n = 16 - r < textSize ? 16 - r : textSize;
      for (size_t i = 0; i < n; i++) {
         output[i] = input[i] ^ stream[r + i];
      }
      input += n;
      output += n;
      textSize -= n;
      index++;
   }
   size_t whole = textSize / 16;
   if (whole > 0) {
      CryptoAESCryptCTR(cx, input, output, whole, (uint32_t)index, (uint32_t)(index >> 32));
      index += whole;
      input += 16 * whole;
      output += 16 * whole;
      textSize -= 16 * whole;
   }
   if (textSize > 0) {
      memset(ctr, 0, sizeof ctr);
      Store32(ctr, (uint32_t)index);
      Store32(ctr + 4, (uint32_t)(index >> 32));
      CryptoAESEncrypt(cx, ctr, stream);
      // The tail starts on a block boundary, so the stream is used from byte 0 and its unused end
      // is dropped.
      for (size_t i = 0; i < textSize; i++) {
         output[i] = input[i] ^ stream[i];
      }
   }
   Crypto_Zero(stream, sizeof stream);
}

#ifdef QARSEN_WEB
#define AES_CONSOLE_SLOTS
#else
// The trailing comma belongs to the macro: the descriptor's initialiser is positional, so these
// four entries must appear or vanish as a whole for the later functions to stay in their slots.
#define AES_CONSOLE_SLOTS NULL, NULL, NULL, NULL,
#endif

// Entries follow the member order of CryptoCipher, so a member added or moved there needs the same
// change here. The three ciphers differ only in name and key size and share every function.
#define AES_DESCRIPTOR(var, name, bytes)                                          \
   static const CryptoCipher var = {                                              \
      name, CRYPTO_CIPHER_SYMMETRIC, 16, bytes,                                   \
      CryptoAES_InitKey, CryptoAES_GenerateKey, NULL, CryptoAES_FreeKey,          \
      CryptoAES_ECBEncrypt, CryptoAES_ECBDecrypt, NULL, NULL,                     \
      AES_CONSOLE_SLOTS                                                           \
      CryptoAES_CBCEncrypt, CryptoAES_CBCDecrypt, CryptoAES_CTRCrypt,             \
      CryptoAES_ECBEncryptBlocks, CryptoAES_CBCDecryptChains,                     \
   }

AES_DESCRIPTOR(aes128, "AES-128", 16);
AES_DESCRIPTOR(aes192, "AES-192", 24);
AES_DESCRIPTOR(aes256, "AES-256", 32);

// CryptoAES_InitKey recognises a cipher by comparing against these addresses, so a copy of a
// descriptor would fail its assertion.
const CryptoCipher *const CryptoCipherAES_128 = &aes128;
const CryptoCipher *const CryptoCipherAES_192 = &aes192;
const CryptoCipher *const CryptoCipherAES_256 = &aes256;
