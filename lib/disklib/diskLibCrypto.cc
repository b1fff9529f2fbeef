/*
 * Sector encryption and data keys.
 *
 * A data key is a symmetric key plus a base IV, held in a reference-counted
 * DiskLibCipherCtx shared by a link, its extents and their requests.  Every
 * 512-byte sector is CBC-enciphered on its own with the IV of its logical
 * (virtual-disk) sector, so a sector can be read or rewritten alone and the
 * same plaintext at two places never gives the same ciphertext.
 *
 * DiskLibCipherCtxRWv puts one bounce buffer between the caller and the AIO
 * manager: the manager always sees whole sectors at sector-aligned offsets,
 * and the caller's buffers never hold ciphertext (nor, on a write, get
 * touched).  A request that ends inside a sector is rounded up: a read
 * delivers only the bytes asked for; a write first reads the final sector and
 * merges into it, so the bytes beyond the request keep their old plaintext.
 *
 * Sectors that lie whole in one caller descriptor are enciphered straight
 * between the caller's memory and the bounce buffer; only sectors that
 * straddle descriptors go through a 512-byte gathering sector.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <string>

#include "crypto/cryptoDict.h"
#include "disklib/diskLib.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

struct DiskLibCipherCtx {
   int32_t refCount;          /* 1 at creation; freed at 0 */
   CryptoKey *key;            /* one reference */
   uint8_t *iv;               /* base IV, ivSize bytes */
   uint32_t ivSize;           /* the cipher's IV size, at least 8 */
};

uint32_t
DiskLib_GenerateID(void)
{
   for (;;) {
      uint32_t id;
      ssize_t n = getrandom(&id, sizeof id, 0);
      if (n == (ssize_t)sizeof id) {
         if (id != DISKLIB_KEYID_NONE && id != DISKLIB_CID_NOPARENT) {
            return id;
         }
      } else if (n < 0 && errno != EINTR) {
         Panic("DISKLIB-CRYPTO: no random source for a new ID: %s\n", strerror(errno));
      }
   }
}

static DiskLibError
CryptoToDiskLibError(CryptoError err)
{
   return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(err));
}

static DiskLibCipherCtx *
CipherCtxAdopt(CryptoKey *key, uint8_t *iv, uint32_t ivSize)
{
   DiskLibCipherCtx *ctx = (DiskLibCipherCtx *)Util_SafeCalloc(1, sizeof *ctx);
   ctx->refCount = 1;
   ctx->key = key;
   ctx->iv = iv;
   ctx->ivSize = ivSize;
   return ctx;
}

DiskLibError
DiskLibCipherCtxGenerate(const CryptoCipher *cipher, DiskLibCipherCtx **cipherCtx)
{
   ASSERT(cipher != NULL && cipherCtx != NULL);
   *cipherCtx = NULL;
   if (CryptoCipher_GetType(cipher) != CRYPTO_CIPHER_SYMMETRIC) {
      return CryptoToDiskLibError(CRYPTO_ERROR_OPERATION_FAILED);
   }
   int ivSize = CryptoCipher_GetIVSize(cipher);
   ASSERT(ivSize >= 8);
   CryptoKey *key = NULL;
   CryptoError err = CryptoKey_Generate(cipher, &key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return CryptoToDiskLibError(err);
   }
   uint8_t *iv = (uint8_t *)Util_SafeMalloc((size_t)ivSize);
   err = CryptoRandom_GetPrettyGoodRandomBytes(iv, (size_t)ivSize);
   if (err != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(iv, (size_t)ivSize);
      free(iv);
      CryptoKey_Free(key);
      return CryptoToDiskLibError(err);
   }
   *cipherCtx = CipherCtxAdopt(key, iv, (uint32_t)ivSize);
   return DISKLIBERR_SUCCESS;
}

DiskLibCipherCtx *
DiskLibCipherCtxCreate(CryptoKey *key, const uint8_t *iv, uint32_t ivSize)
{
   ASSERT(key != NULL && iv != NULL);
   const CryptoCipher *cipher = CryptoKey_GetCipher(key);
   ASSERT(CryptoCipher_GetType(cipher) == CRYPTO_CIPHER_SYMMETRIC);
   ASSERT(ivSize >= 8 && (int)ivSize == CryptoCipher_GetIVSize(cipher));
   uint8_t *copy = (uint8_t *)Util_SafeMalloc(ivSize);
   memcpy(copy, iv, ivSize);
   return CipherCtxAdopt(CryptoKey_Ref(key), copy, ivSize);
}

