/*
 * Descriptor-level file I/O on POSIX.  Results are FileIOResult values that
 * callers turn into user text; this layer posts no messages itself.
 */
#include "file/fileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/fileLock.h"
#include "file/iovector.h"
#include "misc/config.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/id.h"
#include "user/log.h"

// Turns descriptor-level requests into POSIX calls and their errno values into FileIOResult codes.
// FileIO_Open takes the file lock if asked, maps the access bits to open flags and fills a
// descriptor that was invalidated beforehand; FileIO_Close undoes this in reverse and leaves the
// descriptor invalid again. Plain reads and writes loop until the request is met, while the vector
// and positioned calls may first gather their entries into one temporary buffer. The thresholds
// for that gathering sit in coalesceOptions, shared by the whole process and loaded from the
// configuration on first use.
static FilePosixCoalesceOptions coalesceOptions;

// Indexed by FileIOResult, so entries must stay in enum order with one for each value below
// FILEIO_ERROR_LAST.
static const char *const fileIOMessages[] = {
   "@&!*@*@(msg.fileio.success)Success",
   "@&!*@*@(msg.fileio.cancel)The operation was cancelled by the user",
   "@&!*@*@(msg.fileio.generic)Generic error",
   "@&!*@*@(msg.fileio.exists)The file already exists",
   "@&!*@*@(msg.fileio.lock)Failed to lock the file",
   "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file",
   "@&!*@*@(msg.fileio.notfound)Could not find the file",
   "@&!*@*@(msg.fileio.noPerm)Insufficient permissions to access the file",
   "@&!*@*@(msg.fileio.fBig)The file is too large",
   "@&!*@*@(msg.fileio.noSpc)There is no space left on the device",
   "@&!*@*@(msg.fileio.dQuot)There is no space left on the device",
};

const char *
FileIO_MsgError(FileIOResult status)
{
   // The unsigned cast turns a negative status into a huge number, so one comparison guards both
   // ends of the table.
   if ((unsigned)status < FILEIO_ERROR_LAST) {
      return fileIOMessages[status];
   }
   if (status == FILEIO_ERROR_LAST) {
      NOT_IMPLEMENTED();
   }
   return "@&!*@*@(msg.fileio.unknown)XXX Error message not implemented";
}

