/*
 * Crypto keys: key data bound to a cipher, the block modes (ECB, CBC, the
 * library's counter mode) and the encrypt-with-MAC container, plus the key
 * text form.
 *
 * Symmetric container: IV (B bytes) | CBC of plaintext + pad (P bytes, pad
 * bytes all equal to their count, 1..B) | keyed hash of the plaintext keyed
 * with the key data (M bytes).  Because the MAC covers the plaintext, the
 * pad is checked before the MAC; a bad pad is reported exactly like a bad
 * MAC and the MAC is computed either way, so neither the result nor the log
 * tells the two apart.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "crypto/cryptoDict.h"
#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/log.h"

// Binds raw key bytes to a cipher record and carries out operations through that record's function
// pointers, falling back to loops over the single-block ECB calls where a cipher supplies no bulk
// routine. Generation, standard import, public-key extraction and message decryption all pass
// their bytes to CryptoKey_Create, which copies them, so the callers here wipe their own buffer
// straight afterwards. The block modes take the cipher's ivSize as the block size. Public-key
// messages seal a fresh session key and reuse the symmetric container for the body. Signing and
// verifying run as start, updates, finish, and the finish call uses up the hash state.
CryptoError CryptoKey_Create(const CryptoCipher *cipher, const uint8_t *keyData,
                             size_t keyDataSize, CryptoKey **keyPtr)
{
   ASSERT(cipher != NULL && keyPtr != NULL && (keyData != NULL || keyDataSize == 0));
   *keyPtr = NULL;
   CryptoKey *key = (CryptoKey *)calloc(1, sizeof *key);
   if (key == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   // An empty key still gets a one-byte buffer, because malloc(0) may return NULL and that would
   // be taken for running out of memory.
   key->keyData = (uint8_t *)malloc(keyDataSize != 0 ? keyDataSize : 1);
   if (key->keyData == NULL) {
      free(key);
      return CRYPTO_ERROR_NOMEM;
   }
   if (keyDataSize != 0) {
      memcpy(key->keyData, keyData, keyDataSize);
   }
#ifndef QARSEN_WEB
   key->refCount = 1;
#endif
   key->cipher = cipher;
   key->keyDataSize = keyDataSize;
   key->priv = NULL;
   // Cleared before InitKey runs, so that a cipher which finds a private part in the key data can
   // set it and have the value stay.
   key->hasPrivateKey = FALSE;
   // InitKey comes last because it is handed the record itself and may read the key data, its size
   // and the cipher from it. When it fails, FreeKey is not called, so an InitKey has to release
   // whatever it had built before returning an error. The caller's pointer stays NULL in that
   // case.
   CryptoError err = cipher->InitKey(key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(key->keyData, keyDataSize);
      CryptoZeroFree(key, sizeof *key);
      return err;
   }
   *keyPtr = key;
   return CRYPTO_ERROR_SUCCESS;
}

static void DestroyKey(CryptoKey *key)
{
   // The cipher's cleanup runs while keyData and priv are still in place; freeing the key data
   // first would leave FreeKey with a dangling pointer. FreeKey is optional, for ciphers that have
   // nothing of their own to release.
   if (key->cipher->FreeKey != NULL) {
      key->cipher->FreeKey(key);
   }
   CryptoZeroFree(key->keyData, key->keyDataSize);
   CryptoZeroFree(key, sizeof *key);
}

#ifdef QARSEN_WEB
// Builds a second, independent key by running the whole creation again, including InitKey, so
// neither key depends on the lifetime of the other. Returns NULL when creation fails: the error
// code is dropped, and CryptoKey_Create leaves the pointer NULL on failure.
CryptoKey *CryptoKey_Clone(CryptoKey *old)
{
   ASSERT(old != NULL);
   CryptoKey *key = NULL;
   CryptoKey_Create(old->cipher, old->keyData, old->keyDataSize, &key);
   return key;
}

void CryptoKey_Free(CryptoKey *key)
{
   if (key != NULL) {
      DestroyKey(key);
   }
}
#else
CryptoKey *CryptoKey_Ref(CryptoKey *key)
{
   ASSERT(key != NULL);
   // Relaxed order is enough for taking a reference, since the caller already holds one and the
   // key cannot go away during the call.
   __atomic_add_fetch(&key->refCount, 1, __ATOMIC_RELAXED);
   return key;
}

// Drops one reference and returns how many are left, so 0 means that the key is gone or that NULL
// was passed. The caller must not touch the key after its own reference is dropped, even when the
// result is above 0, because another holder may release the last one at any moment.
int CryptoKey_Free(CryptoKey *key)
{
   if (key == NULL) {
      return 0;
   }
   // Acquire-release order makes the writes other threads did before dropping their references
   // visible to the thread that reaches 0, which then tears the key down. The decision rests on
   // the value returned by this one atomic step; reading refCount again could let two threads both
   // see 0.
   int left = __atomic_sub_fetch(&key->refCount, 1, __ATOMIC_ACQ_REL);
   ASSERT(left >= 0);
   if (left == 0) {
      DestroyKey(key);
   }
   return left;
}
#endif

/* A second handle on the same key: a copy or a reference by flavour. */
static CryptoKey *ShareKey(CryptoKey *key)
{
#ifdef QARSEN_WEB
   return CryptoKey_Clone(key);
#else
   return CryptoKey_Ref(key);
#endif
}