DiskLibCipherCtx *
DiskLibCipherCtxGrab(DiskLibCipherCtx *cipherCtx)
{
   if (cipherCtx != NULL) {
      ASSERT(cipherCtx->refCount > 0);
      cipherCtx->refCount++;
   }
   return cipherCtx;
}

void
DiskLibCipherCtxRelease(DiskLibCipherCtx *cipherCtx)
{
   if (cipherCtx == NULL) {
      return;
   }
   ASSERT(cipherCtx->refCount > 0);
   if (--cipherCtx->refCount == 0) {
      CryptoKey_Free(cipherCtx->key);
      Crypto_Zero(cipherCtx->iv, cipherCtx->ivSize);
      free(cipherCtx->iv);
      Crypto_Zero(cipherCtx, sizeof *cipherCtx);
      free(cipherCtx);
   }
}

int32_t
DiskLibCipherCtxGetRefCount(const DiskLibCipherCtx *cipherCtx)
{
   ASSERT(cipherCtx != NULL && cipherCtx->refCount > 0);
   return cipherCtx->refCount;
}

const CryptoCipher *
DiskLibCipherCtxGetCipher(const DiskLibCipherCtx *cipherCtx)
{
   ASSERT(cipherCtx != NULL && cipherCtx->refCount > 0);
   return CryptoKey_GetCipher(cipherCtx->key);
}

CryptoKey *
DiskLibCipherCtxGetKey(const DiskLibCipherCtx *cipherCtx)
{
   ASSERT(cipherCtx != NULL && cipherCtx->refCount > 0);
   return cipherCtx->key;
}

const uint8_t *
DiskLibCipherCtxGetIV(const DiskLibCipherCtx *cipherCtx, uint32_t *ivSize)
{
   ASSERT(cipherCtx != NULL && cipherCtx->refCount > 0 && ivSize != NULL);
   *ivSize = cipherCtx->ivSize;
   return cipherCtx->iv;
}

/*
 * IV(s) = E_K(IV0 with BE64(s) XORed into its first 8 bytes), one ECB block
 * each, for count sectors from logicalSector on into ivs (count * ivSize
 * bytes), enciphered in one run.
 */
static void
GenerateIVs(SectorType logicalSector, uint32_t count, const DiskLibCipherCtx *cipherCtx,
            uint8_t *ivs, uint32_t ivSize)
{
   ASSERT(ivSize == cipherCtx->ivSize && ivSize >= 8);
   uint64_t head;
   memcpy(&head, cipherCtx->iv, 8);
   for (uint32_t k = 0; k < count; k++) {
      uint8_t *iv = ivs + (size_t)k * ivSize;
      uint64_t mixed = head ^ __builtin_bswap64(logicalSector + k);   // big-endian, bytes 0..7
      memcpy(iv, &mixed, 8);
      if (ivSize == 16) {
         memcpy(iv + 8, cipherCtx->iv + 8, 8);   // the usual block, without a call
      } else {
         memcpy(iv + 8, cipherCtx->iv + 8, ivSize - 8);
      }
   }
   if (CryptoKey_ECBEncryptBlocks(cipherCtx->key, ivs, ivs, (size_t)count * ivSize) !=
       CRYPTO_ERROR_SUCCESS) {
      Panic("DISKLIB-CRYPTO: sector IV could not be enciphered\n");
   }
}

void
DiskLibCipherCtxCryptSector(Bool encrypt, DiskLibCipherCtx *cipherCtx,
                            SectorType logicalSector, const uint8_t *src, uint8_t *dst)
{
   ASSERT(cipherCtx != NULL && cipherCtx->refCount > 0 && src != NULL && dst != NULL);
   uint8_t local[32];
   uint32_t ivSize = cipherCtx->ivSize;
   uint8_t *iv = ivSize <= sizeof local ? local : (uint8_t *)Util_SafeMalloc(ivSize);
   GenerateIVs(logicalSector, 1, cipherCtx, iv, ivSize);
   CryptoError err =
      encrypt ? CryptoKey_CBCEncrypt(cipherCtx->key, iv, ivSize, src, dst, DISKLIB_SECTOR_SIZE)
              : CryptoKey_CBCDecrypt(cipherCtx->key, iv, ivSize, src, dst, DISKLIB_SECTOR_SIZE);
   Crypto_Zero(iv, ivSize);
   if (iv != local) {
      free(iv);
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      Panic("DISKLIB-CRYPTO: sector %" PRIu64 " could not be %s\n", logicalSector,
            encrypt ? "enciphered" : "deciphered");
   }
}

