/*
 * Crypto library: error codes, algorithm descriptors, keys, hashes and keyed
 * hashes, password-to-key and password wrapping, random numbers and zeroing.
 *
 * Every algorithm is reached through a constant descriptor identified by its
 * address; stored formats carry the descriptor's name and readers turn it
 * back with the *_FromString lookups.  Every operation reports a CryptoError.
 *
 * The library has two flavours.  The web module's (QARSEN_WEB) represents
 * errors as pointers to constant records, copies keys with CryptoKey_Clone
 * and carries the reproducible generator, obfuscation and the terminal
 * password prompt.  The console's uses integer errors, reference-counted keys
 * (CryptoKey_Ref), incremental keyed hashes and the 128-bit hash variants,
 * and exports and imports RSA keys as PEM text.  Both carry RSA.
 *
 * Buffers that held keys, passwords or plaintext are zeroed before release.
 * Unless stated otherwise a failed call leaves its output pointers NULL and
 * its output sizes 0.  NULL descriptors, keys or output pointers are
 * programming errors (ASSERT).
 */
#ifndef QARSEN_CRYPTO_CRYPTO_H
#define QARSEN_CRYPTO_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

/*
 * Errors.  The index of each code is fixed (it is what CryptoError_ToInteger
 * returns and what integer-flavoured peers store).
 */
#define CRYPTO_ERROR_COUNT 13

#ifdef QARSEN_WEB
struct CryptoErrorRecord {
   int index;
};
typedef const struct CryptoErrorRecord *CryptoError;
extern const struct CryptoErrorRecord CryptoErrorRecords[CRYPTO_ERROR_COUNT];

#define CRYPTO_ERROR_SUCCESS            (&CryptoErrorRecords[0])
#define CRYPTO_ERROR_OPERATION_FAILED   (&CryptoErrorRecords[1])
#define CRYPTO_ERROR_UNKNOWN_ALGORITHM  (&CryptoErrorRecords[2])
#define CRYPTO_ERROR_BAD_BUFFER_SIZE    (&CryptoErrorRecords[3])
#define CRYPTO_ERROR_INVALID_OPERATION  (&CryptoErrorRecords[4])
#define CRYPTO_ERROR_RANDOM_DEVICE      (&CryptoErrorRecords[5])
#define CRYPTO_ERROR_NOMEM              (&CryptoErrorRecords[6])
#define CRYPTO_ERROR_NEED_PASSWORD      (&CryptoErrorRecords[7])
#define CRYPTO_ERROR_BAD_PASSWORD       (&CryptoErrorRecords[8])
#define CRYPTO_ERROR_IO_ERROR           (&CryptoErrorRecords[9])
#define CRYPTO_ERROR_UNKNOWN_ERROR      (&CryptoErrorRecords[10])
#define CRYPTO_ERROR_NAME_NOT_FOUND     (&CryptoErrorRecords[11])
#define CRYPTO_ERROR_NO_CRYPTO          (&CryptoErrorRecords[12])
#else
typedef int CryptoError;
enum {
   CRYPTO_ERROR_SUCCESS = 0,
   CRYPTO_ERROR_OPERATION_FAILED = 1,
   CRYPTO_ERROR_UNKNOWN_ALGORITHM = 2,
   CRYPTO_ERROR_BAD_BUFFER_SIZE = 3,
   CRYPTO_ERROR_INVALID_OPERATION = 4,
   CRYPTO_ERROR_RANDOM_DEVICE = 5,
   CRYPTO_ERROR_NOMEM = 6,
   CRYPTO_ERROR_NEED_PASSWORD = 7,
   CRYPTO_ERROR_BAD_PASSWORD = 8,
   CRYPTO_ERROR_IO_ERROR = 9,
   CRYPTO_ERROR_UNKNOWN_ERROR = 10,
   CRYPTO_ERROR_NAME_NOT_FOUND = 11,
   CRYPTO_ERROR_NO_CRYPTO = 12,
};
#endif

