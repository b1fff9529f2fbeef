/*
 * An AIO manager named "Counting" for the sparse tests and benchmark: plain
 * positioned I/O on a descriptor that counts every request, and can fail
 * one on purpose.  Register it with SparseCountingAio_Register after
 * AIOMgr_Init.  Header-only so the benchmark can use it too.
 */
#ifndef QARSEN_DISKLIB_TESTS_SPARSECOUNTINGAIO_H
#define QARSEN_DISKLIB_TESTS_SPARSECOUNTINGAIO_H

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "aiomgr/aioMgr.h"
#include "file/fileIO.h"

typedef struct SparseCountingStats {
   uint64_t reads;
   uint64_t writes;
   // Requested bytes, added before the transfer, so a failed or short read counts with its full
   // size.
   uint64_t readBytes;
   uint64_t truncates;
   int64_t failAfter;     /* requests that succeed before one fails with EIO; -1 never */
} SparseCountingStats;

// One object for the whole program, even when several sources include this header; tests arm
// failAfter through the reference.
inline SparseCountingStats &
SparseCounting()
{
   static SparseCountingStats stats = {0, 0, 0, 0, -1};
   return stats;
}

inline void
SparseCountingReset()
{
   SparseCounting() = SparseCountingStats{0, 0, 0, 0, -1};
}

namespace sparseCountingAio {

// The int that GetParameters asks for per handle; it holds the descriptor from a successful Open
// on.
inline int &Fd(AIOHandle h) { return *(int *)h->hdr.clientData; }

inline void GetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   *mgrSize = 0;
   *handleSize = sizeof(int);
}

inline Bool Init(AIOMgr *) { return TRUE; }
inline void Cleanup(AIOMgr *) {}

// Write access opens for reading as well. An action other than AIO_OPEN creates a missing file but
// keeps the contents of an existing one.
inline AIOMgrError Open(AIOMgr *, AIOHandle h, const char *fileName, int access,
                        AIOOpenAction action)
{
   int flags = (access & FILEIO_ACCESS_WRITE) ? O_RDWR : O_RDONLY;
   if (action != AIO_OPEN) {
      flags |= O_CREAT;
   }
   int fd = open(fileName, flags, 0644);
   if (fd < 0) {
      return AIOMgr_MakeErrorErrno(errno);
   }
   Fd(h) = fd;
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

inline AIOMgrError Close(AIOHandle h)
{
   close(Fd(h));
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

// Completes the request before returning. With a callback, success or failure is reported from
// inside this call and the return value is AIOERR_ASYNC; without one the outcome is returned
// directly.
inline AIOMgrError Queue(AIOHandle h, struct iovec *v, int numEntries, AIOMgrOpType op,
                         uint64_t startOffset, uint64_t numBytes, uint32_t id,
                         AIOMgrCompletionFn cb, void *cbData)
{
   SparseCountingStats &s = SparseCounting();
   AIOMgrError err = AIOMgr_MakeError(AIOERR_SUCCESS, 0);
   if (op == OP_READ) {
      s.reads++;
      s.readBytes += numBytes;
   } else {
      s.writes++;
   }
   // With failAfter 2, two requests pass, the third sees 0 and fails without touching the file,
   // and the count then drops to -1, where it stays. One armed value thus fails one request.
   if (s.failAfter == 0) {
      err = AIOMgr_MakeErrorErrno(EIO);
   } else {
      ssize_t n = op == OP_READ ? preadv(Fd(h), v, numEntries, (off_t)startOffset)
                                : pwritev(Fd(h), v, numEntries, (off_t)startOffset);
      if (n < 0) {
         err = AIOMgr_MakeErrorErrno(errno);
      } else if ((uint64_t)n != numBytes) {
         // A short read or write is a failure too, and the callback is told 0 bytes.
         err = AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);
      }
   }
   if (s.failAfter >= 0) {
      s.failAfter--;
   }
   if (cb != NULL) {
      cb(cbData, id, AIOMgr_IsSuccess(err) ? numBytes : 0, err);
      return AIOMgr_MakeError(AIOERR_ASYNC, 0);
   }
   return err;
}

// Nothing is left to wait for, since Queue finishes its requests itself.
inline Bool Wait(AIOHandle, int, const uint32_t *) { return FALSE; }

inline AIOMgrError GetSize(AIOHandle h, uint64_t *size)
{
   struct stat st;
   if (fstat(Fd(h), &st) != 0) {
      return AIOMgr_MakeErrorErrno(errno);
   }
   *size = (uint64_t)st.st_size;
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

// Counted apart from writes and outside failAfter: a truncation neither fails on purpose nor uses
// up the count.
inline AIOMgrError Truncate(AIOHandle h, uint64_t newSize)
{
   SparseCounting().truncates++;
   if (ftruncate(Fd(h), (off_t)newSize) != 0) {
      return AIOMgr_MakeErrorErrno(errno);
   }
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

}  // namespace sparseCountingAio

inline const AIOMgrInterface &
SparseCountingInterface()
{
   // Static, so the address given to AIOMgr_AddMgr stays valid after this function returns.
   static const AIOMgrInterface iface = {
      "Counting",
      sparseCountingAio::GetParameters,
      sparseCountingAio::Init,
      sparseCountingAio::Cleanup,
      sparseCountingAio::Open,
      sparseCountingAio::Close,
      sparseCountingAio::Queue,
      NULL,
      NULL,
      sparseCountingAio::Wait,
      sparseCountingAio::GetSize,
      sparseCountingAio::Truncate,
      NULL,
      NULL,
      NULL,
      NULL,
   };
   return iface;
}

inline Bool
SparseCountingAio_Register()
{
   SparseCountingReset();
   return AIOMgr_AddMgr(&SparseCountingInterface());
}

#endif