/*
 * A walker over a descriptor array in 512-byte sectors.  A sector that lies
 * whole in one descriptor is handed out in place; one that straddles
 * descriptors (or the short tail) is gathered into buffer.
 */
typedef struct IovecPosition {
   uint32_t iovIdx;
   uint32_t ofs;
} IovecPosition;

typedef struct IovecIterator {
   struct iovec *iov;
   uint32_t nIov;
   IovecPosition pos;
   IovecPosition lastPos;     /* where the current sector began */
   uint8_t *buffer;           /* the gathering sector, allocated on first need */
   Bool dataIsBuffered;
   uint32_t curLen;           /* bytes of the current sector */
} IovecIterator;

static void
IovecIteratorInit(IovecIterator *it, struct iovec *iov, uint32_t nIov)
{
   ASSERT(iov != NULL && nIov > 0);
   for (uint32_t i = 0; i < nIov; i++) {
      if (iov[i].iov_base == NULL || iov[i].iov_len == 0) {
         Panic("DISKLIB-CRYPTO: descriptor %u of %u has %s\n", i, nIov,
               iov[i].iov_base == NULL ? "no base" : "no length");
      }
      ASSERT(iov[i].iov_len <= UINT32_MAX);
   }
   memset(it, 0, sizeof *it);
   it->iov = iov;
   it->nIov = nIov;
}

static void
IovecIteratorRelease(IovecIterator *it)
{
   if (it->buffer != NULL) {
      Crypto_Zero(it->buffer, DISKLIB_SECTOR_SIZE);   /* may hold plaintext */
      free(it->buffer);
      it->buffer = NULL;
   }
}

/* Past the descriptors used up; FALSE when none is left. */
static Bool
IovecIteratorSkipExhausted(IovecIterator *it)
{
   while (it->pos.iovIdx < it->nIov && it->pos.ofs == it->iov[it->pos.iovIdx].iov_len) {
      it->pos.iovIdx++;
      it->pos.ofs = 0;
   }
   return it->pos.iovIdx < it->nIov;
}

/* The next sector (fewer than 512 bytes only at the end); FALSE when none is left. */
static Bool
IovecIteratorNext(IovecIterator *it, uint8_t **sector, uint32_t *len)
{
   if (!IovecIteratorSkipExhausted(it)) {
      return FALSE;
   }
   it->lastPos = it->pos;
   struct iovec *cur = &it->iov[it->pos.iovIdx];
   if (cur->iov_len - it->pos.ofs >= DISKLIB_SECTOR_SIZE) {
      *sector = (uint8_t *)cur->iov_base + it->pos.ofs;
      it->pos.ofs += DISKLIB_SECTOR_SIZE;
      it->dataIsBuffered = FALSE;
      it->curLen = DISKLIB_SECTOR_SIZE;
   } else {
      if (it->buffer == NULL) {
         it->buffer = (uint8_t *)Util_SafeMalloc(DISKLIB_SECTOR_SIZE);
      }
      uint32_t got = 0;
      while (got < DISKLIB_SECTOR_SIZE && it->pos.iovIdx < it->nIov) {
         cur = &it->iov[it->pos.iovIdx];
         uint32_t n = (uint32_t)std::min<size_t>(cur->iov_len - it->pos.ofs,
                                    (size_t)(DISKLIB_SECTOR_SIZE - got));
         memcpy(it->buffer + got, (uint8_t *)cur->iov_base + it->pos.ofs, n);
         got += n;
         it->pos.ofs += n;
         if (it->pos.ofs == cur->iov_len) {
            it->pos.iovIdx++;
            it->pos.ofs = 0;
         }
      }
      *sector = it->buffer;
      it->dataIsBuffered = TRUE;
      it->curLen = got;
   }
   *len = it->curLen;
   return TRUE;
}

/* The current sector again. */
static Bool
IovecIteratorCurrent(IovecIterator *it, uint8_t **sector, uint32_t *len)
{
   it->pos = it->lastPos;
   return IovecIteratorNext(it, sector, len);
}

/* A gathered current sector goes back into the descriptors it came from. */
static void
IovecIteratorCommit(IovecIterator *it)
{
   if (!it->dataIsBuffered) {
      return;
   }
   IovecPosition p = it->lastPos;
   uint32_t done = 0;
   while (done < it->curLen && p.iovIdx < it->nIov) {
      struct iovec *cur = &it->iov[p.iovIdx];
      uint32_t n = (uint32_t)std::min<size_t>(cur->iov_len - p.ofs, (size_t)(it->curLen - done));
      memcpy((uint8_t *)cur->iov_base + p.ofs, it->buffer + done, n);
      done += n;
      p.iovIdx++;
      p.ofs = 0;
   }
}