/* Plain English text; "Unknown cryptographic error." for unknown codes. */
const char *CryptoError_ToString(CryptoError error);
#ifndef QARSEN_WEB
/* The message-ID form ("@&!*@*@(msg.crypto...)...") for the message layer. */
const char *CryptoError_ToMsgString(CryptoError error);
#endif
int CryptoError_ToInteger(CryptoError error);
/* Indexes outside 0..12 give CRYPTO_ERROR_UNKNOWN_ERROR. */
CryptoError CryptoError_FromInteger(int index);

/*
 * Descriptors.
 */
struct CryptoKey;
typedef struct CryptoKey CryptoKey;
struct CryptoHashState;
typedef struct CryptoHashState CryptoHashState;
struct CryptoKeyedHashState;
typedef struct CryptoKeyedHashState CryptoKeyedHashState;

typedef enum {
   CRYPTO_CIPHER_SYMMETRIC = 0,
   CRYPTO_CIPHER_PUBLIC = 1,
} CryptoCipher_Type;

typedef struct CryptoHash CryptoHash;
typedef struct CryptoCipher CryptoCipher;

struct CryptoCipher {
   const char *name;
   CryptoCipher_Type type;
   int32_t ivSize;     /* block size; -1 for public-key ciphers */
   int32_t keySize;    /* raw key bytes; -1 for public-key ciphers */
   CryptoError (*InitKey)(CryptoKey *key);
   CryptoError (*GenerateKey)(const CryptoCipher *cipher, uint8_t **keyData,
                              size_t *keyDataSize);
   CryptoError (*GetPublicKey)(CryptoKey *key, uint8_t **publicData,
                               size_t *publicSize);
   void (*FreeKey)(CryptoKey *key);
   void (*ECBEncrypt)(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText);
   void (*ECBDecrypt)(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText);
   CryptoError (*PKEncrypt)(CryptoKey *key, const uint8_t *plainText,
                            size_t plainTextSize, uint8_t **cipherText,
                            size_t *cipherTextSize);
   /* *cipherTextSize: bytes available on entry, bytes consumed on return. */
   CryptoError (*PKDecrypt)(CryptoKey *key, const uint8_t *cipherText,
                            size_t *cipherTextSize, uint8_t **plainText,
                            size_t *plainTextSize);
#ifndef QARSEN_WEB
   CryptoError (*Sign)(CryptoKey *key, const CryptoHash *hash, const uint8_t *digest,
                       size_t digestSize, uint8_t **signature, size_t *signatureSize);
   CryptoError (*Verify)(CryptoKey *key, const CryptoHash *hash, const uint8_t *digest,
                         size_t digestSize, const uint8_t *signature,
                         size_t signatureSize);
   CryptoError (*ImportKey)(const char *input, size_t inputSize, const char *password,
                            CryptoKey **key);
   CryptoError (*ExportKey)(CryptoKey *key, const char *password, char **output,
                            size_t *outputSize);
#endif
   /* Optional fast paths; CBC ones update iv to the last ciphertext block. */
   void (*CBCEncrypt)(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText,
                      uint8_t *iv, size_t nBlocks);
   void (*CBCDecrypt)(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText,
                      uint8_t *iv, size_t nBlocks);
   void (*CTRCrypt)(CryptoKey *key, uint64_t byteOffset, const uint8_t *input,
                    uint8_t *output, size_t textSize);
   /* Optional: ECBEncrypt over nBlocks blocks, each on its own. */
   void (*ECBEncryptBlocks)(CryptoKey *key, const uint8_t *plainText, uint8_t *cipherText,
                            size_t nBlocks);
   /* Optional: CBCDecrypt of nChains chains of chainBlocks blocks, chain k under IV k. */
   void (*CBCDecryptChains)(CryptoKey *key, const uint8_t *cipherText, uint8_t *plainText,
                            const uint8_t *ivs, size_t nChains, size_t chainBlocks);
};

struct CryptoHash {
   const char *name;
   uint32_t blockSize;
   uint32_t outputSize;
   CryptoError (*Start)(CryptoHashState *hashState);
   void (*Process)(CryptoHashState *hashState, const uint8_t *input, size_t inputSize);
   /* A NULL output only releases the context. */
   void (*Finish)(CryptoHashState *hashState, uint8_t *output);
};

struct CryptoHashState {
   const CryptoHash *hash;
   void *priv;              /* the hash's own context */
};

