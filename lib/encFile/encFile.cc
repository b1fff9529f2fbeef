/*
 * Encrypted data file handle: one cached block between the caller and the
 * file.  Invariant: numBlocks == ceil(fileSize / D) + 1 between calls, and
 * plaintext bytes of the last data block beyond fileSize are zero in the
 * cache, so reads past the end and later extensions see zeros.
 */
#include "encFile/encFile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "file/file.h"
#include "misc/panic.h"
#include "user/log.h"
#include "user/random.h"

// Stores a byte stream as a header block in the clear followed by CBC-enciphered data blocks, each
// with its own IV and MAC; without a key, calls go straight to FileIO. Reads and writes find their
// block with Locate and work on its plaintext in the cache, which WriteBlock puts on disk when
// another block is needed or the handle closes. A changed header is written only by EncFile_Close,
// so its result matters. Rekeying copies the stream to a temporary file, then renames or deletes
// it.
#define ENCFILE_BLOCK_TARGET  4096
// Equal to the header size, so that the header fits into block 0 of a new file even when IV and
// MAC are large.
#define ENCFILE_MIN_DATA      32
#define ENCFILE_MAX_DATA      262144
#define ENCFILE_MAX_RESERVED  4096
#define ENCFILE_IV_POOL       64        /* IVs drawn per call to the random source */
// Cannot equal a real block offset, because SeekToBlock admits none above INT64_MAX. Storing it
// forces a seek before the next transfer.
#define ENCFILE_UNKNOWN_POS   UINT64_MAX

/* Header field offsets; the header is coded field by field. */
enum {
   HDR_MAGIC = 0,
   HDR_VERSION = 4,
   HDR_DATASIZE = 8,
   HDR_IVSIZE = 12,
   HDR_MACSIZE = 16,
   HDR_RESERVED = 20,
   HDR_FILESIZE = 24,
   HDR_END = 32,
};
static_assert(HDR_END == ENCFILE_HEADER_SIZE, "encrypted file header is 32 bytes");

struct EncFileHeader {
   uint32_t magic;
   uint32_t version;
   uint32_t dataSize;
   uint32_t ivSize;
   uint32_t macSize;
   uint32_t reservedSize;
   uint64_t fileSize;
};

struct EncFile {
   FileIODescriptor file;
   // Where the descriptor stands in the file, in bytes on disk; lets sequential transfers do
   // without a seek.
   uint64_t physicalPos;
   // The caller's position in plaintext bytes. It may lie beyond fileSize; nothing grows until
   // something is written there.
   uint64_t pos;
   CryptoKey *key;                     /* our reference; NULL for a plain file */
   const CryptoKeyedHash *keyedHash;
   EncFileHeader header;
   // Set when fileSize differs from what block 0 on disk says.
   Bool headerDirty;
   uint32_t blockSizeOnDisk;
   // Counts the header block too. With 4064 data bytes per block, a 5000-byte stream has 3: the
   // header, a full block and one holding 936 bytes.
   uint64_t numBlocks;
   Bool cacheValid;
   // The plaintext is newer than the disk. It must be written before another block is loaded, or
   // the change is lost.
   Bool cacheDirty;
   uint64_t cacheBlock;
   uint8_t *plain;                     /* D bytes */
   uint8_t *block;                     /* S bytes: data, IV, MAC, reserved */
   uint8_t *ivPool;                    /* ENCFILE_IV_POOL IVs, used from ivUsed on */
   unsigned ivUsed;
};

// A rekey between begin and commit or abort. Both strings belong to it, and the file at tmpPath is
// already complete.
struct EncFileRekey {
   char *path;
   char *tmpPath;
};

// Indexed by code minus ENCFILE_ERROR_BADMAGIC, so the order must follow the error codes.
static const char *const encFileTexts[] = {
   "@&!*@*@(msg.encfile.badMagic)Encrypted data file signature bytes missing.",
   "@&!*@*@(msg.encfile.badversion)Unsupported encrypted file version.",
   "@&!*@*@(msg.encfile.badmac)Message authentication code mismatch.",
   "@&!*@*@(msg.encfile.nomem)Memory exhausted.",
   "@&!*@*@(msg.encfile.corrupt)Encrypted data file corrupt.",
   "@&!*@*@(msg.encfile.crypto)Cryptographic operation failed.",
   "@&!*@*@(msg.encfile.needkey)Cannot open encrypted file without key.",
};

const char *
EncFile_Err2String(EncFileResult code)
{
   // One result type carries both this module's errors and FileIO codes. The module's own range is
   // tested first, and the remaining valid codes go to FileIO.
   if (code >= ENCFILE_ERROR_BADMAGIC && code <= ENCFILE_ERROR_NEEDKEY) {
      return encFileTexts[code - ENCFILE_ERROR_BADMAGIC];
   }
   if (code < 0 || code >= FILEIO_ERROR_LAST) {
      return "@&!*@*@(msg.fileio.unknown)XXX Error message not implemented";
   }
   return FileIO_MsgError((FileIOResult)code);
}

