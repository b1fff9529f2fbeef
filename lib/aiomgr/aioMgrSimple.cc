/*
 * The built-in AIO managers "Simple", "Unbuf" and "UnbufSAN".
 *
 * All three are synchronous: a request is one positioned vector read or
 * write on the file layer's descriptor, and its callback, when given, runs
 * before Queue returns.  "Simple" is cached I/O.  "Unbuf" and "UnbufSAN" pass
 * the unbuffered access bit on, which makes the descriptor O_DIRECT; buffers
 * that direct I/O cannot take are bounced through a page-aligned copy, and a
 * device whose logical block is above 512 bytes is refused at open so the
 * caller falls back to "Simple".  Failures of "Unbuf"/"UnbufSAN" report the
 * whole request as transferred; "Simple" does so for failed reads and writes
 * but not for an offset beyond any file (where a seek would have failed).
 * AIOMgr_CopyRange lives here too: it needs the descriptors of their handles.
 */
#include "aiomgr/aioMgr.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "file/iovector.h"
#include "misc/panic.h"
#include "user/id.h"
#include "user/log.h"

/* Direct I/O wants buffers, lengths and offsets in whole logical blocks. */
static const size_t kDirectAlign = 512;
static const size_t kBounceAlign = 4096;
/* The largest request the managers take; 4 GiB - 1 is refused. */
static const uint64_t kMaxRequest = 0xFFFFFFFEu;

typedef struct AIOMgrCommonStat {
   uint32_t numOpens;
   uint32_t numReads;
   uint32_t numWrites;
   uint32_t numIoctls;
   uint64_t numBytesRead;
   uint64_t numBytesWritten;
} AIOMgrCommonStat;

typedef struct SimpleAIO {
   AIOMgrCommonStat s;
} SimpleAIO;

typedef struct SimpleAIOHandle {
   FileIODescriptor fd;
   SimpleAIO *saio;
} SimpleAIOHandle;

typedef AIOMgrError (*UnbufRWvFn)(FileIODescriptor *fd, struct iovec *vec, int numEntries,
                                  AIOMgrOpType op, uint64_t startOffset, uint64_t numBytes,
                                  Bool *ioSucceeded, uint64_t *bytesProcessed);

typedef struct UnbufAIO {
   AIOMgrCommonStat s;
   UnbufRWvFn rwv;
} UnbufAIO;

typedef struct UnbufAIOHandle {
   FileIODescriptor fd;
   UnbufAIO *saio;
   Bool ioSucceeded;   /* TRUE from the open on, and after each good transfer */
} UnbufAIOHandle;

template <class T>
static T *
MgrPriv(AIOMgr *mgr)
{
   ASSERT(mgr != NULL && mgr->hdr.clientData != NULL);
   return (T *)mgr->hdr.clientData;
}

template <class H>
static H *
HandlePriv(AIOHandle h)
{
   ASSERT(h != NULL && h->hdr.clientData != NULL);
   H *p = (H *)h->hdr.clientData;
   ASSERT(p->saio != NULL);
   return p;
}

static void
CountTransfer(AIOMgrCommonStat *s, AIOMgrOpType op, uint64_t numBytes)
{
   ASSERT(op == OP_READ || op == OP_WRITE);
   if (op == OP_READ) {
      s->numReads++;
      s->numBytesRead += numBytes;
   } else {
      s->numWrites++;
      s->numBytesWritten += numBytes;
   }
}

/* How the file layer reports a failed write. */
static FileIOResult
WriteFailure(int err)
{
   switch (err) {
   case EFBIG:  return FILEIO_FBIG;
   case ENOSPC: return FILEIO_NOSPC;
   case EDQUOT: return FILEIO_DQUOT;
   default:     return FILEIO_ERROR;
   }
}

/*
 * One positioned vector call per request, with the file layer's results: a
 * short read is end of file, a partial write goes on.  A seek and a
 * transfer would be two system calls (the second costs as much as copying
 * 64 KiB from the cache) and would race with anyone sharing the file
 * position, such as a forked child.
 */
