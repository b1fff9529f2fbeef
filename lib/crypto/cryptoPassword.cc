/*
 * Terminal password prompt and obfuscation (web module only).
 *
 * Obfuscation is a seal under one key shared by every installation: it keeps
 * descriptor text from a casual reader and protects nothing.  The key's 16
 * bytes are a setting (Crypto_SetObfuscationKey) whose default every writer
 * and reader must share.  The cached key is made without a lock; the web
 * module is single-threaded.
 */
#include "crypto/crypto.h"

#ifdef QARSEN_WEB
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "crypto/cryptoInt.h"
#include "misc/panic.h"
#include "user/codeset.h"
#include "user/log.h"

static char *ReadPasswordLine(const char *prompt)
{
   struct termios saved, quiet;
   if (tcgetattr(STDIN_FILENO, &saved) != 0) {
      Warning("Crypto_GetPassword: couldn't get console attributes");
      return NULL;
   }
   quiet = saved;
   // Only echo is cleared; line editing, such as erasing a character, keeps working.
   quiet.c_lflag &= ~(tcflag_t)ECHO;
   if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
      Warning("Crypto_GetPassword: couldn't set console attributes");
      return NULL;
   }
   if (prompt != NULL) {
      fputs(prompt, stderr);
      fflush(stderr);
   }
   char *line = NULL;
   size_t len = 0;
   if (StdIO_ReadNextLine(stdin, &line, 0, &len) != StdIO_Success) {
      line = NULL;
   }
   // The Enter key was not echoed either, so the cursor is still on the prompt's line.
   fputs("\n", stderr);
   // Done after a failed read too, or the terminal would stay silent. A failed reset only warns,
   // and the line is still returned.
   if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved) != 0) {
      Warning("Crypto_GetPassword: couldn't reset console attributes");
   }
   return line;
}

char *Crypto_GetPassword(const char *prompt, Bool verify)
{
   for (;;) {
      char *first = ReadPasswordLine(prompt);
      // NULL means the read failed, and an empty entry is returned without asking again, even with
      // verify set.
      if (!verify || first == NULL || first[0] == '\0') {
         return first;
      }
      char *second = ReadPasswordLine("again: ");
      if (second == NULL) {
         CryptoZeroFreeString(first);
         return NULL;
      }
      // Compared first, because the second copy is wiped and freed before the result is used.
      Bool same = strcmp(first, second) == 0;
      CryptoZeroFreeString(second);
      if (same) {
         return first;
      }
      fputs("no match\n", stderr);
      CryptoZeroFreeString(first);
   }
}

/* The shared default; data obfuscated under another value reads only with it. */
static const uint8_t defaultObfuscationKey[CRYPTO_OBFUSCATION_KEY_SIZE] = {
   0x5e, 0x2b, 0x91, 0xc4, 0x07, 0xd3, 0x6a, 0xf8,
   0x3c, 0x15, 0xa7, 0x4e, 0xb2, 0x69, 0xe0, 0x8d,
};
static uint8_t obfuscationKeyData[CRYPTO_OBFUSCATION_KEY_SIZE];
static Bool obfuscationKeySet = FALSE;
// Owned by this file and lent to callers, who must not free it. NULL means it has to be built.
static CryptoKey *obfuscationKey = NULL;

void Crypto_SetObfuscationKey(const uint8_t *keyData)
{
   CryptoKey_Free(obfuscationKey);
   obfuscationKey = NULL;
   if (keyData != NULL) {
      memcpy(obfuscationKeyData, keyData, sizeof obfuscationKeyData);
      obfuscationKeySet = TRUE;
   } else {
      Crypto_Zero(obfuscationKeyData, sizeof obfuscationKeyData);
      obfuscationKeySet = FALSE;
   }
}

static CryptoError GetObfuscationKey(CryptoKey **key)
{
   if (obfuscationKey == NULL) {
      const CryptoCipher *cipher = NULL;
      CryptoError err = CryptoCipher_FromString("AES-128", &cipher);
      if (err != CRYPTO_ERROR_SUCCESS) {
         Log("GetObfuscationKey: cannot obtain %s cipher (%s)\n", "AES-128",
             CryptoError_ToString(err));
         return err;
      }
      // The flag, not the buffer's contents, decides between the setting and the default.
      const uint8_t *data = obfuscationKeySet ? obfuscationKeyData : defaultObfuscationKey;
      err = CryptoKey_Create(cipher, data, CRYPTO_OBFUSCATION_KEY_SIZE, &obfuscationKey);
      if (err != CRYPTO_ERROR_SUCCESS) {
         Log("GetObfuscationKey: CryptoKey_Create: %s\n", CryptoError_ToString(err));
         return err;
      }
   }
   *key = obfuscationKey;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError Crypto_Obfuscate(const void *plainText, size_t plainTextSize,
                             uint8_t **obscureText, size_t *obscureTextSize)
{
   // Empty input is a caller error here, not a case that returns an error code.
   ASSERT(plainText != NULL && plainTextSize != 0);
   ASSERT(obscureText != NULL && obscureTextSize != NULL);
   *obscureText = NULL;
   *obscureTextSize = 0;
   CryptoKey *key = NULL;
   CryptoError err = GetObfuscationKey(&key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   // The key stays cached, so there is nothing to release; the output buffer goes to the caller.
   return CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, plainText,
                                   plainTextSize, obscureText, obscureTextSize);
}

CryptoError Crypto_Deobfuscate(const void *obscureText, size_t obscureTextSize,
                               uint8_t **plainText, size_t *plainTextSize)
{
   ASSERT(plainText != NULL && plainTextSize != NULL);
   *plainText = NULL;
   *plainTextSize = 0;
   CryptoKey *key = NULL;
   CryptoError err = GetObfuscationKey(&key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   // Unlike Crypto_PasswordUnwrapData, this passes the decryption error on unchanged.
   return CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, obscureText,
                                   obscureTextSize, plainText, plainTextSize);
}
#endif