typedef struct CryptoKeyedHash CryptoKeyedHash;
struct CryptoKeyedHash {
   const char *name;
   uint32_t outputSize;
#ifdef QARSEN_WEB
   CryptoError (*Compute)(const CryptoKeyedHash *keyedHash, const uint8_t *key,
                          size_t keySize, const uint8_t *data, size_t dataSize,
                          uint8_t *output);
#else
   CryptoError (*Start)(CryptoKeyedHashState *state, const uint8_t *key, size_t keySize);
   void (*Process)(CryptoKeyedHashState *state, const uint8_t *data, size_t dataSize);
   /* A NULL output discards. */
   void (*Finish)(CryptoKeyedHashState *state, uint8_t *output);
#endif
};

#ifndef QARSEN_WEB
/* Incremental HMAC state: the inner hash, and K0^opad followed by room for
 * the inner digest. */
struct CryptoKeyedHashState {
   const CryptoKeyedHash *keyedHash;
   CryptoHashState *inner;
   uint8_t *outer;
   size_t outerSize;
};
#endif

typedef struct CryptoPass2Key CryptoPass2Key;
struct CryptoPass2Key {
   const char *name;
   CryptoError (*Compute)(const CryptoPass2Key *pass2key, int rounds,
                          const char *password, size_t passwordLen,
                          const uint8_t *salt, size_t saltSize,
                          uint8_t *key, size_t keySize);
};

typedef struct CryptoPRNG CryptoPRNG;
struct CryptoPRNG {
   CryptoError (*ReadPrettyGoodBytes)(CryptoPRNG *prng, uint8_t *buf, size_t bufSize);
   CryptoError (*ReadBytesForKey)(CryptoPRNG *prng, uint8_t *buf, size_t bufSize);
   void (*DestroyPRNG)(CryptoPRNG *prng);
};

/* Registered descriptors (constant, never freed, compared by address). */
extern const CryptoCipher *const CryptoCipherAES_128;
extern const CryptoCipher *const CryptoCipherAES_192;
extern const CryptoCipher *const CryptoCipherAES_256;
extern const CryptoCipher *const CryptoCipherRSA_1024;
extern const CryptoCipher *const CryptoCipherRSA_2048;
extern const CryptoCipher *const CryptoCipherRSA_4096;
extern const CryptoHash *const CryptoHash_SHA_1;
extern const CryptoKeyedHash *const CryptoKeyedHash_HMAC_SHA_1;
#ifndef QARSEN_WEB
extern const CryptoHash *const CryptoHash_SHA_1_128;
extern const CryptoKeyedHash *const CryptoKeyedHash_HMAC_SHA_1_128;
#endif
extern const CryptoPass2Key *const CryptoPass2Key_PBKDF2_HMAC_SHA_1;
extern CryptoPRNG *const CryptoDefaultPRNG;

/* Lookups: exact, case-sensitive names; unknown → UNKNOWN_ALGORITHM, *out NULL. */
CryptoError CryptoCipher_FromString(const char *string, const CryptoCipher **cipher);
const char *CryptoCipher_ToString(const CryptoCipher *cipher);
CryptoCipher_Type CryptoCipher_GetType(const CryptoCipher *cipher);
/* Symmetric ciphers only. */
int CryptoCipher_GetIVSize(const CryptoCipher *cipher);

CryptoError CryptoHash_FromString(const char *string, const CryptoHash **hash);
const char *CryptoHash_ToString(const CryptoHash *hash);
uint32_t CryptoHash_GetBlockSize(const CryptoHash *hash);
uint32_t CryptoHash_GetOutputSize(const CryptoHash *hash);

CryptoError CryptoKeyedHash_FromString(const char *string,
                                       const CryptoKeyedHash **keyedHash);
const char *CryptoKeyedHash_ToString(const CryptoKeyedHash *keyedHash);
uint32_t CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash *keyedHash);

CryptoError CryptoPass2Key_FromString(const char *string,
                                      const CryptoPass2Key **pass2key);
const char *CryptoPass2Key_ToString(const CryptoPass2Key *pass2key);

/*
 * Keys.  A CryptoKey binds key data to a cipher.
 */