const char *
EncFile_Err2StringEnglish(EncFileResult code)
{
   const char *s = EncFile_Err2String(code);
   // The message id ends at the first closing parenthesis. "@&!*@*@(msg.encfile.nomem)Memory
   // exhausted." becomes "Memory exhausted."; text without the prefix is returned whole.
   const char *close = strchr(s, ')');
   return strncmp(s, "@&!*@*@(", 8) == 0 && close != NULL ? close + 1 : s;
}

static void
PutLE32(uint8_t *p, uint32_t v)
{
   // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8_t)(v >> (8 * i));
   }
}

static void
PutLE64(uint8_t *p, uint64_t v)
{
   PutLE32(p, (uint32_t)v);
   PutLE32(p + 4, (uint32_t)(v >> 32));
}

static uint32_t
GetLE32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t
GetLE64(const uint8_t *p)
{
   return (uint64_t)GetLE32(p) | (uint64_t)GetLE32(p + 4) << 32;
}

static void
EncodeHeader(const EncFileHeader *h, uint8_t *out)
{
   PutLE32(out + HDR_MAGIC, h->magic);
   PutLE32(out + HDR_VERSION, h->version);
   PutLE32(out + HDR_DATASIZE, h->dataSize);
   PutLE32(out + HDR_IVSIZE, h->ivSize);
   PutLE32(out + HDR_MACSIZE, h->macSize);
   PutLE32(out + HDR_RESERVED, h->reservedSize);
   PutLE64(out + HDR_FILESIZE, h->fileSize);
}

static void
DecodeHeader(const uint8_t *in, EncFileHeader *h)
{
   h->magic = GetLE32(in + HDR_MAGIC);
   h->version = GetLE32(in + HDR_VERSION);
   h->dataSize = GetLE32(in + HDR_DATASIZE);
   h->ivSize = GetLE32(in + HDR_IVSIZE);
   h->macSize = GetLE32(in + HDR_MACSIZE);
   h->reservedSize = GetLE32(in + HDR_RESERVED);
   h->fileSize = GetLE64(in + HDR_FILESIZE);
}

/* Equal without a data-dependent early exit. */
static Bool
MacEqual(const uint8_t *a, const uint8_t *b, size_t n)
{
   // Being volatile, every update has to be carried out, so the compiler may not end the loop at
   // the first difference.
   volatile uint8_t diff = 0;
   for (size_t i = 0; i < n; i++) {
      diff = (uint8_t)(diff | (a[i] ^ b[i]));
   }
   return diff == 0;
}

static void
WipeFree(void *p, size_t n)
{
   // NULL is accepted, which lets cleanup run over buffers that were never allocated. The size
   // must be that of the allocation, as all of it is zeroed.
   if (p != NULL) {
      Crypto_Zero(p, n);
      free(p);
   }
}

static uint32_t
DataSize(const EncFile *f)
{
   return f->header.dataSize;
}

/*
 * Computes the MAC of the block in f->block as block k into mac.  Returns 0,
 * ENCFILE_ERROR_NOMEM when no state can be made, ENCFILE_ERROR_CRYPTO when
 * the hash cannot be finished.
 */
static EncFileResult
ComputeMac(EncFile *f, uint64_t k, uint8_t *mac)
{
   const uint8_t *keyData;
   size_t keySize;
   CryptoKey_GetKeyData(f->key, &keyData, &keySize);
   CryptoKeyedHashState *st = CryptoKeyedHashState_Create(f->keyedHash, keyData, keySize);
   if (st == NULL) {
      return ENCFILE_ERROR_NOMEM;
   }
   // The block number is hashed ahead of the contents, so an intact block copied to another place
   // in the file does not verify there.
   uint8_t num[8];
   PutLE64(num, k);
   CryptoKeyedHashState_Process(st, num, sizeof num);
   // Covers the stored data and the IV behind it. For data blocks this is the ciphertext, so
   // f->block must be filled completely before the call.
   CryptoKeyedHashState_Process(st, f->block, (size_t)DataSize(f) + f->header.ivSize);
   if (CryptoKeyedHashState_Finish(st, mac, f->header.macSize) != CRYPTO_ERROR_SUCCESS) {
      return ENCFILE_ERROR_CRYPTO;
   }
   return 0;
}

/* Positions the file at block k; FALSE when that offset cannot be reached. */
static Bool
SeekToBlock(EncFile *f, uint64_t k)
{
   uint64_t S = f->blockSizeOnDisk;
   // Dividing first keeps k * S from overflowing and the offset within the signed range that
   // FileIO_Seek takes.
   if (k > (uint64_t)INT64_MAX / S) {
      return FALSE;
   }
   uint64_t off = k * S;
   if (f->physicalPos == off) {
      return TRUE;
   }
   if (FileIO_Seek(&f->file, (int64_t)off, FILEIO_SEEK_BEGIN) != (int64_t)off) {
      f->physicalPos = ENCFILE_UNKNOWN_POS;
      return FALSE;
   }
   f->physicalPos = off;
   return TRUE;
}