/*
 * Enciphers dstSize bytes (whole sectors) of the iterator's data into dst.
 * A trailing partial sector is left as the iterator's current sector.
 */
static void
Encrypt(DiskLibCipherCtx *cipherCtx, IovecIterator *srcIter, uint8_t *dst, uint64_t dstSize,
        SectorType logicalStart)
{
   ASSERT(dstSize % DISKLIB_SECTOR_SIZE == 0);
   for (uint64_t done = 0; done < dstSize; done += DISKLIB_SECTOR_SIZE) {
      uint8_t *sector;
      uint32_t len;
      Bool ok = IovecIteratorNext(srcIter, &sector, &len);
      ASSERT(ok && len == DISKLIB_SECTOR_SIZE);
      DiskLibCipherCtxCryptSector(TRUE, cipherCtx, logicalStart++, sector, dst + done);
   }
   uint8_t *tail;
   uint32_t tailLen;
   if (IovecIteratorNext(srcIter, &tail, &tailLen)) {
      uint8_t *more;
      uint32_t moreLen;
      ASSERT(tailLen < DISKLIB_SECTOR_SIZE && !IovecIteratorNext(srcIter, &more, &moreLen));
   }
}

/*
 * Up to max whole sectors that follow one another in place in the current
 * descriptor, as one run from *sector; 0 when the next sector is not whole
 * in place (or none is left), with the iterator where it was.
 */
static uint32_t
IovecIteratorNextRun(IovecIterator *it, uint32_t max, uint8_t **sector)
{
   if (!IovecIteratorSkipExhausted(it)) {
      return 0;
   }
   struct iovec *cur = &it->iov[it->pos.iovIdx];
   uint32_t n = (uint32_t)std::min<size_t>((cur->iov_len - it->pos.ofs) / DISKLIB_SECTOR_SIZE, max);
   if (n > 0) {
      *sector = (uint8_t *)cur->iov_base + it->pos.ofs;
      it->pos.ofs += n * DISKLIB_SECTOR_SIZE;
   }
   return n;
}

/*
 * Deciphers srcSize bytes (whole sectors) into the descriptors, the last one
 * partial.  The sector IVs are made a batch at a time ahead of the sectors:
 * each is one block enciphered on its own, and a run of them goes through
 * the cipher together where one before each sector would wait out its
 * rounds.  Sectors that lie in place one after another go to the cipher
 * in one call, each its own CBC chain under its own IV: a call per sector
 * would leave the cipher's pipeline empty at every sector's end.
 */
static void
Decrypt(DiskLibCipherCtx *cipherCtx, const uint8_t *src, uint64_t srcSize,
        struct iovec *dstIov, uint32_t numEntries, SectorType logicalStart)
{
   ASSERT(srcSize % DISKLIB_SECTOR_SIZE == 0);
   const uint32_t ivSize = cipherCtx->ivSize;
   uint8_t local[2048];
   const uint32_t batch = ivSize <= 32 ? (uint32_t)(sizeof local / ivSize) : 32;
   uint8_t *ivs = ivSize <= 32 ? local : (uint8_t *)Util_SafeMalloc((size_t)batch * ivSize);
   IovecIterator it;
   IovecIteratorInit(&it, dstIov, numEntries);
   uint64_t used = 0;
   while (used < srcSize) {
      SectorType logical = logicalStart + used / DISKLIB_SECTOR_SIZE;
      uint64_t left = (srcSize - used) / DISKLIB_SECTOR_SIZE;
      uint8_t *dst;
      uint32_t n = IovecIteratorNextRun(&it, left < batch ? (uint32_t)left : batch, &dst);
      if (n == 0) {
         /* A sector that straddles descriptors, or the partial last one. */
         uint8_t *sector;
         uint32_t len;
         Bool more = IovecIteratorNext(&it, &sector, &len);
         ASSERT(more && it.dataIsBuffered);
         GenerateIVs(logical, 1, cipherCtx, ivs, ivSize);
         if (CryptoKey_CBCDecrypt(cipherCtx->key, ivs, ivSize, src + used, it.buffer,
                                  DISKLIB_SECTOR_SIZE) != CRYPTO_ERROR_SUCCESS) {
            Panic("DISKLIB-CRYPTO: sector %" PRIu64 " could not be deciphered\n", logical);
         }
         IovecIteratorCommit(&it);
         used += DISKLIB_SECTOR_SIZE;
         continue;
      }
      GenerateIVs(logical, n, cipherCtx, ivs, ivSize);
      const size_t runBytes = (size_t)n * DISKLIB_SECTOR_SIZE;
      if (CryptoKey_CBCDecryptChains(cipherCtx->key, ivs, (size_t)n * ivSize, src + used, dst,
                                     runBytes, DISKLIB_SECTOR_SIZE) != CRYPTO_ERROR_SUCCESS) {
         Panic("DISKLIB-CRYPTO: sectors %" PRIu64 "+%u could not be deciphered\n", logical, n);
      }
      used += runBytes;
   }
   uint8_t *rest;
   uint32_t restLen;
   ASSERT(!IovecIteratorNext(&it, &rest, &restLen));
   Crypto_Zero(ivs, (size_t)batch * ivSize);
   if (ivs != local) {
      free(ivs);
   }
   IovecIteratorRelease(&it);
}