CryptoError CryptoKey_Create(const CryptoCipher *cipher, const uint8_t *keyData,
                             size_t keyDataSize, CryptoKey **key);
#ifdef QARSEN_WEB
/* A new key with the same cipher and key data, or NULL. */
CryptoKey *CryptoKey_Clone(CryptoKey *old);
void CryptoKey_Free(CryptoKey *key);
#else
/* Adds one reference and returns the same key. */
CryptoKey *CryptoKey_Ref(CryptoKey *key);
/* Drops one reference (NULL allowed); returns the references left. */
int CryptoKey_Free(CryptoKey *key);
#endif
CryptoError CryptoKey_Generate(const CryptoCipher *cipher, CryptoKey **key);
const CryptoCipher *CryptoKey_GetCipher(const CryptoKey *key);
/* Pointers into the key, not copies. */
void CryptoKey_GetKeyData(const CryptoKey *key, const uint8_t **keyData,
                          size_t *keyDataSize);
Bool CryptoKey_HasPrivateKey(const CryptoKey *key);
CryptoError CryptoKey_GetPublicKey(CryptoKey *privateKey, CryptoKey **publicKey);

/*
 * Text form: "type=key:cipher=<name>:key=<Base64>" as a one-line crypto
 * dictionary, or that text wrapped under password (NUL-terminated) when one
 * is given.  output is NUL-terminated; outputSize does not count the NUL.
 * The caller zeroes and frees it.
 *
 * Console flavour: a cipher's own form replaces it where the cipher has one,
 * and an import that is not in the form above is offered to the ciphers'
 * importers; every failed import is CRYPTO_ERROR_OPERATION_FAILED.  RSA keys
 * are PEM text that other tools read: a private key as PKCS #8, encrypted
 * under the password when one is given; a public key as PKCS #1, with or
 * without a password (it holds nothing secret).
 */
CryptoError CryptoKey_Export(CryptoKey *key, const char *password, char **output,
                             size_t *outputSize);
CryptoError CryptoKey_Import(const void *input, size_t inputSize, const char *password,
                             CryptoKey **key);

/* Symmetric only.  ECB: exactly one block (0 bytes does nothing). */
CryptoError CryptoKey_ECBEncrypt(CryptoKey *key, const uint8_t *plainText,
                                 uint8_t *cipherText, size_t textSize);
CryptoError CryptoKey_ECBDecrypt(CryptoKey *key, const uint8_t *cipherText,
                                 uint8_t *plainText, size_t textSize);
/*
 * Symmetric only.  Many blocks, each enciphered on its own exactly as
 * CryptoKey_ECBEncrypt enciphers one, for callers with a run of independent
 * blocks (per-sector IVs): the cipher works on several at once.  textSize a
 * multiple of the block size, else CRYPTO_ERROR_BAD_BUFFER_SIZE; 0 does
 * nothing.  Input and output may be the same buffer.
 */
CryptoError CryptoKey_ECBEncryptBlocks(CryptoKey *key, const uint8_t *plainText,
                                       uint8_t *cipherText, size_t textSize);
/* CBC without padding; iv is updated so consecutive calls continue one chain. */
CryptoError CryptoKey_CBCEncrypt(CryptoKey *key, uint8_t *iv, size_t ivSize,
                                 const uint8_t *plainText, uint8_t *cipherText,
                                 size_t textSize);
CryptoError CryptoKey_CBCDecrypt(CryptoKey *key, uint8_t *iv, size_t ivSize,
                                 const uint8_t *cipherText, uint8_t *plainText,
                                 size_t textSize);
/*
 * Symmetric only.  textSize bytes as independent CBC chains of chainSize
 * bytes each (a disk's sectors), chain k deciphered under the k-th IV of ivs
 * (ivsSize bytes, one IV per chain), exactly as CryptoKey_CBCDecrypt on each
 * chain with its own IV, for callers with many short chains: the cipher
 * works through them in one run.  ivs is left as it is.  chainSize a
 * non-zero multiple of the block size, textSize a multiple of chainSize and
 * ivsSize one block per chain, else CRYPTO_ERROR_BAD_BUFFER_SIZE (with the
 * output zeroed); 0 bytes does nothing.  Input and output may be the same
 * buffer; ivs lies apart from both.
 */