/*
 * Reads or writes block k between the file and f->block.  A failed transfer
 * leaves the file position unknown.
 */
static EncFileResult
TransferBlock(EncFile *f, uint64_t k, Bool write)
{
   const char *who = write ? "EncFileWriteBlock" : "EncFileReadBlock";
   if (!SeekToBlock(f, k)) {
      Log("%s: seek failed.\n", who);
      return FILEIO_ERROR;
   }
   FileIOResult fr = write ? FileIO_Write(&f->file, f->block, f->blockSizeOnDisk, NULL)
                           : FileIO_Read(&f->file, f->block, f->blockSizeOnDisk, NULL);
   if (fr != FILEIO_SUCCESS) {
      Log("%s: %s failed: %s.\n", who, write ? "write" : "read", FileIO_ErrorEnglish(fr));
      f->physicalPos = ENCFILE_UNKNOWN_POS;
      return fr;
   }
   f->physicalPos += f->blockSizeOnDisk;
   return 0;
}

static EncFileResult
ReadBlock(EncFile *f, uint64_t k)
{
   ASSERT(k < f->numBlocks);
   uint32_t D = DataSize(f);
   uint32_t I = f->header.ivSize;
   uint32_t M = f->header.macSize;
   // The cache is given up before anything can fail, so no error path leaves old plaintext marked
   // valid. A dirty block must have been written by the caller, since its change is dropped here.
   f->cacheValid = FALSE;
   f->cacheDirty = FALSE;
   EncFileResult io = TransferBlock(f, k, FALSE);
   if (io != 0) {
      return io;
   }

   uint8_t mac[64];
   ASSERT(M <= sizeof mac);
   // The MAC is checked on the bytes as stored, before decryption, so nothing from a block that
   // fails reaches plain.
   EncFileResult err = ComputeMac(f, k, mac);
   if (err == ENCFILE_ERROR_NOMEM) {
      Log("EncFileReadBlock: memory allocation failed.\n");
      return err;
   }
   if (err != 0) {
      Log("EncFileReadBlock: MAC failed: %s\n", EncFile_Err2StringEnglish(err));
      return err;
   }
   if (!MacEqual(mac, f->block + D + I, M)) {
      return ENCFILE_ERROR_BADMAC;
   }
   // Block 0 is not enciphered, because ReadHeader needs its sizes before it can find the bounds
   // of any block.
   if (k == 0) {
      memcpy(f->plain, f->block, D);
   } else {
      uint8_t iv[64];
      ASSERT(I <= sizeof iv);
      memcpy(iv, f->block + D, I);
      CryptoError ce = CryptoKey_CBCDecrypt(f->key, iv, I, f->block, f->plain, D);
      if (ce != CRYPTO_ERROR_SUCCESS) {
         Log("EncFileReadBlock: crypto failed: %s\n", CryptoError_ToString(ce));
         return ENCFILE_ERROR_CRYPTO;
      }
      // Bytes after the end may be left over from a longer stream, as shrinking does not rewrite
      // the block. With 5000 bytes and D = 4064, tail is 936 and the other 3128 bytes are cleared.
      uint64_t tail = f->header.fileSize % D;
      if (k == f->numBlocks - 1 && tail != 0) {
         memset(f->plain + tail, 0, D - tail);
      }
   }
   f->cacheBlock = k;
   f->cacheValid = TRUE;
   return 0;
}

/* The next unused IV; the pool is refilled from the random source. */
static EncFileResult
NextIV(EncFile *f, uint8_t *iv)
{
   uint32_t I = f->header.ivSize;
   // If the random source fails, ivUsed stays at the limit, so the next call tries to refill again
   // and hands out no old IV.
   if (f->ivUsed >= ENCFILE_IV_POOL) {
      if (CryptoRandom_GetPrettyGoodRandomBytes(f->ivPool, (size_t)I * ENCFILE_IV_POOL) !=
          CRYPTO_ERROR_SUCCESS) {
         return ENCFILE_ERROR_CRYPTO;
      }
      f->ivUsed = 0;
   }
   uint8_t *src = f->ivPool + (size_t)f->ivUsed * I;
   memcpy(iv, src, I);
   Crypto_Zero(src, I);   /* used once, never again */
   f->ivUsed++;
   return 0;
}