/* One enciphered request, from DiskLibCipherCtxRWv to its last completion. */
typedef struct CipherRWvCallbackData {
   AIOHandle handle;
   DiskLibCipherCtx *cipherCtx;     /* one reference */
   SectorType logicalStart;
   AIOMgrOpType op;
   AIOMgrError *syncResult;         /* the waiting caller's, without origCb */
   uint64_t origStartOffset;
   struct iovec *origIov;
   uint32_t origNumEntries;
   AIOMgrCompletionFn origCb;
   void *origCbData;
   uint64_t origNumBytes;
   struct iovec *copyOrigIov;
   uint8_t *bounceBuffer;
   struct iovec bounceIov;
   uint64_t bounceNumBytes;         /* origNumBytes rounded up to whole sectors */
   struct iovec alignIov;           /* the last sector of the bounce buffer */
   IovecIterator srcIter;           /* the caller's data, kept for a misaligned write */
} CipherRWvCallbackData;

static void
CipherRWvQueue(CipherRWvCallbackData *req, struct iovec *v, AIOMgrOpType op,
               uint64_t offset, AIOMgrCompletionFn cb)
{
   AIOMgrError err = AIOMgr_Queue(req->handle, v, 1, op, offset, v->iov_len, 0, cb, req);
   if (AIOMgr_ErrorType(err) != AIOERR_ASYNC) {
      Panic("DISKLIB-CRYPTO: queueing answered %#x, not asynchronous\n", (unsigned)err);
   }
}

/* Frees the request and reports to its caller. */
static void
CipherRWvFinish(CipherRWvCallbackData *req, uint64_t bytes, AIOMgrError err)
{
   AIOMgrCompletionFn cb = req->origCb;
   void *cbData = req->origCbData;
   uint64_t reported = std::min<uint64_t>(bytes, req->origNumBytes);
   if (req->syncResult != NULL) {
      *req->syncResult = err;
   }
   IovecIteratorRelease(&req->srcIter);
   /* A misaligned write deciphers its final sector in here. */
   if (req->alignIov.iov_base != NULL) {
      Crypto_Zero(req->alignIov.iov_base, req->alignIov.iov_len);
   }
   free(req->bounceBuffer);
   free(req->copyOrigIov);
   DiskLibCipherCtxRelease(req->cipherCtx);
   free(req);
   if (cb != NULL) {
      cb(cbData, 0, reported, err);
   }
}

static void
CipherRWvCallback(void *cbData, uint32_t, uint64_t bytes, AIOMgrError err)
{
   CipherRWvCallbackData *req = (CipherRWvCallbackData *)cbData;
   if (AIOMgr_IsSuccess(err) && bytes != req->bounceNumBytes) {
      /* Whole sectors or nothing: a short transfer cannot be deciphered. */
      err = AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);
   }
   if (req->op == OP_READ && AIOMgr_IsSuccess(err)) {
      Decrypt(req->cipherCtx, req->bounceBuffer, req->bounceNumBytes, req->copyOrigIov,
              req->origNumEntries, req->logicalStart);
   }
   CipherRWvFinish(req, bytes, err);
}

