/*
 * Encrypted data files: a byte stream stored enciphered and authenticated in
 * blocks of equal size, so any part can be read or rewritten in place.
 *
 * Block k lives at k × S and holds data (D), IV (I), MAC (M) and reserved (R)
 * areas.  Block 0 carries the 32-byte header in the clear; blocks 1, 2, ...
 * carry the stream, each enciphered in CBC mode under its own IV.  The MAC of
 * block k is HMAC-SHA-1-128 keyed with the raw key bytes over k (8 bytes
 * little-endian), the data area and the IV area, so blocks cannot be swapped
 * or moved.  Every block write draws a fresh IV.
 *
 * Opened without a key a handle reads and writes a plain file directly; an
 * encrypted file opened without a key is refused.  A handle is used by one
 * thread; handles on one file do not coordinate.  Plaintext, IVs and the
 * handle are wiped before release.
 */
#ifndef QARSEN_ENCFILE_ENCFILE_H
#define QARSEN_ENCFILE_ENCFILE_H

#include <stdint.h>

#include "crypto/crypto.h"
#include "file/fileIO.h"
#include "misc/basicTypes.h"

/* FileIOResult codes extended by those of the encrypted file. */
typedef int EncFileResult;
enum {
   ENCFILE_ERROR_BADMAGIC = 11,
   ENCFILE_ERROR_BADVERSION = 12,
   ENCFILE_ERROR_BADMAC = 13,
   ENCFILE_ERROR_NOMEM = 14,
   ENCFILE_ERROR_CORRUPT = 15,
   ENCFILE_ERROR_CRYPTO = 16,
   ENCFILE_ERROR_NEEDKEY = 17,
};

#define ENCFILE_MAGIC        0x8943dd9eU
#define ENCFILE_VERSION      1
#define ENCFILE_HEADER_SIZE  32

typedef struct EncFile EncFile;
typedef struct EncFileRekey EncFileRekey;

/*
 * Opens path with FileIO access flags (read is always added) and open
 * action.  key is referenced, not taken; NULL opens a plain file.  On failure
 * *handle is NULL.
 */
EncFileResult EncFile_Open(EncFile **handle, const char *path, int access,
                           FileIOOpenAction action, CryptoKey *key);
/* FILEIO_READ_ERROR_EOF when the stream ends before len bytes. */
EncFileResult EncFile_Read(EncFile *handle, void *buf, size_t len, size_t *actual);
EncFileResult EncFile_Write(EncFile *handle, const void *buf, size_t len, size_t *actual);
/* The new position, or -1 (position unchanged) when it would pass 2^63 - 1. */
int64_t EncFile_Seek(EncFile *handle, int64_t offset, FileIOSeekOrigin origin);
int64_t EncFile_GetSize(EncFile *handle);
/* Shrinking keeps the file's length on disk; growing writes zeros. */
Bool EncFile_SetSize(EncFile *handle, uint64_t size);
/* Writes back and closes; 0, or -1 when either failed.  Frees the handle. */
int EncFile_Close(EncFile *handle);

/* 0 when path begins with the magic, ENCFILE_ERROR_BADMAGIC when not. */
EncFileResult EncFile_CheckSignature(const char *path);
FileIODescriptor *EncFile_GetFileIO(EncFile *handle);

/*
 * Rekeying copies the file under newKey into "<path>.tmp<8 hex digits>";
 * commit renames the copy over path, abort deletes it.  Either key may be
 * NULL (plain file).  path is untouched before the commit.
 */
EncFileResult EncFile_BeginRekey(const char *path, CryptoKey *oldKey, CryptoKey *newKey,
                                 EncFileRekey **rekey);
EncFileResult EncFile_CommitRekey(EncFileRekey *rekey);
void EncFile_AbortRekey(EncFileRekey *rekey);

const char *EncFile_Err2String(EncFileResult code);
const char *EncFile_Err2StringEnglish(EncFileResult code);

#endif