CryptoError CryptoKey_CBCDecryptChains(CryptoKey *key, const uint8_t *ivs, size_t ivsSize,
                                       const uint8_t *cipherText, uint8_t *plainText,
                                       size_t textSize, size_t chainSize);
/*
 * Counter mode at a byte offset: keystream block i encrypts the counter block
 * holding i as a 64-bit little-endian number followed by zeros.
 */
CryptoError CryptoKey_CTREncrypt(CryptoKey *key, uint64_t byteOffset,
                                 const uint8_t *plainText, uint8_t *cipherText,
                                 size_t textSize);
CryptoError CryptoKey_CTRDecrypt(CryptoKey *key, uint64_t byteOffset,
                                 const uint8_t *cipherText, uint8_t *plainText,
                                 size_t textSize);

/*
 * Authenticated container.  Symmetric: IV | CBC(plaintext + pad) | MAC of
 * the plaintext keyed with the key data.  Public key: PKEncrypt of a fresh
 * AES-128 key, then the symmetric container under it with HMAC-SHA-1.
 * A bad pad and a bad MAC both give CRYPTO_ERROR_OPERATION_FAILED.
 */
CryptoError CryptoKey_EncryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const void *plainText, size_t plainTextSize,
                                     uint8_t **output, size_t *outputSize);
CryptoError CryptoKey_DecryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const void *input, size_t inputSize,
                                     uint8_t **plainText, size_t *plainTextSize);

#ifndef QARSEN_WEB
/* Signatures through a public-key cipher's Sign/Verify operations. */
CryptoError CryptoKey_SignStart(const CryptoHash *hash, CryptoHashState **hashState);
void CryptoKey_SignUpdate(CryptoHashState *hashState, const void *data, size_t dataSize);
CryptoError CryptoKey_SignFinish(CryptoHashState *hashState, CryptoKey *key,
                                 uint8_t **signature, size_t *signatureSize);
CryptoError CryptoKey_Sign(CryptoKey *key, const void *data, size_t dataSize,
                           const CryptoHash *hash, uint8_t **signature,
                           size_t *signatureSize);
CryptoError CryptoKey_VerifyStart(const CryptoHash *hash, CryptoHashState **hashState);
void CryptoKey_VerifyUpdate(CryptoHashState *hashState, const void *data,
                            size_t dataSize);
CryptoError CryptoKey_VerifyFinish(CryptoHashState *hashState, CryptoKey *key,
                                   const uint8_t *signature, size_t signatureSize);
CryptoError CryptoKey_Verify(CryptoKey *key, const void *data, size_t dataSize,
                             const CryptoHash *hash, const uint8_t *signature,
                             size_t signatureSize);
#endif

/*
 * Hashes and keyed hashes.
 */
CryptoError CryptoHash_Compute(const CryptoHash *hash, const void *input,
                               size_t inputSize, uint8_t *output, size_t outputSize);
/* NULL when the state cannot be made. */
CryptoHashState *CryptoHashState_Create(const CryptoHash *hash);
void CryptoHashState_Process(CryptoHashState *hashState, const void *input,
                             size_t inputSize);
/* Always releases the state; a wrong outputSize discards the digest. */
CryptoError CryptoHashState_Finish(CryptoHashState *hashState, uint8_t *output,
                                   size_t outputSize);

/* keyedHashSize must equal the output size; on failure the output is zeroed. */
CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash *keyedHash, const void *key,
                                    size_t keySize, const void *data, size_t dataSize,
                                    uint8_t *keyedHashBytes, size_t keyedHashSize);
#ifndef QARSEN_WEB
/*
 * Incremental keyed hash.  Create: NULL when the state cannot be made or the
 * start fails.  Process may be called any number of times (size 0 with NULL
 * data allowed).  Finish destroys the state in every case; an outputSize
 * other than the keyed hash's discards the code and gives BAD_BUFFER_SIZE.
 */
CryptoKeyedHashState *CryptoKeyedHashState_Create(const CryptoKeyedHash *keyedHash,
                                                  const void *key, size_t keySize);
CryptoError CryptoKeyedHashState_Process(CryptoKeyedHashState *state, const void *data,
                                         size_t size);
