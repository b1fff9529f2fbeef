/*
 * Crypto dictionaries: the small ordered name/value container behind every
 * text form of the crypto library (exported keys, wrapped data, key safes).
 *
 * Text form: "name=value" pairs joined by ':' on one line, or each followed
 * by '\n' in multi-line form.  '%', ':', '=', '\n', '\r' (console build:
 * every control byte and bytes 0x80-0xFF) are written as '%' and two lower-case hex
 * digits, so a dictionary's text can be a value in another dictionary.
 * Readers accept either escaping.  Names are unique and compare exactly.
 *
 * Setters remember an allocation failure in the dictionary; build a whole
 * dictionary, then check once with CryptoDict_HadSetError.
 */
#ifndef QARSEN_CRYPTO_CRYPTODICT_H
#define QARSEN_CRYPTO_CRYPTODICT_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/crypto.h"

typedef struct CryptoDict CryptoDict;
typedef struct CryptoDictIterator CryptoDictIterator;

/* CryptoDict_Get's answer for a missing name: test by address. */
extern const char CryptoDict_NotFound[];

CryptoError CryptoDict_Create(CryptoDict **dict);
/* size bytes of buffer, no terminator needed. */
CryptoError CryptoDict_CreateAndImport(const void *buffer, size_t size, CryptoDict **dict);
/* NULL allowed; every name and value is zeroed before release. */
void CryptoDict_Free(CryptoDict *dict);

/* The value (owned by the dictionary) or CryptoDict_NotFound. */
const char *CryptoDict_Get(CryptoDict *dict, const char *name);
CryptoError CryptoDict_GetBase64(CryptoDict *dict, const char *name, uint8_t **data,
                                 size_t *dataSize);
/* Base-0 unsigned number; values above 0xFFFFFFFF are refused. */
CryptoError CryptoDict_GetUint32(CryptoDict *dict, const char *name, uint32_t *value);

/* Replaces in place or appends. */
CryptoError CryptoDict_Set(CryptoDict *dict, const char *name, const char *value);
CryptoError CryptoDict_SetBase64(CryptoDict *dict, const char *name, const void *data,
                                 size_t size);
CryptoError CryptoDict_SetUint32(CryptoDict *dict, const char *name, uint32_t value);
Bool CryptoDict_HadSetError(const CryptoDict *dict);

CryptoError CryptoDict_Import(CryptoDict *dict, const void *buffer, size_t size);
/* buffer is NUL-terminated; size does not count the NUL.  Caller frees. */
CryptoError CryptoDict_Export(CryptoDict *dict, Bool multiline, char **buffer,
                              size_t *size);

/* Changing the dictionary while iterating is not supported. */
CryptoDictIterator *CryptoDictIterator_Create(CryptoDict *dict);
Bool CryptoDictIterator_HasNext(const CryptoDictIterator *iter);
Bool CryptoDictIterator_Next(CryptoDictIterator *iter, const char **name,
                             const char **value);
void CryptoDictIterator_Destroy(CryptoDictIterator *iter);

#endif