static FileIOResult
PositionedTransfer(const FileIODescriptor *fd, struct iovec *v, int numEntries, AIOMgrOpType op,
                   uint64_t offset, uint64_t numBytes, size_t *actual)
{
   *actual = 0;
   if (op == OP_READ) {
      ssize_t n;
      do {
         n = preadv(fd->posix, v, numEntries, (off_t)offset);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
         return FILEIO_ERROR;
      }
      *actual = (size_t)n;
      return (uint64_t)n == numBytes ? FILEIO_SUCCESS : FILEIO_READ_ERROR_EOF;
   }

   std::vector<struct iovec> rest;   // only after a partial write
   struct iovec *cur = v;
   int left = numEntries;
   uint64_t done = 0;
   while (done < numBytes) {
      ssize_t n = pwritev(fd->posix, cur, left, (off_t)(offset + done));
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         if (n == 0) {
            errno = EIO;
         }
         return WriteFailure(errno);
      }
      done += (uint64_t)n;
      *actual = (size_t)done;
      if (done == numBytes) {
         break;
      }
      if (rest.empty()) {
         rest.assign(cur, cur + left);
         cur = rest.data();
      }
      size_t skip = (size_t)n;
      while (skip >= cur->iov_len) {
         skip -= cur->iov_len;
         cur++;
         left--;
      }
      cur->iov_base = (char *)cur->iov_base + skip;
      cur->iov_len -= skip;
   }
   return FILEIO_SUCCESS;
}

/*
 * The transfer of a request.  *count is what moved, or numBytes when the
 * transfer failed; an offset no file can have (where a seek would fail)
 * leaves *count alone.  *moved, when given, is what really moved.
 */
