/*
 * Key files: a key's export text (wrapped with a password when one is
 * given) and one newline.  Results are CryptoError codes: 0, 6 memory
 * exhausted, 9 I/O error, or the code of the crypto operation that failed.
 */
#ifndef QARSEN_CRYPTOFILE_CRYPTOFILE_H
#define QARSEN_CRYPTOFILE_CRYPTOFILE_H

#include "crypto/crypto.h"

/*
 * Writes a new file, mode 0600, in place of path: the text goes to a
 * temporary that is synced and renamed over path, so path holds either its
 * old contents or the whole key file, and never with wider permissions.
 */
CryptoError CryptoFile_ExportKey(CryptoKey *key, const char *password, const char *path);
/* The whole file (newline included) imported with password; *key NULL on failure. */
CryptoError CryptoFile_ImportKey(const char *path, const char *password, CryptoKey **key);

#endif