// Skips the "@&!*@*@(id)" prefix and returns a pointer into the same string, so there is nothing
// to free. For FILEIO_READ_ERROR_EOF the result starts just after "(msg.fileio.eof)", at "Tried to
// read". Text without a complete prefix comes back unchanged.
const char *
FileIO_ErrorEnglish(FileIOResult status)
{
   const char *s = FileIO_MsgError(status);
   if (strncmp(s, "@&!*@*@", 7) == 0 && s[7] == '(') {
      const char *close = strchr(s + 7, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return s;
}

// Zeroing also clears path without freeing it, so a held lock must be released with FileIO_Unlock
// first. The -1 is needed because 0 is a valid descriptor number.
void
FileIO_Invalidate(FileIODescriptor *file)
{
   ASSERT(file != NULL);
   memset(file, 0, sizeof *file);
   file->posix = -1;
}

Bool
FileIO_IsValid(const FileIODescriptor *file)
{
   ASSERT(file != NULL);
   return file->posix != -1;
}

// Wraps a descriptor that is already open; flags are open(2) flags, translated here to
// FILEIO_ACCESS bits. The path stays NULL, so closing the result releases no file lock.
FileIODescriptor
FileIO_CreateFDPosix(int posix, int flags)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   // The access mode is a small number and not a set of bits: O_RDONLY is 0 on Linux and cannot be
   // tested with &, so it is handled by the default case.
   switch (flags & O_ACCMODE) {
   case O_RDWR:
      fd.flags |= FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE;
      break;
   case O_WRONLY:
      fd.flags |= FILEIO_ACCESS_WRITE;
      break;
   default:
      fd.flags |= FILEIO_ACCESS_READ;
      break;
   }
   if (flags & O_SYNC) {
      fd.flags |= FILEIO_ACCESS_SYNC;
   }
   fd.posix = posix;
   return fd;
}

// Reads the settings once; later configuration changes have no effect on a running process.
// FileIOCoalesce calls this itself, so callers need not.
void
FileIO_OptionalSafeInitialize(void)
{
   if (!coalesceOptions.initialized) {
      coalesceOptions.enabled = Config_GetBool(TRUE, "filePosix.coalesce.enable");
      coalesceOptions.countThreshold = Config_GetLong(5, "filePosix.coalesce.count");
      coalesceOptions.sizeThreshold = Config_GetLong(16384, "filePosix.coalesce.size");
      coalesceOptions.initialized = TRUE;
   }
}

void FileIO_StatsInit(FileIODescriptor *) {}
void FileIO_StatsLog(FileIODescriptor *) {}
void FileIO_StatsExit(FileIODescriptor *) {}

// Does nothing unless FILEIO_ACCESS_LOCK is set. Access without the write bit takes a shared read
// lock, otherwise the exclusive write lock. A non-NULL file->path afterwards is the record that a
// lock is held.
FileIOResult
FileIO_Lock(FileIODescriptor *file, const char *name, int access)
{
   ASSERT(file != NULL && name != NULL);
   if (!(access & FILEIO_ACCESS_LOCK)) {
      return FILEIO_SUCCESS;
   }
   int r = FileLock_Lock(name, (access & FILEIO_ACCESS_WRITE) == 0);
   if (r <= 0) {
      // errno has a meaning only for -1; a result of 0 means another holder, and a leftover errno
      // must not be reported as a full disk. It is copied before Warning, which may change it.
      int err = r < 0 ? errno : 0;
      Warning("FILEIO: Failed to get a lock for file '%s'.\n", name);
      // A full disk is what the user must mend, not a lock held by someone.
      return err == ENOSPC ? FILEIO_NOSPC : err == EDQUOT ? FILEIO_DQUOT : FILEIO_LOCK_FAILED;
   }
   file->path = Util_SafeStrdup(name);
   return FILEIO_SUCCESS;
}

void
FileIO_Unlock(FileIODescriptor *file)
{
   ASSERT(file != NULL);
   if (file->path != NULL) {
      // The kind of lock is worked out again from file->flags, so these must carry the same write
      // bit that was passed to FileIO_Lock. FileIO_Open stores them straight after locking for
      // that reason.
      FileLock_Unlock(file->path, (file->flags & FILEIO_ACCESS_WRITE) == 0);
      free(file->path);
      file->path = NULL;
   }
}

static int
OpenFlags(int access, FileIOOpenAction action)
{
   // Indexed by FileIOOpenAction, in the order of that enum. For example, read and write access
   // with FILEIO_OPEN_CREATE_SAFE gives O_RDWR, O_CREAT and O_EXCL, plus O_LARGEFILE.
   static const int actionFlags[] = { 0, O_TRUNC, O_CREAT, O_CREAT | O_EXCL, O_CREAT | O_TRUNC };
   int flags;

   ASSERT((unsigned)action < ARRAYSIZE(actionFlags));
   if ((access & FILEIO_ACCESS_READ) && (access & FILEIO_ACCESS_WRITE)) {
      flags = O_RDWR;
   } else if (access & FILEIO_ACCESS_WRITE) {
      flags = O_WRONLY;
   } else {
      flags = O_RDONLY;
   }
   if (access & FILEIO_ACCESS_SYNC) {
      flags |= O_SYNC;
   }
   if (access & FILEIO_ACCESS_UNBUFFERED) {
      flags |= O_DIRECT;
   }
   if (access & FILEIO_ACCESS_NONBLOCK) {
      flags |= O_NONBLOCK;
   }
   if ((access & FILEIO_ACCESS_EXCL_READ) && (access & FILEIO_ACCESS_EXCL_WRITE)) {
      flags |= O_EXCL;
   }
   /* FILEIO_ACCESS_OPEN_FLAG_28 stands for a flag this platform does not have. */
   return flags | O_LARGEFILE | actionFlags[action];
}

static int
OpenMaybeDirect(const char *name, int flags)
{
   // The mode matters only when the call creates the file: it is then readable and writable by its
   // owner alone, less whatever the umask removes.
   int fd = open(name, flags, 0600);
   /* Some file systems (tmpfs) refuse O_DIRECT: fall back to cached I/O. */
   if (fd < 0 && errno == EINVAL && (flags & O_DIRECT)) {
      fd = open(name, flags & ~O_DIRECT, 0600);
   }
   return fd;
}

FileIOResult
FileIO_Open(FileIODescriptor *file, const char *name, int access, FileIOOpenAction action)
{
   ASSERT(file != NULL && name != NULL);
   // The caller must pass an invalidated descriptor; overwriting a live one would lose its
   // descriptor number and its lock name.
   ASSERT(!FileIO_IsValid(file));
   ASSERT(file->path == NULL);

   // The lock comes before open because O_TRUNC takes effect during the open itself: the other
   // order could empty a file that another process holds.
   FileIOResult ret = FileIO_Lock(file, name, access);
   if (ret != FILEIO_SUCCESS) {
      FileIO_Invalidate(file);
      return ret;
   }
   file->flags = access;
   int flags = OpenFlags(access, action);
   int fd;

   if (access & FILEIO_ACCESS_PRIVILEGED) {
      /* A raise that cannot be had opens as the user; a failed restore stops. */
      uid_t saved = Id_BeginSuperUser();
      fd = OpenMaybeDirect(name, flags);
      // Dropping the raised identity makes further system calls, so the errno of the open is
      // carried across it for the switch below.
      int err = errno;
      Id_EndSuperUser(saved);
      errno = err;
   } else {
      fd = OpenMaybeDirect(name, flags);
   }

   if (fd < 0) {
      // Releasing the lock touches other files and may change errno; callers get the value that
      // open set.
      int err = errno;
      FileIO_Unlock(file);
      FileIO_Invalidate(file);
      errno = err;
      switch (err) {
      case EACCES: return FILEIO_NOPERM;
      case ENOENT: return FILEIO_FILE_NOT_FOUND;
      case EEXIST: return FILEIO_OPEN_ERROR_EXIST;
      default:     return FILEIO_ERROR;
      }
   }
   // The name goes away at once, but the data stays reachable through fd until the last descriptor
   // on it is closed.
   if ((access & FILEIO_ACCESS_UNLINK) && unlink(name) != 0) {
      int err = errno;
      close(fd);
      FileIO_Unlock(file);
      FileIO_Invalidate(file);
      errno = err;
      return FILEIO_ERROR;
   }
   file->posix = fd;
   FileIO_StatsInit(file);
   return FILEIO_SUCCESS;
}

int
FileIO_Close(FileIODescriptor *file)
{
   ASSERT(file != NULL);
   // The file is closed before its lock is released, so the next holder does not overlap with this
   // descriptor. Unlocking in turn precedes FileIO_Invalidate, which clears the path and flags it
   // needs. The descriptor ends up invalid even when close reports an error.
   int err = close(file->posix);
   int savedErrno = errno;
   FileIO_StatsExit(file);
   FileIO_Unlock(file);
   FileIO_Invalidate(file);
   errno = savedErrno;
   return err;
}

// Repeats read until the request is filled, as one call may return less. With 60 bytes left and
// 100 requested, the first pass gets 60, the next gets 0, and the result is FILEIO_READ_ERROR_EOF
// with *actual set to 60. A request of 0 bytes succeeds without a system call.
FileIOResult
FileIO_Read(FileIODescriptor *file, void *buf, size_t requested, size_t *actual)
{
   ASSERT(file != NULL);
   size_t done = 0;
   FileIOResult ret = FILEIO_SUCCESS;

   while (done < requested) {
      ssize_t n = read(file->posix, (char *)buf + done, requested - done);
      if (n < 0) {
         if (errno == EINTR) {
            Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
            continue;
         }
         ret = FILEIO_ERROR;
         break;
      }
      if (n == 0) {
         ret = FILEIO_READ_ERROR_EOF;
         break;
      }
      done += (size_t)n;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return ret;
}

static FileIOResult
WriteErrorResult(int err)
{
   switch (err) {
   case EFBIG:  return FILEIO_FBIG;
   case ENOSPC: return FILEIO_NOSPC;
   case EDQUOT: return FILEIO_DQUOT;
   default:     return FILEIO_ERROR;
   }
}

// Continues after partial writes from the first unwritten byte. On failure *actual still counts
// the bytes already written, and errno is that of the failed write.
FileIOResult
FileIO_Write(FileIODescriptor *file, const void *buf, size_t requested, size_t *actual)
{
   ASSERT(file != NULL);
   size_t done = 0;
   FileIOResult ret = FILEIO_SUCCESS;

   while (done < requested) {
      ssize_t n = write(file->posix, (const char *)buf + done, requested - done);
      if (n < 0) {
         if (errno == EINTR) {
            Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
            continue;
         }
         int err = errno;
         ret = WriteErrorResult(err);
         Log("FILEIO: Write failed %d.\n", err);
         errno = err;
         break;
      }
      done += (size_t)n;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return ret;
}

int64_t
FileIO_Seek(const FileIODescriptor *file, int64_t distance, FileIOSeekOrigin origin)
{
   // Indexed by FileIOSeekOrigin in enum order. The result is the new offset from the start of the
   // file, or -1.
   static const int whence[] = { SEEK_SET, SEEK_CUR, SEEK_END };
   ASSERT(file != NULL && (unsigned)origin < ARRAYSIZE(whence));
   return lseek(file->posix, distance, whence[origin]);
}

/*
 * Whether to gather a vector into one buffer: many small entries cost more
 * in system-call work than one copy.  *out receives the buffer or NULL.
 */
static void
FileIOCoalesce(const struct iovec *v, int count, size_t totalSize, Bool isWrite, Bool force,
               struct iovec *out)
{
   // A NULL base tells the caller to use its own vector; otherwise the caller owns the buffer and
   // must free it.
   out->iov_base = NULL;
   out->iov_len = 0;
   if (count <= 1) {
      return;
   }
   FileIO_OptionalSafeInitialize();
   // With the default thresholds, 8 entries totalling 65536 bytes are gathered, since 8 > 5 and
   // the average of 8192 is below 16384; 5 entries are not. The force argument bypasses both the
   // setting and the thresholds.
   if (!force && !(coalesceOptions.enabled && count > coalesceOptions.countThreshold &&
                   (int64_t)totalSize / count < coalesceOptions.sizeThreshold)) {
      return;
   }
   // malloc(0) may return NULL, which would look like a failed allocation, hence at least one
   // byte.
   void *buf = malloc(totalSize > 0 ? totalSize : 1);
   ASSERT_MEM_ALLOC(buf);
   if (isWrite) {
      IOV_WriteIovToBuf(v, count, (uint8_t *)buf, totalSize);
   }
   out->iov_base = buf;
   out->iov_len = totalSize;
}

// Ends what FileIOCoalesce began: after a read it scatters the bytes that arrived, then frees the
// buffer in either direction. Only actualSize bytes are copied back, because the rest of the
// buffer was never filled.
static void
FileIODecoalesce(struct iovec *buffer, struct iovec *v, int count, size_t actualSize,
                 Bool isWrite)
{
   ASSERT(actualSize <= buffer->iov_len);
   if (actualSize < buffer->iov_len) {
      Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
   }
   if (!isWrite) {
      IOV_WriteBufToIov((const uint8_t *)buffer->iov_base, actualSize, v, count);
   }
   free(buffer->iov_base);
   buffer->iov_base = NULL;
}

// Issues a single readv, so any count short of totalSize is reported as end of file, with the
// partial count in *actual. A count of 0 or less gives FILEIO_ERROR.
FileIOResult
FileIO_Readv(FileIODescriptor *file, struct iovec *v, int count, size_t totalSize,
             size_t *actual)
{
   ASSERT(file != NULL);
   size_t bytes = 0;
   FileIOResult ret = FILEIO_ERROR;

   if (count > 0) {
      struct iovec coalesced;
      FileIOCoalesce(v, count, totalSize, FALSE, FALSE, &coalesced);
      ssize_t n = coalesced.iov_base != NULL ? readv(file->posix, &coalesced, 1)
                                             : readv(file->posix, v, count);
      if (n >= 0) {
         bytes = (size_t)n;
         ret = bytes == totalSize ? FILEIO_SUCCESS : FILEIO_READ_ERROR_EOF;
      }
      // Also runs after a failed read, with bytes still 0, so that the buffer is freed.
      if (coalesced.iov_base != NULL) {
         FileIODecoalesce(&coalesced, v, count, bytes, FALSE);
      }
   }
   if (actual != NULL) {
      *actual = bytes;
   }
   return ret;
}

FileIOResult
FileIO_Writev(FileIODescriptor *file, struct iovec *v, int count, size_t totalSize,
              size_t *actual)
{
   ASSERT(file != NULL);
   size_t bytes = 0;
   FileIOResult ret = FILEIO_ERROR;
   struct iovec coalesced;

   FileIOCoalesce(v, count, totalSize, TRUE, FALSE, &coalesced);
   struct iovec *cur = coalesced.iov_base != NULL ? &coalesced : v;
   int left = coalesced.iov_base != NULL ? 1 : count;

   while (left > 0) {
      ssize_t n = writev(file->posix, cur, left);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         ret = WriteErrorResult(errno);
         break;
      }
      bytes += (size_t)n;
      if (bytes >= totalSize) {
         ret = FILEIO_SUCCESS;
         break;
      }
      Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
      size_t skip = (size_t)n;
      // Steps over entries that were written in full. With entries of 4, 4 and 8 bytes and n of 8,
      // skip falls to 4 and then 0, and the next writev starts at the third entry. The entries
      // themselves are not modified.
      while (left > 0 && skip >= cur->iov_len) {
         skip -= cur->iov_len;
         cur++;
         left--;
      }
      if (skip != 0) {   /* ended inside an entry */
         ret = FILEIO_ERROR;
         break;
      }
   }
   if (coalesced.iov_base != NULL) {
      free(coalesced.iov_base);
   }
   if (actual != NULL) {
      *actual = bytes;
   }
   return ret;
}

// Transfers at an explicit offset, leaving the descriptor's own file position alone. Gathering is
// forced, so several entries become one contiguous transfer, whereas a single entry is used
// directly without a copy.
static FileIOResult
PositionedIO(FileIODescriptor *file, struct iovec *entries, int numEntries, uint64_t offset,
             size_t totalSize, Bool isWrite)
{
   ASSERT(file != NULL && entries != NULL);
   ASSERT(!(file->flags & FILEIO_ACCESS_NO_POSITIONED));

   struct iovec coalesced;
   FileIOCoalesce(entries, numEntries, totalSize, isWrite, TRUE, &coalesced);
   struct iovec *vec = coalesced.iov_base != NULL ? &coalesced : entries;
   int count = coalesced.iov_base != NULL ? 1 : numEntries;
   size_t bytes = 0;

   for (int i = 0; i < count; i++) {
      size_t done = 0;
      while (done < vec[i].iov_len) {
         // Each retry moves buffer and offset together: if 4096 bytes are wanted at 8192 and 1000
         // arrive, the next call asks for 3096 at 9192.
         ssize_t n = isWrite ? pwrite(file->posix, (char *)vec[i].iov_base + done,
                                      vec[i].iov_len - done, (off_t)(offset + bytes + done))
                             : pread(file->posix, (char *)vec[i].iov_base + done,
                                     vec[i].iov_len - done, (off_t)(offset + bytes + done));
         if (n < 0 && errno == EINTR) {
            continue;
         }
         // End of file stops the loop just as an error does, so a short positioned read yields
         // FILEIO_ERROR and not the end-of-file code of FileIO_Read.
         if (n <= 0) {
            break;
         }
         done += (size_t)n;
      }
      bytes += done;
      if (done < vec[i].iov_len) {
         break;
      }
   }
   if (coalesced.iov_base != NULL) {
      FileIODecoalesce(&coalesced, entries, numEntries, bytes, isWrite);
   }
   return bytes == totalSize ? FILEIO_SUCCESS : FILEIO_ERROR;
}

FileIOResult
FileIO_Preadv(FileIODescriptor *file, struct iovec *entries, int numEntries, uint64_t offset,
              size_t totalSize)
{
   return PositionedIO(file, entries, numEntries, offset, totalSize, FALSE);
}

FileIOResult
FileIO_Pwritev(FileIODescriptor *file, struct iovec *entries, int numEntries, uint64_t offset,
               size_t totalSize)
{
   return PositionedIO(file, entries, numEntries, offset, totalSize, TRUE);
}

FileIOResult
FileIO_Pread(FileIODescriptor *file, void *buf, size_t len, uint64_t offset)
{
   struct iovec v = { buf, len };
   return FileIO_Preadv(file, &v, 1, offset, len);
}

FileIOResult
FileIO_Pwrite(FileIODescriptor *file, const void *buf, size_t len, uint64_t offset)
{
   // The cast is needed because iovec has no const form; on the write path the buffer is only read
   // from.
   struct iovec v = { (void *)buf, len };
   return FileIO_Pwritev(file, &v, 1, offset, len);
}

// A newLength beyond the current end extends the file, and the added part reads as zeros.
Bool
FileIO_Truncate(FileIODescriptor *file, uint64_t newLength)
{
   ASSERT(file != NULL);
   return ftruncate(file->posix, (off_t)newLength) == 0;
}

int
FileIO_Sync(const FileIODescriptor *file)
{
   ASSERT(file != NULL);
   /* Flush this file only, and say whether it reached the disk. */
   return fsync(file->posix) == 0 ? 0 : errno;
}

int64_t
FileIO_GetSize(const FileIODescriptor *file)
{
   ASSERT(file != NULL);
   struct stat st;
   return fstat(file->posix, &st) == 0 ? (int64_t)st.st_size : -1;
}

// Returns FILEIO_ACCESS bits, not open(2) flags.
int
FileIO_GetFlags(const FileIODescriptor *file)
{
   ASSERT(file != NULL && FileIO_IsValid(file));
   return file->flags;
}

FileIOResult
FileIO_Access(const char *name, int mode)
{
   ASSERT(name != NULL);
   int how = 0;
   if (mode & FILEIO_ACCESS_MODE_READ) {
      how |= R_OK;
   }
   if (mode & FILEIO_ACCESS_MODE_WRITE) {
      how |= W_OK;
   }
   if (mode & FILEIO_ACCESS_MODE_EXEC) {
      how |= X_OK;
   }
   // F_OK is 0 on Linux and cannot be combined as a bit, so a plain existence check is what
   // remains when no permission was asked for. Mode 3 asks for R_OK and W_OK together, and both
   // must be granted.
   if (how == 0) {
      how = F_OK;
   }
   return access(name, how) == 0 ? FILEIO_SUCCESS : FILEIO_ERROR;
}

// No sector size is determined here: the output is set to 0 and FALSE tells the caller not to use
// it.
Bool
FileIO_GetVolumeSectorSize(const char *, uint32_t *sectorSize)
{
   if (sectorSize != NULL) {
      *sectorSize = 0;
   }
   return FALSE;
}
