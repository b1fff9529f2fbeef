/*
 * RSA behind the "RSA-1024/2048/4096" descriptors: OAEP with SHA-1, private
 * keys as PKCS #8 PEM, public keys as PKCS #1 PEM, all arithmetic and key
 * text by libcrypto.
 */
#ifndef QARSEN_CRYPTO_CRYPTORSA_H
#define QARSEN_CRYPTO_CRYPTORSA_H

#include "crypto/crypto.h"

CryptoError CryptoRSA_InitKey(CryptoKey *key);
CryptoError CryptoRSA_GenerateKey(const CryptoCipher *cipher, uint8_t **keyData,
                                  size_t *keyDataSize);
CryptoError CryptoRSA_GetPublicKey(CryptoKey *privateKey, uint8_t **publicData,
                                   size_t *publicSize);
void CryptoRSA_FreeKey(CryptoKey *key);
/* At most modulus size - 42 bytes of plaintext. */
CryptoError CryptoRSA_PKEncrypt(CryptoKey *key, const uint8_t *plainText,
                                size_t plainTextSize, uint8_t **cipherText,
                                size_t *cipherTextSize);
CryptoError CryptoRSA_PKDecrypt(CryptoKey *key, const uint8_t *cipherText,
                                size_t *cipherTextSize, uint8_t **plainText,
                                size_t *plainTextSize);

#ifndef QARSEN_WEB
/*
 * The console's key text: the PEM itself, a private key encrypted under
 * the password (PKCS #8) when one is given.  output is NUL-terminated.
 */
CryptoError CryptoRSA_ExportKey(CryptoKey *key, const char *password, char **output,
                                size_t *outputSize);
/*
 * Any PEM RSA key of 1024, 2048 or 4096 bits, bound to the descriptor of
 * its size.  An encrypted private key needs the password
 * (CRYPTO_ERROR_NEED_PASSWORD without, CRYPTO_ERROR_BAD_PASSWORD when it
 * does not open); text that holds no RSA key gives
 * CRYPTO_ERROR_UNKNOWN_ALGORITHM.
 */
CryptoError CryptoRSA_ImportKey(const char *input, size_t inputSize, const char *password,
                                CryptoKey **key);
#endif

#endif