static AIOMgrError
Transfer(FileIODescriptor *fd, struct iovec *v, int numEntries, AIOMgrOpType op,
         uint64_t startOffset, uint64_t numBytes, uint64_t *count, size_t *moved = NULL)
{
   if (startOffset > (uint64_t)INT64_MAX) {
      return AIOMgr_MakeErrorErrno(EINVAL);
   }
   size_t actual = 0;
   FileIOResult r = PositionedTransfer(fd, v, numEntries, op, startOffset, numBytes, &actual);
   if (moved != NULL) {
      *moved = actual;
   }
   if (r != FILEIO_SUCCESS) {
      AIOMgrError err = AIOMgr_MakeErrorFromFileIO(r);
      *count = numBytes;
      return err;
   }
   *count = actual;
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

static AIOMgrError
Complete(AIOMgrError err, uint64_t count, uint32_t ioRequestId, AIOMgrCompletionFn cb,
         void *cbData)
{
   if (cb == NULL) {
      return err;
   }
   cb(cbData, ioRequestId, count, err);
   return AIOMgr_MakeError(AIOERR_ASYNC, 0);
}

/* Operations all three managers share, over their handle type H. */

template <class M>
static void
StatGetParameters(int32_t *mgrSize, int32_t *handleSize, size_t hSize)
{
   ASSERT(mgrSize != NULL && handleSize != NULL);
   *mgrSize = (int32_t)sizeof(M);
   *handleSize = (int32_t)hSize;
}

static void
StatLog(const char *tag, const AIOMgrCommonStat *s)
{
   if (s->numOpens != 0) {
      Log("%s : stat o=%d r=%d w=%d i=%d br=%" PRIu64 " bw=%" PRIu64 "\n", tag, (int)s->numOpens,
          (int)s->numReads, (int)s->numWrites, (int)s->numIoctls, s->numBytesRead,
          s->numBytesWritten);
   }
}

template <class H>
static AIOMgrError
CommonClose(AIOHandle h)
{
   H *p = HandlePriv<H>(h);
   FileIO_StatsLog(&p->fd);
   return FileIO_Close(&p->fd) == 0 ? AIOMgr_MakeError(AIOERR_SUCCESS, 0)
                                    : AIOMgr_MakeErrorErrno(errno);
}

template <class H>
static AIOMgrError
CommonPosixIoctl(AIOHandle h, int request, void *argp, uint32_t ioRequestId,
                 AIOMgrCompletionFn cb, void *cbData)
{
   H *p = HandlePriv<H>(h);
   p->saio->s.numIoctls++;

   int ret;
   int err;
   if (FileIO_GetFlags(&p->fd) & AIOMGR_ACCESS_PRIVILEGED_IOCTL) {
      /* Back to the effective user we had, not the real one: a process
       * running with a lowered effective id keeps it lowered. */
      uid_t saved = Id_BeginSuperUser();
      ret = ioctl(p->fd.posix, (unsigned long)(unsigned int)request, argp);
      err = errno;
      Id_EndSuperUser(saved);
   } else {
      ret = ioctl(p->fd.posix, (unsigned long)(unsigned int)request, argp);
      err = errno;
   }
   AIOMgrError result = ret < 0 ? AIOMgr_MakeErrorErrno(err)
                                : AIOMgr_MakeError(AIOERR_SUCCESS, (uint32_t)ret);
   return Complete(result, 0, ioRequestId, cb, cbData);
}

template <class H>
static AIOMgrError
CommonGetSize(AIOHandle h, uint64_t *size)
{
   H *p = HandlePriv<H>(h);
   int64_t n = FileIO_GetSize(&p->fd);
   if (n == -1) {
      return AIOMgr_MakeErrorErrno(errno);
   }
   *size = (uint64_t)n;
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

template <class H>
static AIOMgrError
CommonTruncate(AIOHandle h, uint64_t newSize)
{
   H *p = HandlePriv<H>(h);
   return FileIO_Truncate(&p->fd, newSize) ? AIOMgr_MakeError(AIOERR_SUCCESS, 0)
                                           : AIOMgr_MakeErrorErrno(errno);
}

template <class H>
static AIOMgrError
CommonSync(AIOHandle h)
{
   H *p = HandlePriv<H>(h);
   return AIOMgr_MakeErrorErrno(FileIO_Sync(&p->fd));
}

static Bool
NothingOutstanding(AIOHandle h, int, const uint32_t *)
{
   ASSERT(h != NULL);
   return FALSE;
}

static Bool
NeverAsync(AIOHandle h)
{
   ASSERT(h != NULL);
   return FALSE;
}

static void
NoSyncMode(AIOHandle h, Bool)
{
   ASSERT(h != NULL);
}

/* Nothing here needs a per-manager hook. */
static void
NoHook(AIOMgr *mgr)
{
   ASSERT(mgr != NULL);
}

/* "Simple" */

static void
SimpleGetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   StatGetParameters<SimpleAIO>(mgrSize, handleSize, sizeof(SimpleAIOHandle));
}

static Bool
SimpleInit(AIOMgr *mgr)
{
   MgrPriv<SimpleAIO>(mgr);
   return TRUE;
}

static void
SimpleCleanup(AIOMgr *mgr)
{
   StatLog("AIOMGR-S", &MgrPriv<SimpleAIO>(mgr)->s);
}

static AIOMgrError
SimpleOpen(AIOMgr *mgr, AIOHandle h, const char *fileName, int access, AIOOpenAction action)
{
   ASSERT(h != NULL && h->hdr.clientData != NULL && fileName != NULL);
   ASSERT(!(access & (FILEIO_ACCESS_UNBUFFERED | FILEIO_ACCESS_NO_POSITIONED)));
   SimpleAIOHandle *p = (SimpleAIOHandle *)h->hdr.clientData;
   p->saio = MgrPriv<SimpleAIO>(mgr);
   FileIO_Invalidate(&p->fd);
   p->saio->s.numOpens++;
   return AIOMgr_MakeErrorFromFileIO(
      FileIO_Open(&p->fd, fileName, access, (FileIOOpenAction)action));
}

static AIOMgrError
SimpleQueue(AIOHandle h, struct iovec *v, int numEntries, AIOMgrOpType op, uint64_t startOffset,
            uint64_t numBytes, uint32_t ioRequestId, AIOMgrCompletionFn cb, void *cbData)
{
   SimpleAIOHandle *p = HandlePriv<SimpleAIOHandle>(h);
   CountTransfer(&p->saio->s, op, numBytes);
   uint64_t count = 0;
   ASSERT(numBytes <= kMaxRequest);
   AIOMgrError err = Transfer(&p->fd, v, numEntries, op, startOffset, numBytes, &count);
   return Complete(err, count, ioRequestId, cb, cbData);
}

/* "Unbuf" and "UnbufSAN" */

/*
 * The logical block size direct I/O on fd must respect, 0 when the system
 * does not say.
 */
static uint32_t
DirectBlockSize(int fd)
{
   struct stat st;
   if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
      int sz = 0;
      return ioctl(fd, BLKSSZGET, &sz) == 0 && sz > 0 ? (uint32_t)sz : 0;
   }
#ifdef STATX_DIOALIGN
   struct statx sx;
   if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN)) {
      return sx.stx_dio_offset_align;
   }