CryptoError CryptoKeyedHashState_Finish(CryptoKeyedHashState *state, uint8_t *output,
                                        size_t outputSize);
#endif
#ifdef QARSEN_WEB
CryptoError CryptoHMAC_SHA1_Compute(const CryptoKeyedHash *keyedHash, const uint8_t *key,
                                    size_t keySize, const uint8_t *data,
                                    size_t dataSize, uint8_t *output);
#endif

/*
 * Password to key and password wrapping.
 */
/*
 * Derives the cipher's keySize bytes into a new buffer.  When *salt is NULL
 * a fresh 8-byte salt is made and handed back (caller owns it).
 */
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key *pass2key,
                                   const CryptoCipher *cipher, int rounds,
                                   const char *password, size_t passwordLen,
                                   uint8_t **salt, size_t *saltSize,
                                   uint8_t **key, size_t *keySize);
CryptoError CryptoPass2Key_MakeKey(const CryptoPass2Key *pass2key,
                                   const CryptoCipher *cipher, int rounds,
                                   const char *password, size_t passwordLen,
                                   uint8_t **salt, size_t *saltSize, CryptoKey **key);

/* The "wrappedData" text; output NUL-terminated, outputSize without the NUL. */
CryptoError Crypto_PasswordWrapData(const char *password, size_t passwordLength,
                                    const void *input, size_t inputSize,
                                    char **output, size_t *outputSize);
/* Wrong password and damaged container both give CRYPTO_ERROR_BAD_PASSWORD. */
CryptoError Crypto_PasswordUnwrapData(const char *password, size_t passwordLength,
                                      const void *input, size_t inputSize,
                                      uint8_t **output, size_t *outputSize);

/* Settings: rounds the writer uses (default 1000) and the most a reader accepts. */
#define CRYPTO_WRAP_ROUNDS_DEFAULT 1000
#define CRYPTO_WRAP_MAX_ROUNDS_DEFAULT 1000000
void Crypto_SetWrapRounds(int rounds);
int Crypto_GetWrapRounds(void);
void Crypto_SetMaxUnwrapRounds(int rounds);
int Crypto_GetMaxUnwrapRounds(void);

/*
 * Random numbers and zeroing.
 */
CryptoError CryptoRandom_GetPrettyGoodRandomBytes(void *buf, size_t bufSize);
CryptoError CryptoRandom_GetBytesForKey(void *buf, size_t bufSize);
/* The installed source, NULL for the default. */
CryptoPRNG *CryptoRandom_GetPRNG(void);
/* NULL restores the default; returns the source now installed. */
CryptoPRNG *CryptoRandom_SetPRNG(CryptoPRNG *prng);
void CryptoPRNG_Destroy(CryptoPRNG *prng);
#ifdef QARSEN_WEB
/* For tests only: the stream SHA-1(s) | SHA-1(SHA-1(s)) | ... */
CryptoPRNG *CryptoPRNG_CreateInsecureReproducible(const void *seed, size_t seedSize);
#endif

/* Overwrites with zeros; never optimised away. */
void Crypto_Zero(void *buf, size_t bufSize);
#ifdef QARSEN_WEB
/* Moves to a new block; the old one is zeroed and freed even on failure. */
void *Crypto_ZeroRealloc(void *oldBlock, size_t oldSize, size_t newSize);
#endif

#ifdef QARSEN_WEB
/*
 * Terminal password prompt and obfuscation (web module only).
 */
/* Reads a password without echo; caller zeroes and frees.  NULL on failure. */
char *Crypto_GetPassword(const char *prompt, Bool verify);

/* A fixed-key seal against casual reading, not protection. */
CryptoError Crypto_Obfuscate(const void *plainText, size_t plainTextSize,
                             uint8_t **obscureText, size_t *obscureTextSize);
CryptoError Crypto_Deobfuscate(const void *obscureText, size_t obscureTextSize,
                               uint8_t **plainText, size_t *plainTextSize);
/* Setting: the 16 bytes of the obfuscation key (NULL restores the default). */
#define CRYPTO_OBFUSCATION_KEY_SIZE 16
void Crypto_SetObfuscationKey(const uint8_t *keyData);
#endif

#endif