static EncFileResult
WriteBlock(EncFile *f)
{
   // Needs a valid cache and leaves plain unchanged, so a caller may write the same plaintext
   // under several block numbers. On failure the block stays dirty if it was so before.
   ASSERT(f->cacheValid && f->cacheBlock < f->numBlocks);
   uint64_t k = f->cacheBlock;
   uint32_t D = DataSize(f);
   uint32_t I = f->header.ivSize;
   if (k == 0) {
      memcpy(f->block, f->plain, D);
      memset(f->block + D, 0, I);   /* block 0's IV has no meaning */
   } else {
      uint8_t iv[64];
      ASSERT(I <= sizeof iv);
      // Every write draws a fresh IV, even for the same block: under CBC, a repeated IV would show
      // which versions begin with the same data.
      EncFileResult e = NextIV(f, f->block + D);
      if (e != 0) {
         Log("EncFileWriteBlock: crypto failed: %s.\n", EncFile_Err2StringEnglish(e));
         return e;
      }
      // The cipher works on a copy, so the IV in f->block, which the MAC covers and the file
      // keeps, is the one encryption started from.
      memcpy(iv, f->block + D, I);
      CryptoError ce = CryptoKey_CBCEncrypt(f->key, iv, I, f->plain, f->block, D);
      Crypto_Zero(iv, sizeof iv);
      if (ce != CRYPTO_ERROR_SUCCESS) {
         Log("EncFileWriteBlock: crypto failed: %s.\n", CryptoError_ToString(ce));
         return ENCFILE_ERROR_CRYPTO;
      }
   }
   EncFileResult err = ComputeMac(f, k, f->block + D + I);
   if (err != 0) {
      Log("EncFileWriteBlock: MAC failed: %s.\n", EncFile_Err2StringEnglish(err));
      return err;
   }
   err = TransferBlock(f, k, TRUE);
   if (err != 0) {
      return err;
   }
   f->cacheDirty = FALSE;
   return 0;
}

static EncFileResult
AllocCache(EncFile *f)
{
   f->plain = (uint8_t *)calloc(1, DataSize(f));
   f->block = (uint8_t *)calloc(1, f->blockSizeOnDisk);
   f->ivPool = (uint8_t *)calloc(ENCFILE_IV_POOL, f->header.ivSize);
   // Marks the pool as used up, so the first NextIV fills it. If an allocation fails, the others
   // stay in f for FreeHandle to release.
   f->ivUsed = ENCFILE_IV_POOL;
   return f->plain != NULL && f->block != NULL && f->ivPool != NULL ? 0 : ENCFILE_ERROR_NOMEM;
}

static uint64_t
BlocksFor(uint64_t size, uint32_t D)
{
   // The last 1 is the header block. For D = 4064, sizes 0, 4064 and 4065 give 1, 2 and 3. Testing
   // the remainder avoids the overflow that adding D - 1 to a large size could cause.
   return size / D + (size % D != 0) + 1;
}

/* Block 0 in the cache: the header followed by zeros. */
static void
LoadHeaderBlock(EncFile *f)
{
   // Overwrites whatever the cache held, so a dirty data block has to be written first.
   memset(f->plain, 0, DataSize(f));
   EncodeHeader(&f->header, f->plain);
   f->cacheBlock = 0;
   f->cacheValid = TRUE;
   f->cacheDirty = TRUE;
}

static EncFileResult
CreateHeader(EncFile *f)
{
   EncFileHeader *h = &f->header;
   h->magic = ENCFILE_MAGIC;
   h->version = ENCFILE_VERSION;
   h->ivSize = (uint32_t)CryptoCipher_GetIVSize(CryptoKey_GetCipher(f->key));
   h->macSize = CryptoKeyedHash_GetOutputSize(f->keyedHash);
   h->reservedSize = 0;
   h->fileSize = 0;
   // Signed, so that an IV and MAC larger together than the target give a negative number and the
   // minimum applies. With 16 bytes each, d is 4064 and the block on disk is 4096.
   int32_t d = ENCFILE_BLOCK_TARGET - (int32_t)h->ivSize - (int32_t)h->macSize;
   h->dataSize = d < ENCFILE_MIN_DATA ? ENCFILE_MIN_DATA : (uint32_t)d;
   f->blockSizeOnDisk = h->ivSize + h->dataSize + h->macSize + h->reservedSize;
   f->numBlocks = 1;
   EncFileResult err = AllocCache(f);
   if (err != 0) {
      return err;
   }
   LoadHeaderBlock(f);
   err = WriteBlock(f);
   if (err == 0) {
      f->headerDirty = FALSE;
   }
   return err;
}

