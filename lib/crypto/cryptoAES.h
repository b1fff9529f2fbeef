/*
 * AES (FIPS 197) behind the "AES-128/192/256" descriptors: the descriptor
 * slots, the table-driven block core (the portable path) and the path on the
 * processor's AES instructions.
 */
#ifndef QARSEN_CRYPTO_CRYPTOAES_H
#define QARSEN_CRYPTO_CRYPTOAES_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/crypto.h"

#define CRYPTO_AES_BLOCK_SIZE 16

/* Round keys; 44, 52 or 60 words used for 10, 12 or 14 rounds. */
typedef struct AESEncryptCtx {
   uint32_t ks[64];
} AESEncryptCtx;

/* Round keys of the equivalent inverse cipher, in decryption order. */
typedef struct AESDecryptCtx {
   uint32_t ks[64];
} AESDecryptCtx;

/* A key's private state. */
typedef struct AESContext {
   AESEncryptCtx encCtx;
   AESDecryptCtx decCtx;
} AESContext;
static_assert(sizeof(AESContext) == 512, "AES context is two 256-byte schedules");

/*
 * Round tables, little-endian columns (byte 0 in the low bits): FN/FL the
 * normal and last encryption rounds, IN/IL the same for decryption, IM
 * InvMixColumns of round keys, RC the round constants.
 */
extern const uint32_t (&CryptoAEStFN)[4][256];
extern const uint32_t (&CryptoAEStFL)[4][256];
extern const uint32_t (&CryptoAEStIN)[4][256];
extern const uint32_t (&CryptoAEStIL)[4][256];
extern const uint32_t (&CryptoAEStIM)[4][256];
extern const uint32_t (&CryptoAEStRC)[10];

/*
 * The same block and CBC operations on the processor's AES instructions,
 * over the schedules above: cryptoAESHW.cc (128-bit forms) and
 * cryptoAESWide.cc (CBC decryption sixteen blocks at a time on the 256-bit
 * forms).  Each is built with its instruction set enabled, so only the path
 * chosen at start-up from CPUID calls them (see cryptoAES.cc).
 *
 * CryptoAESHW_Available() is TRUE while that path is in use.
 * CryptoAESHW_Use(FALSE) puts the table path in use, CryptoAESHW_Use(TRUE)
 * the instructions where the processor has them; either returns whether they
 * were in use.  Tests compare the paths with it; QARSEN_AES_PORTABLE in the
 * environment chooses the table path at start-up.
 */
Bool CryptoAESHW_Available(void);
Bool CryptoAESHW_Use(Bool on);
void CryptoAESHW_Encrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out);
void CryptoAESHW_Decrypt(const uint32_t *ks, const uint8_t *in, uint8_t *out);
void CryptoAESHW_EncryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                            size_t nBlocks, uint8_t *iv);
void CryptoAESHW_DecryptCBC(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                            size_t nBlocks, uint8_t *iv);
void CryptoAESHW_DecryptCBCWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                size_t nBlocks, uint8_t *iv);
/* nChains CBC chains of chainBlocks blocks one after another, chain k under IV k of ivs. */
void CryptoAESHW_DecryptCBCChainsWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                      const uint8_t *ivs, size_t nChains, size_t chainBlocks);
/* nBlocks independent blocks, eight (Wide: sixteen) through the rounds together. */
void CryptoAESHW_EncryptBlocks(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                               size_t nBlocks);
void CryptoAESHW_EncryptBlocksWide(const uint32_t *ks, const uint8_t *in, uint8_t *out,
                                   size_t nBlocks);

/* Descriptor slots. */
CryptoError CryptoAES_InitKey(CryptoKey *key);
CryptoError CryptoAES_GenerateKey(const CryptoCipher *cipher, uint8_t **keyData,
                                  size_t *keyDataSize);
void CryptoAES_FreeKey(CryptoKey *key);
void CryptoAES_ECBEncrypt(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText);
void CryptoAES_ECBDecrypt(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText);
void CryptoAES_ECBEncryptBlocks(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText,
                                size_t nBlocks);
void CryptoAES_CBCEncrypt(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText,
                          uint8_t *iv, size_t nBlocks);
void CryptoAES_CBCDecrypt(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText,
                          uint8_t *iv, size_t nBlocks);
void CryptoAES_CBCDecryptChains(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText,
                                const uint8_t *ivs, size_t nChains, size_t chainBlocks);
void CryptoAES_CTRCrypt(CryptoKey *key, uint64_t byteOffset, const uint8_t *input,
                        uint8_t *output, size_t textSize);

/* Key expansion; key_len in bytes (16, 24, 32) or bits (128, 192, 256). */
void CryptoAESEncryptKey(const uint8_t *in_key, unsigned key_len, AESEncryptCtx *cx);
void CryptoAESDecryptKey(const uint8_t *in_key, unsigned key_len, AESDecryptCtx *cx);

/* Block core.  in and out may be the same buffer. */
void CryptoAESEncrypt(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out);
void CryptoAESDecrypt(const AESDecryptCtx *cx, const uint8_t *in, uint8_t *out);
void CryptoAESEncryptBlocks(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out,
                            size_t nBlocks);
void CryptoAESEncryptCBC(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out,
                         size_t nBlocks, uint8_t *iv);
void CryptoAESDecryptCBC(const AESDecryptCtx *cx, const uint8_t *in, uint8_t *out,
                         size_t nBlocks, uint8_t *iv);
void CryptoAESDecryptCBCChains(const AESDecryptCtx *cx, const uint8_t *in, uint8_t *out,
                               const uint8_t *ivs, size_t nChains, size_t chainBlocks);
/* Counter blocks start at counterHigh:counterLow and advance by one per block. */
void CryptoAESCryptCTR(const AESEncryptCtx *cx, const uint8_t *in, uint8_t *out,
                       size_t nBlocks, uint32_t counterLow, uint32_t counterHigh);

#endif