#endif
   return 0;
}

static AIOMgrError
UnbufOpen(AIOMgr *mgr, AIOHandle h, const char *fileName, int access, AIOOpenAction action)
{
   ASSERT(h != NULL && h->hdr.clientData != NULL && fileName != NULL);
   UnbufAIOHandle *p = (UnbufAIOHandle *)h->hdr.clientData;
   p->saio = MgrPriv<UnbufAIO>(mgr);
   FileIO_Invalidate(&p->fd);
   p->saio->s.numOpens++;
   p->ioSucceeded = TRUE;

   FileIOResult r = FileIO_Open(&p->fd, fileName, access, (FileIOOpenAction)action);
   if (r != FILEIO_SUCCESS) {
      return AIOMgr_MakeErrorFromFileIO(r);
   }
   /* Requests come in 512-byte sectors; a larger block would fail them all. */
   int fl = fcntl(p->fd.posix, F_GETFL);
   if (fl != -1 && (fl & O_DIRECT) && DirectBlockSize(p->fd.posix) > kDirectAlign) {
      Log("AIOMGR-U : %s: logical block above %u bytes, refusing direct I/O\n", fileName,
          (unsigned)kDirectAlign);
      FileIO_Close(&p->fd);
      return AIOMgr_MakeError(AIOERR_SECTORCHECK, 0);
   }
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

static Bool
NeedsBounce(const struct iovec *v, int numEntries)
{
   for (int i = 0; i < numEntries; i++) {
      if ((uintptr_t)v[i].iov_base % kDirectAlign != 0 || v[i].iov_len % kDirectAlign != 0) {
         return TRUE;
      }
   }
   return FALSE;
}

/*
 * Direct I/O through one page-aligned buffer for entries the kernel would
 * refuse.  A read hands back what was read even when it ended early.
 */
static AIOMgrError
BouncedTransfer(FileIODescriptor *fd, struct iovec *v, int numEntries, AIOMgrOpType op,
                uint64_t startOffset, uint64_t numBytes, uint64_t *count)
{
   void *buf = NULL;
   if (posix_memalign(&buf, kBounceAlign, numBytes > 0 ? numBytes : 1) != 0) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   struct iovec one = { buf, (size_t)numBytes };
   if (op == OP_WRITE) {
      IOV_WriteIovToBuf(v, numEntries, (uint8_t *)buf, numBytes);
   }
   size_t moved = 0;
   AIOMgrError err = Transfer(fd, &one, 1, op, startOffset, numBytes, count, &moved);
   if (op == OP_READ && moved > 0) {
      IOV_WriteBufToIov((const uint8_t *)buf, moved, v, numEntries);
   }
   free(buf);
   return err;
}

static AIOMgrError
UnbufAIOMgrRWv(FileIODescriptor *fd, struct iovec *vec, int numEntries, AIOMgrOpType op,
               uint64_t startOffset, uint64_t numBytes, Bool *ioSucceeded,
               uint64_t *bytesProcessed)
{
   ASSERT(ioSucceeded != NULL);
   *bytesProcessed = numBytes;   /* also for an offset no file can have */
   if ((FileIO_GetFlags(fd) & FILEIO_ACCESS_UNBUFFERED) && NeedsBounce(vec, numEntries)) {
      return BouncedTransfer(fd, vec, numEntries, op, startOffset, numBytes, bytesProcessed);
   }
   return Transfer(fd, vec, numEntries, op, startOffset, numBytes, bytesProcessed);
}

/*
 * As "Unbuf", and it keeps ioSucceeded.  EBUSY on a handle that has worked
 * (a reservation taken by another host) is reported as the system error it
 * is, like every other failure.
 */
static AIOMgrError
UnbufSANAIOMgrRWv(FileIODescriptor *fd, struct iovec *vec, int numEntries, AIOMgrOpType op,
                  uint64_t startOffset, uint64_t numBytes, Bool *ioSucceeded,
                  uint64_t *bytesProcessed)
{
   AIOMgrError err = UnbufAIOMgrRWv(fd, vec, numEntries, op, startOffset, numBytes, ioSucceeded,
                                    bytesProcessed);
   if (AIOMgr_IsSuccess(err)) {
      *ioSucceeded = TRUE;
   }
   return err;
}

static void
UnbufGetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   StatGetParameters<UnbufAIO>(mgrSize, handleSize, sizeof(UnbufAIOHandle));
}