static EncFileResult
ReadHeader(EncFile *f)
{
   uint8_t raw[ENCFILE_HEADER_SIZE];
   // The raw read below moves the file outside TransferBlock's bookkeeping; the unknown position
   // makes the later ReadBlock seek back to the start.
   f->physicalPos = ENCFILE_UNKNOWN_POS;
   if (FileIO_Seek(&f->file, 0, FILEIO_SEEK_BEGIN) != 0) {
      return FILEIO_ERROR;
   }
   FileIOResult fr = FileIO_Read(&f->file, raw, sizeof raw, NULL);
   if (fr != FILEIO_SUCCESS) {
      return fr;
   }
   EncFileHeader *h = &f->header;
   DecodeHeader(raw, h);
   if (h->magic != ENCFILE_MAGIC) {
      return ENCFILE_ERROR_BADMAGIC;
   }
   if (h->version != ENCFILE_VERSION) {
      return ENCFILE_ERROR_BADVERSION;
   }
   uint32_t I = (uint32_t)CryptoCipher_GetIVSize(CryptoKey_GetCipher(f->key));
   // IV and MAC sizes follow from the key's cipher and the hash, so a difference is reported like
   // a wrong key. I == 0 is tested before the remainder, which would otherwise divide by zero.
   if (h->ivSize != I || h->macSize != CryptoKeyedHash_GetOutputSize(f->keyedHash) ||
       I == 0 || h->dataSize % I != 0) {
      return ENCFILE_ERROR_BADMAC;
   }
   if (h->dataSize < 16 || h->dataSize > ENCFILE_MAX_DATA ||
       h->reservedSize > ENCFILE_MAX_RESERVED) {
      return ENCFILE_ERROR_CORRUPT;
   }
   f->blockSizeOnDisk = h->dataSize + h->ivSize + h->macSize + h->reservedSize;
   int64_t len = FileIO_GetSize(&f->file);
   if (len < 0) {
      return FILEIO_ERROR;
   }
   // Only whole blocks count, and one is the header. A 12288-byte file with S = 4096 and D = 4064
   // can hold at most 2 * 4064 = 8128 stream bytes; a header claiming more is refused. The file
   // may be longer than needed, since shrinking leaves old blocks behind.
   uint64_t whole = (uint64_t)len / f->blockSizeOnDisk;
   if (whole == 0 || h->fileSize > (whole - 1) * h->dataSize) {
      return ENCFILE_ERROR_CORRUPT;
   }
   f->numBlocks = BlocksFor(h->fileSize, h->dataSize);
   EncFileResult err = AllocCache(f);
   if (err != 0) {
      return err;
   }
   // Reads the block again in full to check its MAC, so a wrong key is found at open and not at
   // the first data read.
   return ReadBlock(f, 0);
}

static void
FreeHandle(EncFile *f)
{
   // Buffers exist only after the header sizes were accepted. After a refused header the sizes may
   // be arbitrary, but the pointers are still NULL and WipeFree skips them.
   if (f->header.dataSize != 0) {
      WipeFree(f->plain, f->header.dataSize);
      WipeFree(f->block, f->blockSizeOnDisk);
      WipeFree(f->ivPool, (size_t)f->header.ivSize * ENCFILE_IV_POOL);
   }
   CryptoKey_Free(f->key);
   WipeFree(f, sizeof *f);
}

EncFileResult
EncFile_Open(EncFile **handle, const char *path, int access, FileIOOpenAction action,
             CryptoKey *key)
{
   ASSERT(handle != NULL && path != NULL);
   *handle = NULL;
   EncFile *f = (EncFile *)calloc(1, sizeof *f);
   if (f == NULL) {
      return ENCFILE_ERROR_NOMEM;
   }
   // Lets the cleanup below tell whether the descriptor was ever opened.
   FileIO_Invalidate(&f->file);
   f->physicalPos = ENCFILE_UNKNOWN_POS;
   EncFileResult err;
   if (key != NULL) {
      // f->key is still NULL here, so FreeHandle does not drop a reference that was never taken.
      if (CryptoKey_GetCipher(key)->type != CRYPTO_CIPHER_SYMMETRIC) {
         FreeHandle(f);
         return ENCFILE_ERROR_CRYPTO;
      }
      f->key = CryptoKey_Ref(key);
      f->keyedHash = CryptoKeyedHash_HMAC_SHA_1_128;
   }
   // Read access is added even for writers: the header must be read, and changing part of a block
   // means loading the rest of it.
   err = FileIO_Open(&f->file, path, access | FILEIO_ACCESS_READ, action);
   if (err == FILEIO_SUCCESS) {
      if (key != NULL) {
         int64_t len = FileIO_GetSize(&f->file);
         // An empty file counts as new and gets its header at once; any other length must already
         // carry a valid one.
         err = len < 0 ? FILEIO_ERROR : len == 0 ? CreateHeader(f) : ReadHeader(f);
      } else {
         // Zeroed so that a file shorter than four bytes is still compared on defined values.
         uint8_t magic[4] = {0, 0, 0, 0};
         FileIO_Pread(&f->file, magic, sizeof magic, 0);
         if (GetLE32(magic) == ENCFILE_MAGIC) {
            err = ENCFILE_ERROR_NEEDKEY;
         } else if (FileIO_Seek(&f->file, 0, FILEIO_SEEK_BEGIN) != 0) {
            err = FILEIO_ERROR;
         }
      }
   }
   if (err != 0) {
      if (FileIO_IsValid(&f->file)) {
         FileIO_Close(&f->file);
      }
      FreeHandle(f);
      return err;
   }
   *handle = f;
   return 0;
}