/* The old final sector of a misaligned write is in: merge, re-encipher, write all. */
static void
CipherRWvMisalignmentCallback(void *cbData, uint32_t, uint64_t bytes, AIOMgrError err)
{
   CipherRWvCallbackData *req = (CipherRWvCallbackData *)cbData;
   if (!AIOMgr_IsSuccess(err) || bytes != DISKLIB_SECTOR_SIZE) {
      /* Without the old content the merged sector cannot be built: write nothing. */
      Log("DISKLIB-CRYPTO: reading the final sector of a %" PRIu64 "-byte write at %" PRIu64
          " failed; nothing written\n",
          req->origNumBytes, req->origStartOffset);
      CipherRWvFinish(req, 0,
                      AIOMgr_IsSuccess(err) ? AIOMgr_MakeError(AIOERR_ENDOFFILE, 0) : err);
      return;
   }
   uint8_t *last = (uint8_t *)req->alignIov.iov_base;
   SectorType lastSector = req->logicalStart + req->bounceNumBytes / DISKLIB_SECTOR_SIZE - 1;
   DiskLibCipherCtxCryptSector(FALSE, req->cipherCtx, lastSector, last, last);
   uint8_t *tail;
   uint32_t tailLen;
   Bool ok = IovecIteratorCurrent(&req->srcIter, &tail, &tailLen);
   ASSERT(ok && tailLen == req->origNumBytes % DISKLIB_SECTOR_SIZE);
   memcpy(last, tail, tailLen);
   DiskLibCipherCtxCryptSector(TRUE, req->cipherCtx, lastSector, last, last);
   IovecIteratorRelease(&req->srcIter);
   CipherRWvQueue(req, &req->bounceIov, OP_WRITE, req->origStartOffset, CipherRWvCallback);
}

AIOMgrError
DiskLibCipherCtxRWv(DiskLibCipherCtx *cipherCtx, AIOHandle handle, struct iovec *origIov,
                    uint32_t origNumEntries, AIOMgrOpType op, uint64_t startOffset,
                    uint64_t numBytes, AIOMgrCompletionFn origCb, void *origCbData,
                    SectorType logicalStart)
{
   ASSERT(handle != NULL && origIov != NULL && origNumEntries > 0);
   ASSERT(op == OP_READ || op == OP_WRITE);
   ASSERT(startOffset % DISKLIB_SECTOR_SIZE == 0 && numBytes != 0);
   if (cipherCtx == NULL) {
      return AIOMgr_Queue(handle, origIov, (int)origNumEntries, op, startOffset, numBytes, 0,
                          origCb, origCbData);
   }
   ASSERT(cipherCtx->refCount > 0);

   CipherRWvCallbackData *req = (CipherRWvCallbackData *)Util_SafeCalloc(1, sizeof *req);
   AIOMgrError syncResult = AIOMgr_MakeError(AIOERR_ASYNC, 0);
   req->handle = handle;
   req->cipherCtx = DiskLibCipherCtxGrab(cipherCtx);
   req->logicalStart = logicalStart;
   req->op = op;
   req->syncResult = origCb == NULL ? &syncResult : NULL;
   req->origStartOffset = startOffset;
   req->origIov = origIov;
   req->origNumEntries = origNumEntries;
   req->origCb = origCb;
   req->origCbData = origCbData;
   req->origNumBytes = numBytes;
   req->copyOrigIov = (struct iovec *)Util_SafeMalloc(origNumEntries * sizeof *origIov);
   memcpy(req->copyOrigIov, origIov, origNumEntries * sizeof *origIov);
   uint64_t total = 0;
   for (uint32_t i = 0; i < origNumEntries; i++) {
      total += origIov[i].iov_len;
   }
   ASSERT(total == numBytes);
   req->bounceNumBytes = (numBytes + DISKLIB_SECTOR_SIZE - 1) & ~(uint64_t)(DISKLIB_SECTOR_SIZE - 1);
   req->bounceBuffer = (uint8_t *)Util_SafeMalloc(req->bounceNumBytes);
   req->bounceIov.iov_base = req->bounceBuffer;
   req->bounceIov.iov_len = req->bounceNumBytes;
   uint64_t wholeBytes = numBytes & ~(uint64_t)(DISKLIB_SECTOR_SIZE - 1);

   if (op == OP_READ) {
      CipherRWvQueue(req, &req->bounceIov, OP_READ, startOffset, CipherRWvCallback);
   } else {
      IovecIteratorInit(&req->srcIter, req->copyOrigIov, origNumEntries);
      Encrypt(cipherCtx, &req->srcIter, req->bounceBuffer, wholeBytes, logicalStart);
      if (wholeBytes == numBytes) {
         IovecIteratorRelease(&req->srcIter);
         CipherRWvQueue(req, &req->bounceIov, OP_WRITE, startOffset, CipherRWvCallback);
      } else {
         req->alignIov.iov_base = req->bounceBuffer + wholeBytes;
         req->alignIov.iov_len = DISKLIB_SECTOR_SIZE;
         CipherRWvQueue(req, &req->alignIov, OP_READ, startOffset + wholeBytes,
                        CipherRWvMisalignmentCallback);
      }
   }
   /* req may be gone by now: completions can run inside the queue call. */
   if (origCb != NULL) {
      return AIOMgr_MakeError(AIOERR_ASYNC, 0);
   }
   AIOMgr_Wait(handle, 0, NULL);
   return syncResult;
}