// Lets the cipher produce key bytes in a temporary buffer, then builds a normal key from them. The
// buffer is wiped whether or not creation works, since the key holds its own copy. On failure *key
// is NULL.
CryptoError CryptoKey_Generate(const CryptoCipher *cipher, CryptoKey **key)
{
   ASSERT(cipher != NULL && key != NULL);
   *key = NULL;
   uint8_t *data = NULL;
   size_t size = 0;
   CryptoError err = cipher->GenerateKey(cipher, &data, &size);
   if (err != CRYPTO_ERROR_SUCCESS) {
      Log("CryptoKey_Generate: generation of %s key failed\n", cipher->name);
      return err;
   }
   err = CryptoKey_Create(cipher, data, size, key);
   CryptoZeroFree(data, size);
   return err;
}

const CryptoCipher *CryptoKey_GetCipher(const CryptoKey *key)
{
   ASSERT(key != NULL);
   return key->cipher;
}

// Hands out a pointer into the key and not a copy. The caller must not free it, and it stays valid
// only as long as the key does.
void CryptoKey_GetKeyData(const CryptoKey *key, const uint8_t **keyData,
                          size_t *keyDataSize)
{
   ASSERT(key != NULL && keyData != NULL && keyDataSize != NULL);
   *keyData = key->keyData;
   *keyDataSize = key->keyDataSize;
}

// Meant for public-key ciphers only; asking about a symmetric key trips the assertion and does not
// return FALSE.
Bool CryptoKey_HasPrivateKey(const CryptoKey *key)
{
   ASSERT(key != NULL);
   ASSERT(key->cipher->type == CRYPTO_CIPHER_PUBLIC);
   return key->hasPrivateKey;
}

