/*
 * Descriptor-level file I/O.  A FileIODescriptor is a plain value owned by
 * its caller; every outcome is a FileIOResult whose text FileIO_MsgError
 * gives.  An open may take the cross-process file lock (fileLock.h).
 */
#ifndef QARSEN_FILE_FILEIO_H
#define QARSEN_FILE_FILEIO_H

#include <stdint.h>
#include <sys/uio.h>

#include "misc/basicTypes.h"

typedef struct FileIODescriptor {
   int posix;          /* -1 when invalid */
   int flags;          /* access flags given at open */
   char *path;         /* name the file lock is held under, or NULL; owned */
} FileIODescriptor;

typedef enum {
   FILEIO_SUCCESS = 0,
   FILEIO_CANCELLED,
   FILEIO_ERROR,
   FILEIO_OPEN_ERROR_EXIST,
   FILEIO_LOCK_FAILED,
   FILEIO_READ_ERROR_EOF,
   FILEIO_FILE_NOT_FOUND,
   FILEIO_NOPERM,
   FILEIO_FBIG,
   FILEIO_NOSPC,
   FILEIO_DQUOT,
   FILEIO_ERROR_LAST,
} FileIOResult;

typedef enum {
   FILEIO_OPEN = 0,            /* existing file */
   FILEIO_OPEN_EMPTY,          /* existing file, truncated */
   FILEIO_OPEN_CREATE,         /* create if missing */
   FILEIO_OPEN_CREATE_SAFE,    /* create, fail if it exists */
   FILEIO_OPEN_CREATE_EMPTY,   /* create or truncate */
} FileIOOpenAction;

typedef enum {
   FILEIO_SEEK_BEGIN = 0,
   FILEIO_SEEK_CURRENT,
   FILEIO_SEEK_END,
} FileIOSeekOrigin;

#define FILEIO_ACCESS_READ          0x0001
#define FILEIO_ACCESS_WRITE         0x0002
#define FILEIO_ACCESS_SYNC          0x0004
#define FILEIO_ACCESS_UNLINK        0x0008
#define FILEIO_ACCESS_UNBUFFERED    0x0010   /* O_DIRECT; retried without where refused */
#define FILEIO_ACCESS_LOCK          0x0020
#define FILEIO_ACCESS_NO_POSITIONED 0x0040
#define FILEIO_ACCESS_NONBLOCK      0x0080
#define FILEIO_ACCESS_PRIVILEGED    0x0100
#define FILEIO_ACCESS_EXCL_READ     0x0200
#define FILEIO_ACCESS_EXCL_WRITE    0x0400
#define FILEIO_ACCESS_OPEN_FLAG_28  0x2000   /* no meaning on this platform: ignored */
#define FILEIO_OPEN_ACCESS_READ     FILEIO_ACCESS_READ
#define FILEIO_OPEN_ACCESS_WRITE    FILEIO_ACCESS_WRITE

/* FileIO_Access modes. */
#define FILEIO_ACCESS_MODE_READ   1
#define FILEIO_ACCESS_MODE_WRITE  2
#define FILEIO_ACCESS_MODE_EXEC   4
#define FILEIO_ACCESS_MODE_EXISTS 8

typedef struct FilePosixCoalesceOptions {
   Bool initialized;
   Bool enabled;
   int countThreshold;
   int sizeThreshold;
} FilePosixCoalesceOptions;

void FileIO_Invalidate(FileIODescriptor *file);
Bool FileIO_IsValid(const FileIODescriptor *file);
FileIODescriptor FileIO_CreateFDPosix(int posix, int flags);
FileIOResult FileIO_Open(FileIODescriptor *file, const char *name, int access,
                         FileIOOpenAction action);
int FileIO_Close(FileIODescriptor *file);

FileIOResult FileIO_Read(FileIODescriptor *file, void *buf, size_t requested, size_t *actual);
FileIOResult FileIO_Write(FileIODescriptor *file, const void *buf, size_t requested,
                          size_t *actual);
int64_t FileIO_Seek(const FileIODescriptor *file, int64_t distance, FileIOSeekOrigin origin);

FileIOResult FileIO_Readv(FileIODescriptor *file, struct iovec *v, int count,
                          size_t totalSize, size_t *actual);
FileIOResult FileIO_Writev(FileIODescriptor *file, struct iovec *v, int count,
                           size_t totalSize, size_t *actual);
FileIOResult FileIO_Preadv(FileIODescriptor *file, struct iovec *entries, int numEntries,
                           uint64_t offset, size_t totalSize);
FileIOResult FileIO_Pwritev(FileIODescriptor *file, struct iovec *entries, int numEntries,
                            uint64_t offset, size_t totalSize);
FileIOResult FileIO_Pread(FileIODescriptor *file, void *buf, size_t len, uint64_t offset);
FileIOResult FileIO_Pwrite(FileIODescriptor *file, const void *buf, size_t len,
                           uint64_t offset);

Bool FileIO_Truncate(FileIODescriptor *file, uint64_t newLength);
int FileIO_Sync(const FileIODescriptor *file);        /* fsync of this descriptor: 0 or errno */
int64_t FileIO_GetSize(const FileIODescriptor *file);
int FileIO_GetFlags(const FileIODescriptor *file);
FileIOResult FileIO_Access(const char *name, int mode);
Bool FileIO_GetVolumeSectorSize(const char *name, uint32_t *sectorSize);

FileIOResult FileIO_Lock(FileIODescriptor *file, const char *name, int access);
void FileIO_Unlock(FileIODescriptor *file);

void FileIO_OptionalSafeInitialize(void);
void FileIO_StatsInit(FileIODescriptor *file);
void FileIO_StatsLog(FileIODescriptor *file);
void FileIO_StatsExit(FileIODescriptor *file);

const char *FileIO_MsgError(FileIOResult status);
const char *FileIO_ErrorEnglish(FileIOResult status);

#endif
