/*
 * RSA behind the "RSA-1024/2048/4096" descriptors (web module only): OAEP
 * with SHA-1, private keys as PKCS #8 PEM, public keys as PKCS #1 PEM, all
 * arithmetic and key text by libcrypto.
 */
#ifndef QARSEN_CRYPTO_CRYPTORSA_H
#define QARSEN_CRYPTO_CRYPTORSA_H

#include "crypto/crypto.h"

#ifdef QARSEN_WEB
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
#endif

#endif