CryptoError CryptoKey_GetPublicKey(CryptoKey *privateKey, CryptoKey **publicKey)
{
   ASSERT(privateKey != NULL && publicKey != NULL);
   ASSERT(privateKey->cipher->type == CRYPTO_CIPHER_PUBLIC);
   *publicKey = NULL;
   // A key without a private part already is the public key, so the caller gets a second handle on
   // it. The result must be released with CryptoKey_Free just like a newly built one. In builds
   // with reference counts it is the same object as the input.
   if (!privateKey->hasPrivateKey) {
      *publicKey = ShareKey(privateKey);
      return *publicKey != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
   }
   if (privateKey->cipher->GetPublicKey == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   uint8_t *data = NULL;
   size_t size = 0;
   CryptoError err = privateKey->cipher->GetPublicKey(privateKey, &data, &size);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   // The extracted public bytes go through the same InitKey as any other key of this cipher, so
   // the cipher has to recognise from the data alone that no private part is present.
   err = CryptoKey_Create(privateKey->cipher, data, size, publicKey);
   CryptoZeroFree(data, size);
   return err;
}

/*
 * Text form.
 */
static CryptoError ExportPlain(CryptoKey *key, char **output, size_t *outputSize)
{
   // Writes a dictionary with three entries: type "key", the cipher's name and the key bytes in
   // base64. ImportStandard reads back exactly these names, so a change to one side must be made
   // on the other.
   CryptoDict *dict = NULL;
   CryptoError err = CryptoDict_Create(&dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   CryptoDict_Set(dict, "type", "key");
   CryptoDict_Set(dict, "cipher", key->cipher->name);
   err = CryptoDict_SetBase64(dict, "key", key->keyData, key->keyDataSize);
   // The two plain Set calls above return nothing that is looked at here; their failures are
   // gathered in the dictionary and checked once, before anything is exported, so that a text
   // lacking an entry is never handed out.
   if (err == CRYPTO_ERROR_SUCCESS && CryptoDict_HadSetError(dict)) {
      err = CRYPTO_ERROR_NOMEM;
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoDict_Export(dict, FALSE, output, outputSize);
   }
   CryptoDict_Free(dict);
   return err;
}

CryptoError CryptoKey_Export(CryptoKey *key, const char *password, char **output,
                             size_t *outputSize)
{
   ASSERT(key != NULL && output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
#ifndef QARSEN_WEB
   // A cipher with its own export format takes over completely, password handling included, and
   // the dictionary form below is not used for it.
   if (key->cipher->ExportKey != NULL) {
      return key->cipher->ExportKey(key, password, output, outputSize);
   }
#endif
   char *text = NULL;
   size_t textSize = 0;
   CryptoError err = ExportPlain(key, &text, &textSize);
   // Without a password the plain text is the result and passes to the caller, who then owns it.
   // With a password it is only an intermediate holding the bare key, so it is wiped once the
   // wrapped form has been made, whether or not wrapping succeeded.
   if (err != CRYPTO_ERROR_SUCCESS || password == NULL) {
      *output = text;
      *outputSize = textSize;
      return err;
   }
   err = Crypto_PasswordWrapData(password, strlen(password), text, textSize, output,
                                 outputSize);
   CryptoZeroFree(text, textSize);
   return err;
}

static CryptoError ImportStandard(const void *input, size_t inputSize, const char *password,
                                  CryptoKey **key)
{
   // Parses the dictionary and branches on its "type" entry. "wrappedData" is unwrapped with the
   // password and parsed again, "key" is turned into a key directly, and anything else is refused.
   CryptoDict *dict = NULL;
   CryptoError err = CryptoDict_CreateAndImport(input, inputSize, &dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   const char *type = CryptoDict_Get(dict, "type");
   // A missing entry is a sentinel compared by address, and this test has to come before the
   // strcmp calls.
   if (type == CryptoDict_NotFound) {
      Log("CryptoKey_Import: not in export format\n");
      err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   } else if (strcmp(type, "wrappedData") == 0) {
      if (password == NULL) {
         Log("ImportEncryptedKey: cannot import encrypted key without password\n");
         err = CRYPTO_ERROR_NEED_PASSWORD;
      } else {
         uint8_t *inner = NULL;
         size_t innerSize = 0;
         err = Crypto_PasswordUnwrapData(password, strlen(password), input, inputSize,
                                         &inner, &innerSize);
         if (err == CRYPTO_ERROR_SUCCESS) {
            // The inner text is parsed by the same function but with no password. A wrapped text
            // inside a wrapped text therefore ends in CRYPTO_ERROR_NEED_PASSWORD, which holds the
            // recursion to one extra level whatever the input contains.
            err = ImportStandard(inner, innerSize, NULL, key);
            CryptoZeroFree(inner, innerSize);
         }
      }
   } else if (strcmp(type, "key") == 0) {
      const CryptoCipher *cipher = NULL;
      err = CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher);
      if (err == CRYPTO_ERROR_SUCCESS) {
         uint8_t *data = NULL;
         size_t size = 0;
         err = CryptoDict_GetBase64(dict, "key", &data, &size);
         if (err == CRYPTO_ERROR_SUCCESS) {
            err = CryptoKey_Create(cipher, data, size, key);
            CryptoZeroFree(data, size);
         }
      }
   } else {
      Log("CryptoKey_Import: don't know import key type '%s'\n", type);
      err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   CryptoDict_Free(dict);
   return err;
}

#ifndef QARSEN_WEB
/* Whether a cipher before list[i] has the same importer (the RSA sizes share one). */
static Bool TriedImporter(const CryptoCipher *const *list, size_t i)
{
   // The caller has already skipped entries without an importer, so list[i]->ImportKey is not NULL
   // here and earlier entries that lack one cannot match it.
   for (size_t j = 0; j < i; j++) {
      if (list[j]->ImportKey == list[i]->ImportKey) {
         return TRUE;
      }
   }
   return FALSE;
}
#endif

// Tries the dictionary form first. In builds other than the web one, any failure there leads to
// the ciphers' own importers, which read formats such as those written by ExportKey.
CryptoError CryptoKey_Import(const void *input, size_t inputSize, const char *password,
                             CryptoKey **key)
{
   ASSERT(input != NULL && key != NULL);
   *key = NULL;
   CryptoError err = ImportStandard(input, inputSize, password, key);
#ifndef QARSEN_WEB
   if (err != CRYPTO_ERROR_SUCCESS) {
      const CryptoCipher *const *list = CryptoCiphers();
      // The importers run in registration order and the first one to succeed decides the cipher,
      // so the order of the list matters if two of them accept the same input.
      for (size_t i = 0; list[i] != NULL; i++) {
         if (list[i]->ImportKey == NULL || TriedImporter(list, i)) {
            continue;
         }
         if (list[i]->ImportKey((const char *)input, inputSize, password, key) ==
             CRYPTO_ERROR_SUCCESS) {
            return CRYPTO_ERROR_SUCCESS;
         }
      }
      *key = NULL;
      // Once every importer has refused, the more specific code from ImportStandard is replaced by
      // this general one. A caller of this build cannot learn from the result that, say, a
      // password was needed; that appears only in the log.
      err = CRYPTO_ERROR_OPERATION_FAILED;
   }
#endif
   return err;
}

/*
 * Block modes.
 */
static Bool IsSymmetric(const CryptoKey *key)
{
   ASSERT(key != NULL);
   return key->cipher->type == CRYPTO_CIPHER_SYMMETRIC;
}

// Handles exactly one block. Empty text succeeds without touching the pointers, which may then be
// NULL; any other size but the block size is refused, and longer runs belong to
// CryptoKey_ECBEncryptBlocks.
static CryptoError ECB(CryptoKey *key, const uint8_t *in, uint8_t *out, size_t textSize,
                       Bool encrypt)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (textSize == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   ASSERT(in != NULL && out != NULL);
   if (textSize != (size_t)key->cipher->ivSize) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   (encrypt ? key->cipher->ECBEncrypt : key->cipher->ECBDecrypt)(key, in, out);
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKey_ECBEncrypt(CryptoKey *key, const uint8_t *plainText,
                                 uint8_t *cipherText, size_t textSize)
{
   return ECB(key, plainText, cipherText, textSize, TRUE);
}

CryptoError CryptoKey_ECBDecrypt(CryptoKey *key, const uint8_t *cipherText,
                                 uint8_t *plainText, size_t textSize)
{
   return ECB(key, cipherText, plainText, textSize, FALSE);
}

/* size / B, without a division for the usual power-of-two block. */
static inline size_t BlockCount(size_t size, size_t B)
{
   // A power of two has a single bit set, so B & (B - 1) is 0 and the shift by its trailing zeros
   // equals the division: for 48 bytes in blocks of 16 the shift is 4 and the result 3. A block of
   // 24 gives 24 & 23 = 16 and takes the division. B must not be 0, for which the builtin has no
   // defined result.
   return (B & (B - 1)) == 0 ? size >> __builtin_ctzl(B) : size / B;
}

/* Whether size is whole blocks of B. */
static inline Bool WholeBlocks(size_t size, size_t B)
{
   // For a power of two the low bits are the remainder: 40 & 15 is 8, so 40 bytes are not whole
   // blocks of 16, while 48 & 15 is 0. Size 0 counts as whole.
   return (B & (B - 1)) == 0 ? (size & (B - 1)) == 0 : size % B == 0;
}

CryptoError CryptoKey_ECBEncryptBlocks(CryptoKey *key, const uint8_t *plainText,
                                       uint8_t *cipherText, size_t textSize)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (textSize == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   ASSERT(plainText != NULL && cipherText != NULL);
   const CryptoCipher *c = key->cipher;
   size_t B = (size_t)c->ivSize;
   if (!WholeBlocks(textSize, B)) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // The bulk routine counts in blocks, not bytes. It has to give the same output as the loop
   // below, which encrypts each block on its own.
   if (c->ECBEncryptBlocks != NULL) {
      c->ECBEncryptBlocks(key, plainText, cipherText, BlockCount(textSize, B));
      return CRYPTO_ERROR_SUCCESS;
   }
   for (size_t off = 0; off < textSize; off += B) {
      c->ECBEncrypt(key, plainText + off, cipherText + off);
   }
   return CRYPTO_ERROR_SUCCESS;
}

// Shared precondition check of both CBC directions; who is the public function's name for the log.
// The IV must be exactly one block and the text whole blocks, with 0 allowed, since padding is the
// business of the container code.
static CryptoError CheckCBC(CryptoKey *key, const uint8_t *iv, size_t ivSize,
                            const uint8_t *in, uint8_t *out, size_t textSize, const char *who)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   ASSERT(iv != NULL && ((in != NULL && out != NULL) || textSize == 0));
   size_t B = (size_t)key->cipher->ivSize;
   if (ivSize != B) {
      Log("%s: wrong IV size (expected %u bytes, got %u)\n", who, (unsigned)B,
          (unsigned)ivSize);
   } else if (!WholeBlocks(textSize, B)) {
      Log("%s: text size (%u bytes) not a multiple of block size (%u bytes)\n", who,
          (unsigned)textSize, (unsigned)B);
   } else {
      return CRYPTO_ERROR_SUCCESS;
   }
   // Reached for either size error. The output is overwritten with zeros so that a caller who
   // overlooks the error finds no old data there; with in-place use this also erases the input.
   Crypto_Zero(out, textSize);
   return CRYPTO_ERROR_BAD_BUFFER_SIZE;
}

// On return iv holds the last ciphertext block, so a following call with the same buffer continues
// the chain as if both texts had been passed at once. EncryptWithPadding depends on this, so a
// cipher's own CBCEncrypt must update iv in the same way.
CryptoError CryptoKey_CBCEncrypt(CryptoKey *key, uint8_t *iv, size_t ivSize,
                                 const uint8_t *plainText, uint8_t *cipherText,
                                 size_t textSize)
{
   CryptoError err = CheckCBC(key, iv, ivSize, plainText, cipherText, textSize,
                              "CryptoKey_CBCEncrypt");
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   const CryptoCipher *c = key->cipher;
   size_t B = (size_t)c->ivSize;
   if (c->CBCEncrypt != NULL) {
      c->CBCEncrypt(key, plainText, cipherText, iv, BlockCount(textSize, B));
      return CRYPTO_ERROR_SUCCESS;
   }
   for (size_t off = 0; off < textSize; off += B) {
      for (size_t i = 0; i < B; i++) {
         // The iv buffer doubles as the scratch block, so the plaintext is never modified. The
         // block is read completely before its ciphertext is written, which lets both pointers
         // refer to the same buffer.
         iv[i] ^= plainText[off + i];
      }
      c->ECBEncrypt(key, iv, cipherText + off);
      memcpy(iv, cipherText + off, B);
   }
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKey_CBCDecrypt(CryptoKey *key, uint8_t *iv, size_t ivSize,
                                 const uint8_t *cipherText, uint8_t *plainText,
                                 size_t textSize)
{
   CryptoError err = CheckCBC(key, iv, ivSize, cipherText, plainText, textSize,
                              "CryptoKey_CBCDecrypt");
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   const CryptoCipher *c = key->cipher;
   size_t B = (size_t)c->ivSize;
   if (c->CBCDecrypt != NULL) {
      c->CBCDecrypt(key, cipherText, plainText, iv, BlockCount(textSize, B));
      return CRYPTO_ERROR_SUCCESS;
   }
   // Two block buffers: the saved ciphertext block and the decrypted one.
   uint8_t stackBuf[2 * 32];
   // Blocks of up to 32 bytes use the stack; only larger ones need an allocation and can fail with
   // CRYPTO_ERROR_NOMEM, in which case the output is zeroed and iv is left as it was.
   uint8_t *buf = B <= 32 ? stackBuf : (uint8_t *)malloc(2 * B);
   if (buf == NULL) {
      Crypto_Zero(plainText, textSize);
      return CRYPTO_ERROR_NOMEM;
   }
   uint8_t *saved = buf, *block = buf + B;
   for (size_t off = 0; off < textSize; off += B) {
      // The ciphertext block is saved before the plaintext is written because the two buffers may
      // be the same, and the next round still needs it as its chaining value.
      memcpy(saved, cipherText + off, B);
      c->ECBDecrypt(key, saved, block);
      for (size_t i = 0; i < B; i++) {
         plainText[off + i] = block[i] ^ iv[i];
      }
      memcpy(iv, saved, B);
   }
   // The second half still holds the last decrypted block, so the buffer is wiped before it is
   // released or goes out of scope.
   Crypto_Zero(buf, 2 * B);
   if (buf != stackBuf) {
      free(buf);
   }
   return CRYPTO_ERROR_SUCCESS;
}

// Decrypts several CBC runs of equal length that lie one after the other, each started from its
// own IV in ivs. With 16-byte blocks, 64 bytes in chains of 32 are two chains and need 32 bytes of
// IVs. The ivs array itself is not changed.
CryptoError CryptoKey_CBCDecryptChains(CryptoKey *key, const uint8_t *ivs, size_t ivsSize,
                                       const uint8_t *cipherText, uint8_t *plainText,
                                       size_t textSize, size_t chainSize)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   ASSERT((ivs != NULL && cipherText != NULL && plainText != NULL) || textSize == 0);
   const CryptoCipher *c = key->cipher;
   size_t B = (size_t)c->ivSize;
   size_t nChains = chainSize != 0 ? textSize / chainSize : 0;
   // The test for 0 must stay first, as in the division above. Multiplying back catches a partial
   // chain: 70 / 32 is 2, and 2 * 32 = 64 differs from 70. Empty text passes only with no IVs and
   // a valid chainSize.
   if (chainSize == 0 || !WholeBlocks(chainSize, B) || nChains * chainSize != textSize ||
       ivsSize != nChains * B) {
      Log("CryptoKey_CBCDecryptChains: %u bytes in chains of %u bytes under %u bytes of IVs "
          "(block size %u bytes)\n",
          (unsigned)textSize, (unsigned)chainSize, (unsigned)ivsSize, (unsigned)B);
      // The assertion lets the pointers be NULL for empty text, so the output is touched only when
      // there is some.
      if (textSize != 0) {
         Crypto_Zero(plainText, textSize);
      }
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   if (textSize == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   if (c->CBCDecryptChains != NULL) {
      c->CBCDecryptChains(key, cipherText, plainText, ivs, nChains, BlockCount(chainSize, B));
      return CRYPTO_ERROR_SUCCESS;
   }
   uint8_t stackIV[32];
   uint8_t *iv = B <= sizeof stackIV ? stackIV : (uint8_t *)malloc(B);
   if (iv == NULL) {
      Crypto_Zero(plainText, textSize);
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError err = CRYPTO_ERROR_SUCCESS;
   for (size_t k = 0; k < nChains && err == CRYPTO_ERROR_SUCCESS; k++) {
      // CryptoKey_CBCDecrypt overwrites the IV it is given, so each chain works on a scratch copy
      // and the caller's array stays const.
      memcpy(iv, ivs + k * B, B);
      err = CryptoKey_CBCDecrypt(key, iv, B, cipherText + k * chainSize,
                                 plainText + k * chainSize, chainSize);
   }
   Crypto_Zero(iv, B);
   if (iv != stackIV) {
      free(iv);
   }
   return err;
}

// Serves both directions, because XOR with the same key stream undoes itself. The stream depends
// only on the key and the byte offset, so a text may be processed in pieces or from the middle,
// provided that each piece is given its true offset.
static CryptoError CTR(CryptoKey *key, uint64_t byteOffset, const uint8_t *in,
                       uint8_t *out, size_t textSize)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   ASSERT((in != NULL && out != NULL) || textSize == 0);
   const CryptoCipher *c = key->cipher;
   if (c->CTRCrypt != NULL) {
      c->CTRCrypt(key, byteOffset, in, out, textSize);
      return CRYPTO_ERROR_SUCCESS;
   }
   size_t B = (size_t)c->ivSize;
   // The counter fills the first 8 bytes of a block, so a smaller block could not hold it.
   ASSERT(B >= 8);
   uint8_t *buf = (uint8_t *)malloc(2 * B);
   if (buf == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   uint8_t *ctr = buf, *stream = buf + B;
   // The offset is split into a block number and a position inside that block. With 16-byte
   // blocks, offset 20 gives index 1 and r = 4, so the first round uses stream bytes 4 to 15.
   uint64_t index = byteOffset / B;
   size_t r = (size_t)(byteOffset % B);
   size_t done = 0;
   while (done < textSize) {
      memset(ctr, 0, B);
      for (int i = 0; i < 8; i++) {
         // The block number is stored with its lowest byte first and the rest of the block stays
         // 0. This layout determines the ciphertext, so changing it would make existing data
         // unreadable, and a cipher's own CTRCrypt has to produce the same stream.
         ctr[i] = (uint8_t)(index >> (8 * i));
      }
      c->ECBEncrypt(key, ctr, stream);
      // The first round may start inside a block and the last may end inside one. For 30 bytes at
      // offset 20 the rounds take 12, 16 and 2 bytes; r is 0 after the first.
      size_t n = B - r < textSize - done ? B - r : textSize - done;
      for (size_t i = 0; i < n; i++) {
         out[done + i] = in[done + i] ^ stream[r + i];
      }
      done += n;
      r = 0;
      index++;
   }
   CryptoZeroFree(buf, 2 * B);
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKey_CTREncrypt(CryptoKey *key, uint64_t byteOffset,
                                 const uint8_t *plainText, uint8_t *cipherText,
                                 size_t textSize)
{
   return CTR(key, byteOffset, plainText, cipherText, textSize);
}

CryptoError CryptoKey_CTRDecrypt(CryptoKey *key, uint64_t byteOffset,
                                 const uint8_t *cipherText, uint8_t *plainText,
                                 size_t textSize)
{
   return CTR(key, byteOffset, cipherText, plainText, textSize);
}

/*
 * Encrypt with MAC.
 */
static CryptoError EncryptWithPadding(CryptoKey *key, const uint8_t *iv,
                                      const uint8_t *plainText, size_t plainTextSize,
                                      uint8_t *cipherText, size_t cipherTextSize)
{
   size_t B = (size_t)key->cipher->ivSize;
   // Adding B before dividing always leaves room for at least one pad byte. With B = 16, 20 bytes
   // become 32 and 0 bytes become 16, while 16 bytes also become 32, since a full block gets a
   // whole block of padding. SymmetricEncryptWithMAC sizes its buffer with the same formula.
   size_t P = B * ((plainTextSize + B) / B);
   if (cipherTextSize != P) {
      Log("EncryptWithPadding: cipherTextSize (%u bytes) incorrect for plainTextSize "
          "(%u bytes)\n", (unsigned)cipherTextSize, (unsigned)plainTextSize);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   uint8_t chain[256], last[256];
   // Encryption updates its IV in place, while iv here points at the start of the container, which
   // must keep the original value for the receiver. Hence the copy, for which a block may be at
   // most 256 bytes.
   memcpy(chain, iv, B);
   size_t whole = plainTextSize / B * B;
   // The whole blocks are encrypted straight from the caller's text; only the tail is copied into
   // last to be padded. The chain buffer carries the last ciphertext block over to the second
   // call, so the two calls form a single CBC run.
   CryptoError err = CryptoKey_CBCEncrypt(key, chain, B, plainText, cipherText, whole);
   if (err == CRYPTO_ERROR_SUCCESS) {
      size_t rest = plainTextSize - whole;
      if (rest != 0) {
         memcpy(last, plainText + whole, rest);
      }
      // For 20 bytes in blocks of 16, rest is 4 and P - plainTextSize is 12, so twelve bytes of
      // value 12 follow the tail. If rest is 0 the block consists entirely of bytes of value 16.
      memset(last + rest, (int)(P - plainTextSize), B - rest);
      err = CryptoKey_CBCEncrypt(key, chain, B, last, cipherText + whole, B);
   }
   Crypto_Zero(last, B);
   Crypto_Zero(chain, B);
   return err;
}

static CryptoError SymmetricEncryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                           const uint8_t *plainText, size_t n,
                                           uint8_t **output, size_t *outputSize)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   size_t B = (size_t)CryptoCipher_GetIVSize(key->cipher);
   size_t P = B * ((n + B) / B);
   size_t M = keyedHash->outputSize;
   // With 16-byte blocks, a 20-byte hash and 20 bytes of text this is 16 + 32 + 20 = 68. The
   // output pointers are set only after all three parts have been written.
   size_t total = B + P + M;
   uint8_t *out = (uint8_t *)malloc(total);
   if (out == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   // A fresh random IV goes to the front of the buffer and is then read from there by the
   // encryption, so the same text gives a different container each time.
   CryptoError err = CryptoRandom_GetPrettyGoodRandomBytes(out, B);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = EncryptWithPadding(key, out, plainText, n, out + B, P);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKeyedHash_Compute(keyedHash, key->keyData, key->keyDataSize, plainText, n,
                                    out + B + P, M);
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFree(out, total);
      return err;
   }
   *output = out;
   *outputSize = total;
   return CRYPTO_ERROR_SUCCESS;
}

static CryptoError SymmetricDecryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                           const uint8_t *input, size_t inputSize,
                                           uint8_t **plainText, size_t *plainTextSize)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   size_t B = (size_t)CryptoCipher_GetIVSize(key->cipher);
   size_t M = keyedHash->outputSize;
   // The smallest valid container has an IV, one block of ciphertext and the hash, as even empty
   // text is padded to a block; that is 52 bytes for B = 16 and M = 20. The check also keeps the
   // subtraction below from wrapping and ensures that plain has a last byte to read.
   if (inputSize < M + 2 * B) {
      Log("SymmetricDecryptWithMAC: inputSize (%u bytes) less than minimum (%u bytes)\n",
          (unsigned)inputSize, (unsigned)(M + 2 * B));
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   size_t cipherSize = inputSize - B - M;
   if (cipherSize % B != 0) {
      Log("DecryptWithPadding: ciphertext (%u bytes) not a multiple of block size "
          "(%u bytes)\n", (unsigned)cipherSize, (unsigned)B);
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   uint8_t *plain = (uint8_t *)malloc(cipherSize);
   uint8_t *mac = (uint8_t *)malloc(M);
   // Either allocation may have failed alone; freeing both is fine because free accepts NULL.
   if (plain == NULL || mac == NULL) {
      free(plain);
      free(mac);
      return CRYPTO_ERROR_NOMEM;
   }
   uint8_t chain[256];
   memcpy(chain, input, B);
   CryptoError err = CryptoKey_CBCDecrypt(key, chain, B, input + B, plain, cipherSize);
   Crypto_Zero(chain, B);
   if (err == CRYPTO_ERROR_SUCCESS) {
      // Pad check without early exit; a bad pad goes on to the MAC anyway.
      unsigned p = plain[cipherSize - 1];
      // A valid count lies between 1 and B. An invalid one only sets the flag here, and the loop
      // below still stays inside the last block.
      unsigned bad = (unsigned)(p == 0) | (unsigned)(p > B);
      // Always runs B rounds, whatever p is. With p = 12, rounds 1 to 12 compare their byte with
      // 12, and in the later rounds inPad is 0, so ordinary text bytes cannot set the flag.
      for (size_t i = 1; i <= B; i++) {
         unsigned inPad = (unsigned)(i <= p);
         bad |= inPad & (unsigned)(plain[cipherSize - i] != p);
      }
      // After a bad pad the count cannot be trusted, so a size that is certainly within the buffer
      // is used for the hash. With a good one, 32 bytes less a pad of 12 give back the 20 bytes of
      // text.
      size_t plainSize = bad ? cipherSize - B : cipherSize - p;
      err = CryptoKeyedHash_Compute(keyedHash, key->keyData, key->keyDataSize, plain,
                                    plainSize, mac, M);
      if (err == CRYPTO_ERROR_SUCCESS) {
         Bool macOk = CryptoConstantTimeEqual(mac, input + B + cipherSize, M);
         if (bad || !macOk) {
            Log("SymmetricDecryptWithMAC: MAC verification failed\n");
            err = CRYPTO_ERROR_OPERATION_FAILED;
         } else {
            // The buffer handed to the caller is cipherSize long, so the pad bytes behind the text
            // are cleared. The caller owns the buffer from here on.
            Crypto_Zero(plain + plainSize, cipherSize - plainSize);
            *plainText = plain;
            *plainTextSize = plainSize;
         }
      }
   }
   CryptoZeroFree(mac, M);
   if (err != CRYPTO_ERROR_SUCCESS) {
      // Covers every failure after the allocation, so plaintext that did not pass the check is
      // erased and never reaches the caller.
      CryptoZeroFree(plain, cipherSize);
   }
   return err;
}

// A symmetric key encrypts the text directly. A public key only seals a new AES-128 session key,
// which then encrypts the text, so its length is not bound by what PKEncrypt can take. The result
// is the sealed key followed by the symmetric container.
CryptoError CryptoKey_EncryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const void *plainText, size_t plainTextSize,
                                     uint8_t **output, size_t *outputSize)
{
   ASSERT(key != NULL && keyedHash != NULL && output != NULL && outputSize != NULL);
   ASSERT(plainText != NULL || plainTextSize == 0);
   *output = NULL;
   *outputSize = 0;
   const uint8_t *plain = (const uint8_t *)plainText;
   if (key->cipher->type == CRYPTO_CIPHER_SYMMETRIC) {
      return SymmetricEncryptWithMAC(key, keyedHash, plain, plainTextSize, output,
                                     outputSize);
   }
   const CryptoCipher *aes = NULL;
   CryptoError err = CryptoCipher_FromString("AES-128", &aes);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoLogCipherNotFound("AES-128", err);
      return err;
   }
   if (key->cipher->PKEncrypt == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   CryptoKey *sessionKey = NULL;
   err = CryptoKey_Generate(aes, &sessionKey);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   uint8_t *sealedKey = NULL, *body = NULL, *out = NULL;
   size_t sealedSize = 0, bodySize = 0;
   err = key->cipher->PKEncrypt(key, sessionKey->keyData, sessionKey->keyDataSize,
                                &sealedKey, &sealedSize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      // The session body is always hashed with HMAC-SHA-1; the keyedHash argument applies to
      // symmetric keys alone. CryptoKey_DecryptWithMAC fixes the same cipher and hash, and since
      // the output names neither, the two functions must change together.
      err = SymmetricEncryptWithMAC(sessionKey, CryptoKeyedHash_HMAC_SHA_1, plain,
                                    plainTextSize, &body, &bodySize);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      out = (uint8_t *)malloc(sealedSize + bodySize);
      if (out == NULL) {
         err = CRYPTO_ERROR_NOMEM;
      } else {
         memcpy(out, sealedKey, sealedSize);
         memcpy(out + sealedSize, body, bodySize);
         *output = out;
         *outputSize = sealedSize + bodySize;
      }
   }
   // Both pieces are already encrypted, so a plain free will do. The bare session key is wiped
   // when CryptoKey_Free drops its only handle.
   free(sealedKey);
   free(body);
   CryptoKey_Free(sessionKey);
   return err;
}

CryptoError CryptoKey_DecryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const void *input, size_t inputSize,
                                     uint8_t **plainText, size_t *plainTextSize)
{
   ASSERT(key != NULL && keyedHash != NULL && plainText != NULL && plainTextSize != NULL);
   ASSERT(input != NULL || inputSize == 0);
   *plainText = NULL;
   *plainTextSize = 0;
   const uint8_t *in = (const uint8_t *)input;
   if (key->cipher->type == CRYPTO_CIPHER_SYMMETRIC) {
      return SymmetricDecryptWithMAC(key, keyedHash, in, inputSize, plainText,
                                     plainTextSize);
   }
   if (!key->hasPrivateKey) {
      Log("CryptoKey_DecryptWithMAC: can't decrypt without private key\n");
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (key->cipher->PKDecrypt == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   const CryptoCipher *aes = NULL;
   CryptoError err = CryptoCipher_FromString("AES-128", &aes);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoLogCipherNotFound("AES-128", err);
      return err;
   }
   // Goes in as the size of the whole input and comes back as the number of bytes the sealed key
   // took. No length is stored in the message, so this is the only way to find where the symmetric
   // container begins.
   size_t consumed = inputSize;
   uint8_t *keyBytes = NULL;
   size_t keySize = 0;
   err = key->cipher->PKDecrypt(key, in, &consumed, &keyBytes, &keySize);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   CryptoKey *sessionKey = NULL;
   err = CryptoKey_Create(aes, keyBytes, keySize, &sessionKey);
   CryptoZeroFree(keyBytes, keySize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      // Works on the remainder of the input, and its size checks apply to that part alone. On
      // failure the output pointers keep the NULL and 0 set at the start.
      err = SymmetricDecryptWithMAC(sessionKey, CryptoKeyedHash_HMAC_SHA_1, in + consumed,
                                    inputSize - consumed, plainText, plainTextSize);
      CryptoKey_Free(sessionKey);
   }
   return err;
}

#ifndef QARSEN_WEB
/*
 * Signatures.  No registered cipher of this build signs; the paths exist for
 * ciphers that do, and every path that does not reach Sign/Verify discards
 * the hash state.
 */
CryptoError CryptoKey_SignStart(const CryptoHash *hash, CryptoHashState **hashState)
{
   ASSERT(hash != NULL && hashState != NULL);
   *hashState = CryptoHashState_Create(hash);
   return *hashState != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
}

void CryptoKey_SignUpdate(CryptoHashState *hashState, const void *data, size_t dataSize)
{
   CryptoHashState_Process(hashState, data, dataSize);
}

/* Finishes the state into a digest buffer of the hash's size (caller frees). */
static CryptoError FinishDigest(CryptoHashState *hashState, uint8_t **digest,
                                size_t *digestSize)
{
   // Uses up the hash state on both paths, so the callers must not touch it afterwards. If the
   // allocation fails, *digest is NULL and *digestSize keeps the caller's 0, which CryptoZeroFree
   // accepts.
   size_t size = hashState->hash->outputSize;
   *digest = (uint8_t *)malloc(size);
   if (*digest == NULL) {
      CryptoHashState_Finish(hashState, NULL, 0);
      return CRYPTO_ERROR_NOMEM;
   }
   *digestSize = size;
   return CryptoHashState_Finish(hashState, *digest, size);
}

// Ends a run begun with CryptoKey_SignStart; the state is finished whatever the result, so the
// caller must neither reuse nor release it. Needs a public-key cipher that can sign and a key with
// its private part.
CryptoError CryptoKey_SignFinish(CryptoHashState *hashState, CryptoKey *key,
                                 uint8_t **signature, size_t *signatureSize)
{
   ASSERT(hashState != NULL && key != NULL && signature != NULL && signatureSize != NULL);
   *signature = NULL;
   *signatureSize = 0;
   if (key->cipher->type != CRYPTO_CIPHER_PUBLIC || key->cipher->Sign == NULL ||
       !key->hasPrivateKey) {
      CryptoHashState_Finish(hashState, NULL, 0);
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   // Fetched before FinishDigest uses up the state, because Sign still has to know which hash made
   // the digest.
   const CryptoHash *hash = hashState->hash;
   uint8_t *digest = NULL;
   size_t digestSize = 0;
   CryptoError err = FinishDigest(hashState, &digest, &digestSize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = key->cipher->Sign(key, hash, digest, digestSize, signature, signatureSize);
   }
   CryptoZeroFree(digest, digestSize);
   return err;
}

CryptoError CryptoKey_Sign(CryptoKey *key, const void *data, size_t dataSize,
                           const CryptoHash *hash, uint8_t **signature,
                           size_t *signatureSize)
{
   CryptoHashState *state = NULL;
   CryptoError err = CryptoKey_SignStart(hash, &state);
   // CryptoKey_SignFinish is not reached in this case, so the outputs it would have cleared are
   // cleared here.
   if (err != CRYPTO_ERROR_SUCCESS) {
      *signature = NULL;
      *signatureSize = 0;
      return err;
   }
   CryptoKey_SignUpdate(state, data, dataSize);
   return CryptoKey_SignFinish(state, key, signature, signatureSize);
}

CryptoError CryptoKey_VerifyStart(const CryptoHash *hash, CryptoHashState **hashState)
{
   return CryptoKey_SignStart(hash, hashState);
}

void CryptoKey_VerifyUpdate(CryptoHashState *hashState, const void *data, size_t dataSize)
{
   CryptoHashState_Process(hashState, data, dataSize);
}

// Counterpart of CryptoKey_SignFinish, with the same rule that the state is used up in every case.
// No private part is needed. An empty signature counts as a failed verification and is turned away
// before the key's cipher is looked at.
CryptoError CryptoKey_VerifyFinish(CryptoHashState *hashState, CryptoKey *key,
                                   const uint8_t *signature, size_t signatureSize)
{
   ASSERT(hashState != NULL && key != NULL);
   if (signature == NULL || signatureSize == 0) {
      CryptoHashState_Finish(hashState, NULL, 0);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   if (key->cipher->type != CRYPTO_CIPHER_PUBLIC || key->cipher->Verify == NULL) {
      CryptoHashState_Finish(hashState, NULL, 0);
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   const CryptoHash *hash = hashState->hash;
   uint8_t *digest = NULL;
   size_t digestSize = 0;
   CryptoError err = FinishDigest(hashState, &digest, &digestSize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = key->cipher->Verify(key, hash, digest, digestSize, signature, signatureSize);
   }
   CryptoZeroFree(digest, digestSize);
   return err;
}

// One-call form of start, update and finish. Only CRYPTO_ERROR_SUCCESS means that the signature
// matched; lack of memory or an unsuitable key also gives an error, so callers should not read
// every failure as a wrong signature.
CryptoError CryptoKey_Verify(CryptoKey *key, const void *data, size_t dataSize,
                             const CryptoHash *hash, const uint8_t *signature,
                             size_t signatureSize)
{
   CryptoHashState *state = NULL;
   CryptoError err = CryptoKey_VerifyStart(hash, &state);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   CryptoKey_VerifyUpdate(state, data, dataSize);
   return CryptoKey_VerifyFinish(state, key, signature, signatureSize);
}
#endif