static Bool
UnbufInit(AIOMgr *mgr)
{
   MgrPriv<UnbufAIO>(mgr)->rwv = UnbufAIOMgrRWv;
   return TRUE;
}

static Bool
UnbufSANInit(AIOMgr *mgr)
{
   MgrPriv<UnbufAIO>(mgr)->rwv = UnbufSANAIOMgrRWv;
   return TRUE;
}

static void
UnbufCleanup(AIOMgr *mgr)
{
   StatLog("AIOMGR-U", &MgrPriv<UnbufAIO>(mgr)->s);
}

static AIOMgrError
UnbufQueue(AIOHandle h, struct iovec *v, int numEntries, AIOMgrOpType op, uint64_t startOffset,
           uint64_t numBytes, uint32_t ioRequestId, AIOMgrCompletionFn cb, void *cbData)
{
   UnbufAIOHandle *p = HandlePriv<UnbufAIOHandle>(h);
   ASSERT(p->saio->rwv != NULL);
   CountTransfer(&p->saio->s, op, numBytes);
   uint64_t count = 0;
   ASSERT(numBytes <= kMaxRequest);
   AIOMgrError err = p->saio->rwv(&p->fd, v, numEntries, op, startOffset, numBytes,
                                  &p->ioSucceeded, &count);
   return Complete(err, count, ioRequestId, cb, cbData);
}

const AIOMgrInterface aioMgrSimpleInterface = {
   "Simple",
   SimpleGetParameters,
   SimpleInit,
   SimpleCleanup,
   SimpleOpen,
   CommonClose<SimpleAIOHandle>,
   SimpleQueue,
   NULL,
   CommonPosixIoctl<SimpleAIOHandle>,
   NothingOutstanding,
   CommonGetSize<SimpleAIOHandle>,
   CommonTruncate<SimpleAIOHandle>,
   CommonSync<SimpleAIOHandle>,
   NeverAsync,
   NoSyncMode,
   NoHook,
};

/* "Unbuf" and "UnbufSAN" differ only in the transfer routine their Init picks. */
static constexpr AIOMgrInterface
UnbufTable(const char *name, Bool (*init)(AIOMgr *))
{
   return AIOMgrInterface{
      name,
      UnbufGetParameters,
      init,
      UnbufCleanup,
      UnbufOpen,
      CommonClose<UnbufAIOHandle>,
      UnbufQueue,
      NULL,
      CommonPosixIoctl<UnbufAIOHandle>,
      NothingOutstanding,
      CommonGetSize<UnbufAIOHandle>,
      CommonTruncate<UnbufAIOHandle>,
      CommonSync<UnbufAIOHandle>,
      NeverAsync,
      NoSyncMode,
      NoHook,
   };
}

const AIOMgrInterface aioMgrUnbufInterface = UnbufTable("Unbuf", UnbufInit);
const AIOMgrInterface aioMgrUnbufSANInterface = UnbufTable("UnbufSAN", UnbufSANInit);

/* AIOMgr_CopyRange */

/* The descriptor of a built-in manager's handle, NULL for any other manager's. */
static FileIODescriptor *
BuiltinFd(AIOHandle h)
{
   const AIOMgrInterface *mif = h->hdr.iface;
   if (mif == &aioMgrSimpleInterface) {
      return &HandlePriv<SimpleAIOHandle>(h)->fd;
   }
   if (mif == &aioMgrUnbufInterface || mif == &aioMgrUnbufSANInterface) {
      return &HandlePriv<UnbufAIOHandle>(h)->fd;
   }
   return NULL;
}