DiskLibDataKeys *
DiskLibDataKeysCreate(void)
{
   return (DiskLibDataKeys *)Util_SafeCalloc(1, sizeof(DiskLibDataKeys));
}

DiskLibCipherCtx *
DiskLibDataKeysAdd(DiskLibDataKeys *dataKeys, DiskKeyID keyID, DiskLibCipherCtx *cipherCtx)
{
   ASSERT(dataKeys != NULL && cipherCtx != NULL);
   DataKey *dk = (DataKey *)Util_SafeCalloc(1, sizeof *dk);
   dk->keyID = keyID;
   dk->cipherCtx = DiskLibCipherCtxGrab(cipherCtx);
   dk->next = dataKeys->keyList;
   dataKeys->keyList = dk;
   return cipherCtx;
}

DiskLibCipherCtx *
DiskLibDataKeysGetCipherCtx(const DiskLibDataKeys *dataKeys, DiskKeyID keyID)
{
   ASSERT(dataKeys != NULL);
   for (const DataKey *dk = dataKeys->keyList; dk != NULL; dk = dk->next) {
      if (dk->keyID == keyID) {
         return DiskLibCipherCtxGrab(dk->cipherCtx);
      }
   }
   return NULL;
}

void
DiskLibDataKeysDestroy(DiskLibDataKeys *dataKeys)
{
   if (dataKeys == NULL) {
      return;
   }
   DataKey *dk = dataKeys->keyList;
   while (dk != NULL) {
      DataKey *next = dk->next;
      DiskLibCipherCtxRelease(dk->cipherCtx);
      Crypto_Zero(dk, sizeof *dk);
      free(dk);
      dk = next;
   }
   Crypto_Zero(dataKeys, sizeof *dataKeys);
   free(dataKeys);
}

/* "dataKey<n>.<field>"; the names are wiped too, they sit beside key text. */
static std::string
DataKeyName(int n, const char *field)
{
   char name[64];
   snprintf(name, sizeof name, "dataKey%d.%s", n, field);
   std::string s(name);
   Crypto_Zero(name, sizeof name);
   return s;
}

static void
WipeString(std::string *s)
{
   if (!s->empty()) {
      Crypto_Zero(&(*s)[0], s->size());
   }
   s->clear();
}

/* Exactly the "%08x" the exporter writes: 1 to 8 hexadecimal digits. */
static Bool
ParseKeyID(const char *text, DiskKeyID *keyID)
{
   size_t n = strlen(text);
   if (n == 0 || n > 8 || strspn(text, "0123456789abcdefABCDEF") != n) {
      return FALSE;
   }
   *keyID = (DiskKeyID)strtoul(text, NULL, 16);
   return TRUE;
}

int
DiskLibDataKeysImport(DiskLibDataKeys *dataKeys, const void *data, size_t size)
{
   ASSERT(dataKeys != NULL && (data != NULL || size == 0));
   CryptoDict *dict = NULL;
   if (CryptoDict_CreateAndImport(data, size, &dict) != CRYPTO_ERROR_SUCCESS) {
      return 0;
   }
   int count = 0;
   for (int n = 1;; n++) {
      std::string name = DataKeyName(n, "keyID");
      DiskKeyID keyID;
      Bool parsed = ParseKeyID(CryptoDict_Get(dict, name.c_str()), &keyID);
      WipeString(&name);
      if (!parsed) {
         break;
      }
      name = DataKeyName(n, "key");
      const char *keyText = CryptoDict_Get(dict, name.c_str());
      WipeString(&name);
      CryptoKey *key = NULL;
      if (CryptoKey_Import(keyText, strlen(keyText), NULL, &key) != CRYPTO_ERROR_SUCCESS) {
         continue;
      }
      const CryptoCipher *cipher = CryptoKey_GetCipher(key);
      if (CryptoCipher_GetType(cipher) != CRYPTO_CIPHER_SYMMETRIC) {
         CryptoKey_Free(key);
         continue;
      }
      name = DataKeyName(n, "iv");
      uint8_t *iv = NULL;
      size_t ivSize = 0;
      CryptoError err = CryptoDict_GetBase64(dict, name.c_str(), &iv, &ivSize);
      WipeString(&name);
      int wantIV = CryptoCipher_GetIVSize(cipher);
      if (err == CRYPTO_ERROR_SUCCESS && wantIV >= 8 && ivSize == (size_t)wantIV) {
         DiskLibCipherCtx *ctx = DiskLibCipherCtxCreate(key, iv, (uint32_t)ivSize);
         DiskLibDataKeysAdd(dataKeys, keyID, ctx);
         DiskLibCipherCtxRelease(ctx);
         count++;
      }
      if (iv != NULL) {
         Crypto_Zero(iv, ivSize);
         free(iv);
      }
      CryptoKey_Free(key);
   }
   CryptoDict_Free(dict);
   return count;
}