/* Block k and offset o of the position; the bytes of len that fit in the block. */
static size_t
Locate(const EncFile *f, size_t len, uint64_t *k, uint32_t *o)
{
   // Data begins at block 1. With D = 4064, position 5000 is block 2, offset 936, and at most 3128
   // bytes fit.
   uint32_t D = DataSize(f);
   *k = f->pos / D + 1;
   *o = (uint32_t)(f->pos % D);
   return D - *o < len ? D - *o : len;
}

EncFileResult
EncFile_Read(EncFile *f, void *buf, size_t len, size_t *actual)
{
   ASSERT(f != NULL && (buf != NULL || len == 0));
   if (f->key == NULL) {
      return FileIO_Read(&f->file, buf, len, actual);
   }
   uint8_t *out = (uint8_t *)buf;
   size_t done = 0;
   EncFileResult err = 0;
   uint32_t D = DataSize(f);
   while (len > 0) {
      uint64_t k;
      uint32_t o;
      size_t part = Locate(f, len, &k, &o);
      // Running out of stream gives the EOF error even when some bytes were copied; actual then
      // tells how many. A read ending exactly at the end succeeds.
      if (k >= f->numBlocks) {
         err = FILEIO_READ_ERROR_EOF;
         break;
      }
      if (k == f->numBlocks - 1) {
         // A remainder of 0 means that the last block is full, not empty.
         uint32_t end = (uint32_t)(f->header.fileSize % D);
         if (end == 0) {
            end = D;
         }
         if (o >= end) {
            err = FILEIO_READ_ERROR_EOF;
            break;
         }
         if (part > end - o) {
            part = end - o;
         }
      }
      if (!f->cacheValid || f->cacheBlock != k) {
         // ReadBlock reuses both buffers, so a changed block must reach the disk first, even
         // during a read.
         if (f->cacheValid && f->cacheDirty && (err = WriteBlock(f)) != 0) {
            break;
         }
         if ((err = ReadBlock(f, k)) != 0) {
            break;
         }
      }
      memcpy(out, f->plain + o, part);
      out += part;
      done += part;
      len -= part;
      f->pos += part;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return err;
}

EncFileResult
EncFile_Write(EncFile *f, const void *buf, size_t len, size_t *actual)
{
   ASSERT(f != NULL && (buf != NULL || len == 0));
   if (f->key == NULL) {
      return FileIO_Write(&f->file, buf, len, actual);
   }
   const uint8_t *in = (const uint8_t *)buf;
   size_t done = 0;
   EncFileResult err = 0;
   uint32_t D = DataSize(f);
   while (len > 0) {
      uint64_t k;
      uint32_t o;
      size_t part = Locate(f, len, &k, &o);
      // Leaves room for the end of the block as well as its start within a signed file offset.
      if (k > (uint64_t)INT64_MAX / f->blockSizeOnDisk - 1) {
         err = FILEIO_FBIG;
         break;
      }
      if (!f->cacheValid || f->cacheBlock != k) {
         if (f->cacheValid && f->cacheDirty && (err = WriteBlock(f)) != 0) {
            Log("EncFile_Write: error 1.\n");
            break;
         }
         if (k < f->numBlocks) {
            // All D bytes are about to be replaced, so the old contents need not be read or
            // verified.
            if (o == 0 && part == D) {
               f->cacheBlock = k;
               f->cacheValid = TRUE;
            } else if ((err = ReadBlock(f, k)) != 0) {
               Log("EncFile_Write: error 3.\n");
               break;
            }
         } else {
            uint64_t oldBlocks = f->numBlocks;
            uint64_t last = oldBlocks - 1;
            if (last >= 1 && f->header.fileSize % D != 0) {
               /*
                * On disk the old last block may still hold bytes of a longer
                * past stream beyond the end; they are about to become part of
                * the stream, so it goes back with its zeroed tail.
                */
               if ((!f->cacheValid || f->cacheBlock != last) &&
                   (err = ReadBlock(f, last)) != 0) {
                  Log("EncFile_Write: error 3.\n");
                  break;
               }
               if ((err = WriteBlock(f)) != 0) {
                  Log("EncFile_Write: error 1.\n");
                  break;
               }
            }
            memset(f->plain, 0, D);
            f->cacheValid = TRUE;
            f->cacheDirty = FALSE;
            // Fills the gap with enciphered zero blocks so that each has a valid MAC. From 5000
            // bytes with D = 4064, a write at 20000 lands in block 5: the loop writes 3 and 4, and
            // 5 starts as zeros in the cache. The count is raised before WriteBlock, which asserts
            // that its block lies below it.
            while (f->numBlocks < k) {
               f->cacheBlock = f->numBlocks++;
               if ((err = WriteBlock(f)) != 0) {
                  break;
               }
            }
            if (err != 0) {
               /* The stream did not grow: keep the block count in step with it. */
               Log("EncFile_Write: error 2.\n");
               f->numBlocks = oldBlocks;
               f->cacheValid = FALSE;
               break;
            }
            f->cacheBlock = k;
            f->numBlocks = k + 1;
         }
      }
      memcpy(f->plain + o, in, part);
      f->cacheDirty = TRUE;
      in += part;
      done += part;
      len -= part;
      f->pos += part;
      // Moves the end only when the write passes it. Doing so after each part keeps size and block
      // count in step if a later part fails.
      if (f->pos > f->header.fileSize) {
         f->header.fileSize = f->pos;
         f->headerDirty = TRUE;
      }
   }
   if (actual != NULL) {
      *actual = done;
   }
   return err;
}

int64_t
EncFile_Seek(EncFile *f, int64_t offset, FileIOSeekOrigin origin)
{
   ASSERT(f != NULL);
   if (f->key == NULL) {
      return FileIO_Seek(&f->file, offset, origin);
   }
   int64_t base = origin == FILEIO_SEEK_BEGIN ? 0
                : origin == FILEIO_SEEK_CURRENT ? (int64_t)f->pos
                                                : (int64_t)f->header.fileSize;
   int64_t pos;
   if (__builtin_add_overflow(base, offset, &pos)) {
      // A sum too large is refused and the position kept, whereas one before the start is moved to
      // 0.
      if (offset > 0) {
         return -1;
      }
      pos = 0;
   }
   f->pos = pos < 0 ? 0 : (uint64_t)pos;
   return (int64_t)f->pos;
}

int64_t
EncFile_GetSize(EncFile *f)
{
   ASSERT(f != NULL);
   return f->key == NULL ? FileIO_GetSize(&f->file) : (int64_t)f->header.fileSize;
}

Bool
EncFile_SetSize(EncFile *f, uint64_t size)
{
   ASSERT(f != NULL);
   if (f->key == NULL) {
      return FileIO_Truncate(&f->file, size);
   }
   if (size == f->header.fileSize) {
      return TRUE;
   }
   if (size > f->header.fileSize) {
      // Growing is a one-byte write at the new last position, which lets EncFile_Write fill the
      // gap with zeros. The caller's position is put back whether or not it succeeds.
      uint64_t saved = f->pos;
      uint8_t zero = 0;
      f->pos = size - 1;
      EncFileResult err = EncFile_Write(f, &zero, 1, NULL);
      f->pos = saved;
      return err == 0;
   }
   uint32_t D = DataSize(f);
   f->header.fileSize = size;
   f->headerDirty = TRUE;
   // Shrinking changes only the handle; the file keeps its length, and the new size is stored at
   // close.
   f->numBlocks = BlocksFor(size, D);
   if (f->cacheValid && f->cacheBlock >= 1) {
      // The header block is left out, as it remains whatever the size. A data block past the new
      // end is discarded even if dirty, for it must not be written back.
      if (f->cacheBlock >= f->numBlocks) {
         f->cacheValid = FALSE;
         f->cacheDirty = FALSE;
      } else if (f->cacheBlock == f->numBlocks - 1 && size % D != 0) {
         // Clears the cut-off bytes in the cache, so that growing again shows zeros. A last block
         // that is not cached gets the same from ReadBlock.
         memset(f->plain + size % D, 0, D - size % D);
      }
   }
   return TRUE;
}

int
EncFile_Close(EncFile *f)
{
   if (f == NULL) {
      return 0;
   }
   Bool failed = FALSE;
   if (f->key != NULL) {
      // Data goes before the header, because LoadHeaderBlock takes over the same buffer. A failure
      // here does not stop the header from being written or the handle from being freed.
      if (f->cacheValid && f->cacheDirty && WriteBlock(f) != 0) {
         failed = TRUE;
      }
      if (f->headerDirty) {
         LoadHeaderBlock(f);
         if (WriteBlock(f) != 0) {
            failed = TRUE;
         } else {
            f->headerDirty = FALSE;
         }
      }
   }
   if (FileIO_IsValid(&f->file) && FileIO_Close(&f->file) != 0) {
      failed = TRUE;
   }
   FreeHandle(f);
   return failed ? -1 : 0;
}

EncFileResult
EncFile_CheckSignature(const char *path)
{
   FileIODescriptor fd;
   // Looks at the first four bytes alone, so no key is needed and a match does not mean that the
   // rest verifies.
   FileIO_Invalidate(&fd);
   FileIOResult fr = FileIO_Open(&fd, path, FILEIO_ACCESS_READ, FILEIO_OPEN);
   if (fr != FILEIO_SUCCESS) {
      return fr;
   }
   uint8_t magic[4];
   fr = FileIO_Read(&fd, magic, sizeof magic, NULL);
   FileIO_Close(&fd);
   if (fr != FILEIO_SUCCESS) {
      return fr;
   }
   return GetLE32(magic) == ENCFILE_MAGIC ? 0 : ENCFILE_ERROR_BADMAGIC;
}

FileIODescriptor *
EncFile_GetFileIO(EncFile *f)
{
   ASSERT(f != NULL);
   // The descriptor stays owned by f. Moving its file position on a keyed handle leaves
   // physicalPos wrong, and a later transfer may then skip a seek it needs.
   return &f->file;
}

/* Chunk of a copy: a keyed side's block data size, else 16 KiB. */
static size_t
CopyChunk(EncFile *src, EncFile *dst)
{
   // Steps of one source block load each source block once. When both sides share a data size,
   // full destination blocks are also written without being read first.
   if (src->key != NULL) {
      return DataSize(src);
   }
   return dst->key != NULL ? DataSize(dst) : 16384;
}

/*
 * Copies the stream of srcPath under srcKey into dstPath under dstKey.  A
 * destination this call created is deleted on failure; one that existed and
 * refused the open is left alone.
 */
static EncFileResult
EncFileCopy(const char *srcPath, CryptoKey *srcKey, const char *dstPath, CryptoKey *dstKey,
            Bool overwrite)
{
   EncFile *src = NULL;
   EncFile *dst = NULL;
   EncFileResult err = EncFile_Open(&src, srcPath, FILEIO_ACCESS_READ, FILEIO_OPEN, srcKey);
   if (err != 0) {
      return err;
   }
   int64_t size = EncFile_GetSize(src);
   if (size < 0) {
      EncFile_Close(src);
      return FILEIO_ERROR;
   }
   err = EncFile_Open(&dst, dstPath, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                      overwrite ? FILEIO_OPEN_CREATE_EMPTY : FILEIO_OPEN_CREATE_SAFE, dstKey);
   if (err != 0) {
      EncFile_Close(src);
      return err;
   }
   size_t chunk = CopyChunk(src, dst);
   uint8_t *buf = (uint8_t *)malloc(chunk);
   if (buf == NULL) {
      err = ENCFILE_ERROR_NOMEM;
   }
   uint64_t left = (uint64_t)size;
   while (err == 0 && left > 0) {
      size_t n = left < chunk ? (size_t)left : chunk;
      // The size was taken beforehand, so a source that ends early gives an EOF error and fails
      // the copy instead of shortening it.
      err = EncFile_Read(src, buf, n, NULL);
      if (err == 0) {
         err = EncFile_Write(dst, buf, n, NULL);
      }
      left -= n;
   }
   WipeFree(buf, chunk);
   EncFile_Close(src);
   // The last block and the final size are written only by this close, so its failure must fail
   // the copy.
   if (EncFile_Close(dst) != 0 && err == 0) {
      err = FILEIO_ERROR;
   }
   if (err != 0) {
      File_Unlink(dstPath);
   }
   return err;
}

static void
FreeRekey(EncFileRekey *r)
{
   free(r->path);
   free(r->tmpPath);
   free(r);
}

EncFileResult
EncFile_BeginRekey(const char *path, CryptoKey *oldKey, CryptoKey *newKey,
                   EncFileRekey **rekey)
{
   // The file at path is only read here, so a failure leaves it as it was. Either key may be NULL
   // for a plain side. Changes made to path before the commit are lost, since the copy is already
   // complete.
   ASSERT(path != NULL && rekey != NULL);
   *rekey = NULL;
   uint32_t tag;
   if (!Random_Crypto(sizeof tag, &tag)) {
      return ENCFILE_ERROR_CRYPTO;
   }
   EncFileRekey *r = (EncFileRekey *)calloc(1, sizeof *r);
   // Room for ".tmp", eight hex digits and the terminator: "a.vmx" needs 5 + 4 + 8 + 1 = 18 bytes.
   size_t len = strlen(path) + 4 + 8 + 1;
   if (r == NULL || (r->path = strdup(path)) == NULL ||
       (r->tmpPath = (char *)malloc(len)) == NULL) {
      // The zeroed struct holds NULL for any string not yet made, which free accepts.
      if (r != NULL) {
         FreeRekey(r);
      }
      return ENCFILE_ERROR_NOMEM;
   }
   snprintf(r->tmpPath, len, "%s.tmp%08lx", path, (unsigned long)tag);
   EncFileResult err = EncFileCopy(path, oldKey, r->tmpPath, newKey, FALSE);
   if (err != 0) {
      FreeRekey(r);
      return err;
   }
   *rekey = r;
   return 0;
}

EncFileResult
EncFile_CommitRekey(EncFileRekey *r)
{
   ASSERT(r != NULL);
   EncFileResult err = 0;
   // The rename puts the finished copy in place of the old file. If it fails, the copy is deleted;
   // r is freed either way and must not be used again.
   if (!File_Rename(r->tmpPath, r->path)) {
      File_Unlink(r->tmpPath);
      err = FILEIO_ERROR;
   }
   FreeRekey(r);
   return err;
}

void
EncFile_AbortRekey(EncFileRekey *r)
{
   ASSERT(r != NULL);
   // Deletes the copy and leaves the file at path alone. Like the commit, this ends the life of r.
   File_Unlink(r->tmpPath);
   FreeRekey(r);
}