static AIOMgrCommonStat *
BuiltinStat(AIOHandle h)
{
   const AIOMgrInterface *mif = h->hdr.iface;
   return mif == &aioMgrSimpleInterface ? &HandlePriv<SimpleAIOHandle>(h)->saio->s
                                        : &HandlePriv<UnbufAIOHandle>(h)->saio->s;
}

/* Errors after which the pair cannot be copied by the kernel at all. */
static Bool
KernelRefusesPair(int err)
{
   return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
          err == ETXTBSY || err == EPERM;
}

/*
 * The kernel copy.  *done counts what was copied, also when it fails:
 * FALSE with *refused when the kernel takes no such pair (the caller
 * copies the rest itself), else the result.
 */
static AIOMgrError
KernelCopy(FileIODescriptor *s, uint64_t srcOffset, FileIODescriptor *d, uint64_t dstOffset,
           uint64_t numBytes, uint64_t *done, Bool *refused)
{
   *done = 0;
   *refused = FALSE;
   while (*done < numBytes) {
      loff_t in = (loff_t)(srcOffset + *done);
      loff_t out = (loff_t)(dstOffset + *done);
      /* One call moves at most what a request may; larger copies loop. */
      size_t len = (size_t)std::min<uint64_t>(numBytes - *done, 1u << 30);
      ssize_t n = copy_file_range(s->posix, &in, d->posix, &out, len, 0);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n < 0) {
         if (KernelRefusesPair(errno)) {
            *refused = TRUE;
            return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
         }
         return AIOMgr_MakeErrorFromFileIO(WriteFailure(errno));
      }
      if (n == 0) {
         return AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);
      }
      *done += (uint64_t)n;
   }
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

/* The copy through a buffer, in requests any manager takes. */
static AIOMgrError
BufferedCopy(AIOHandle src, uint64_t srcOffset, AIOHandle dst, uint64_t dstOffset,
             uint64_t numBytes)
{
   const uint64_t chunk = 1 << 20;
   void *buf = NULL;
   /* Aligned for a destination or source opened for direct I/O. */
   if (posix_memalign(&buf, kBounceAlign, (size_t)std::min(chunk, numBytes)) != 0) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   AIOMgrError err = AIOMgr_MakeError(AIOERR_SUCCESS, 0);
   for (uint64_t done = 0; done < numBytes && AIOMgr_IsSuccess(err); done += chunk) {
      uint64_t n = std::min(chunk, numBytes - done);
      struct iovec v = { buf, (size_t)n };
      err = AIOMgr_Queue(src, &v, 1, OP_READ, srcOffset + done, n, 0, NULL, NULL);
      if (AIOMgr_ErrorType(err) == AIOERR_FILEIO &&
          AIOMgr_ErrorFileIO(err) == FILEIO_READ_ERROR_EOF) {
         err = AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);
      }
      if (AIOMgr_IsSuccess(err)) {
         err = AIOMgr_Queue(dst, &v, 1, OP_WRITE, dstOffset + done, n, 0, NULL, NULL);
      }
   }
   free(buf);
   return err;
}

AIOMgrError
AIOMgr_CopyRange(AIOHandle src, uint64_t srcOffset, AIOHandle dst, uint64_t dstOffset,
                 uint64_t numBytes)
{
   ASSERT(src != NULL && dst != NULL);
   if (numBytes == 0) {
      return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
   }
   if (srcOffset > (uint64_t)INT64_MAX - numBytes || dstOffset > (uint64_t)INT64_MAX - numBytes) {
      return AIOMgr_MakeErrorErrno(EINVAL);
   }
   FileIODescriptor *s = BuiltinFd(src);
   FileIODescriptor *d = BuiltinFd(dst);
   uint64_t done = 0;
   if (s != NULL && d != NULL) {
      Bool refused = FALSE;
      AIOMgrError err = KernelCopy(s, srcOffset, d, dstOffset, numBytes, &done, &refused);
      if (done > 0) {
         CountTransfer(BuiltinStat(src), OP_READ, done);
         CountTransfer(BuiltinStat(dst), OP_WRITE, done);
      }
      if (!refused) {
         return err;
      }
   }
   return BufferedCopy(src, srcOffset + done, dst, dstOffset + done, numBytes - done);
}