CryptoError
DiskLibDataKeysExport(const DiskLibDataKeys *dataKeys, char **text, size_t *textSize)
{
   ASSERT(dataKeys != NULL && text != NULL && textSize != NULL);
   *text = NULL;
   *textSize = 0;
   CryptoDict *dict = NULL;
   CryptoError err = CryptoDict_Create(&dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   int n = 1;
   for (const DataKey *dk = dataKeys->keyList; dk != NULL; dk = dk->next, n++) {
      ASSERT(dk->cipherCtx != NULL && dk->cipherCtx->key != NULL);
      char id[9];
      snprintf(id, sizeof id, "%08x", dk->keyID);
      std::string name = DataKeyName(n, "keyID");
      CryptoDict_Set(dict, name.c_str(), id);
      WipeString(&name);

      char *keyText = NULL;
      size_t keyTextSize = 0;
      err = CryptoKey_Export(dk->cipherCtx->key, NULL, &keyText, &keyTextSize);
      if (err != CRYPTO_ERROR_SUCCESS) {
         CryptoDict_Free(dict);
         return err;
      }
      name = DataKeyName(n, "key");
      CryptoDict_Set(dict, name.c_str(), keyText);
      WipeString(&name);
      Crypto_Zero(keyText, keyTextSize);
      free(keyText);

      name = DataKeyName(n, "iv");
      CryptoDict_SetBase64(dict, name.c_str(), dk->cipherCtx->iv, dk->cipherCtx->ivSize);
      WipeString(&name);
   }
   if (CryptoDict_HadSetError(dict)) {
      err = CRYPTO_ERROR_NOMEM;   /* a setting fails only for want of memory */
   } else {
      err = CryptoDict_Export(dict, TRUE, text, textSize);
   }
   CryptoDict_Free(dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      *text = NULL;
      *textSize = 0;
   }
   return err;
}

DiskLibError
DiskLibExportEncryptionKeys(KeySafeUserRing *userRing, const DiskLibDataKeys *dataKeys,
                            KeySafe **keySafe)
{
   ASSERT(dataKeys != NULL && keySafe != NULL);
   *keySafe = NULL;
   if (userRing == NULL || KeySafeUserRing_IsEmpty(userRing)) {
      return DiskLib_MakeError(DISKLIBERR_NOKEY, 0);
   }
   char *text = NULL;
   size_t textSize = 0;
   CryptoError cerr = DiskLibDataKeysExport(dataKeys, &text, &textSize);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      return CryptoToDiskLibError(cerr);
   }
   KeySafeError kerr = KeySafe_Create(userRing, text, textSize, keySafe);
   Crypto_Zero(text, textSize);
   free(text);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      *keySafe = NULL;
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(kerr));
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibCryptoCreateParam *
DiskLibCryptoCreateParam_Create(Bool encrypt)
{
   const CryptoCipher *cipher = NULL;
   const char *name = diskLibMiscOptions.defaultCipherName;
   if (name == NULL || CryptoCipher_FromString(name, &cipher) != CRYPTO_ERROR_SUCCESS) {
      return NULL;
   }
   DiskLibCryptoCreateParam *param =
      (DiskLibCryptoCreateParam *)Util_SafeCalloc(1, sizeof *param);
   param->encrypt = encrypt;
   param->cipher = cipher;
   return param;
}

void
DiskLibCryptoCreateParam_SetUserRing(DiskLibCryptoCreateParam *param,
                                     KeySafeUserRing *userRing)
{
   ASSERT(param != NULL && param->userRing == NULL);
   param->userRing = userRing;
}

void
DiskLibCryptoCreateParam_Destroy(DiskLibCryptoCreateParam *param)
{
   free(param);
}
