/*
 * AIO managers: every byte the disk, CD-ROM and floppy libraries move to or
 * from a host file or device goes through one of them.
 *
 * A manager is a named operation table (AIOMgrInterface) registered with the
 * front end; AIOMgr_Open picks an enabled manager by name, case-blind, and
 * the handle it returns forwards every call to that manager.  The front end
 * checks arguments (a broken precondition stops the program) and keeps no
 * per-request state.  The built-in managers "Simple", "Unbuf" and "UnbufSAN"
 * are synchronous: each request, and its completion callback when one is
 * given, is done before Queue or PosixIoctl returns.
 *
 * Results are AIOMgrError words: the low four bits are the type, the rest
 * depends on it (see below).  Success means type 0, never "word == 0": a
 * successful ioctl carries its return value in bits 4-31.
 */
#ifndef QARSEN_AIOMGR_AIOMGR_H
#define QARSEN_AIOMGR_AIOMGR_H

#include <stdint.h>
#include <sys/uio.h>

#include "file/fileIO.h"
#include "misc/basicTypes.h"

typedef uint32_t AIOMgrError;

typedef enum {
   AIOERR_SUCCESS = 0,         /* bits 4-31: non-negative result value */
   AIOERR_ASYNC = 1,           /* outcome arrives through the callback */
   AIOERR_SYSTEM = 2,          /* bits 8-23: errno */
   AIOERR_FILEIO = 3,          /* bits 4-7: FileIOResult */
   AIOERR_INVALIDMGRTYPE = 4,  /* no enabled manager of that name */
   AIOERR_SECTORCHECK = 5,     /* disk sector size check failed */
   /* 6 is unused */
   AIOERR_ENDOFFILE = 7,       /* read beyond the end of the file */
} AIOMgrErrorType;

/* Access flag: ioctls on this handle run with root as effective user. */
#define AIOMGR_ACCESS_PRIVILEGED_IOCTL 0x1000

static inline AIOMgrErrorType
AIOMgr_ErrorType(AIOMgrError err)
{
   return (AIOMgrErrorType)(err & 0xF);
}

static inline Bool
AIOMgr_IsSuccess(AIOMgrError err)
{
   return (err & 0xF) == AIOERR_SUCCESS;
}

/* The result value of a success word (an ioctl's return value). */
static inline uint32_t
AIOMgr_ErrorValue(AIOMgrError err)
{
   return err >> 4;
}

/* The errno of an AIOERR_SYSTEM word. */
static inline int
AIOMgr_ErrorErrno(AIOMgrError err)
{
   return (int)((err >> 8) & 0xFFFF);
}

/* The FileIOResult of an AIOERR_FILEIO word. */
static inline FileIOResult
AIOMgr_ErrorFileIO(AIOMgrError err)
{
   return (FileIOResult)((err >> 4) & 0xF);
}

typedef enum {
   AIO_OBJECT_MGR = 0,
   AIO_OBJECT_HANDLE = 1,
} AIOObjectType;

typedef enum {
   OP_READ = 0,
   OP_WRITE = 1,
} AIOMgrOpType;

/* Same numbers as FileIOOpenAction; managers pass them on unchanged. */
typedef enum {
   AIO_OPEN = 0,
   AIO_OPEN_EMPTY = 1,
   AIO_OPEN_CREATE = 2,
   AIO_OPEN_CREATE_SAFE = 3,
   AIO_OPEN_CREATE_EMPTY = 4,
} AIOOpenAction;

struct AIOMgrInterface;

/* Starts every manager object and every handle. */
typedef struct AIOObjectHdr {
   int32_t size;                        /* whole object, header included */
   AIOObjectType type;
   const struct AIOMgrInterface *iface;
   void *clientData;                    /* the private area after the fixed part */
} AIOObjectHdr;

/* One registered manager; its private area follows. */
typedef struct AIOMgr {
   AIOObjectHdr hdr;
   int32_t handleSize;                  /* private area of each handle */
   Bool enabled;                        /* only enabled managers are found by AIOMgr_Open */
   struct AIOMgr *next;
} AIOMgr;

/* One open file; the manager's private area of handleSize bytes follows. */
typedef struct AIOMgrHandle {
   AIOObjectHdr hdr;
} AIOMgrHandle;

typedef AIOMgrHandle *AIOHandle;

/* Completion of Queue and PosixIoctl: (cbData, ioRequestId, bytes, result). */
typedef void (*AIOMgrCompletionFn)(void *cbData, uint32_t ioRequestId, uint64_t bytes,
                                   AIOMgrError err);

/*
 * A manager's operation table.  name and slots 1-6, 9 and 10 are required;
 * the front end checks the others before calling them.
 */
typedef struct AIOMgrInterface {
   const char *name;
   /* 1 */ void (*GetParameters)(int32_t *mgrSize, int32_t *handleSize);
   /* 2 */ Bool (*Init)(AIOMgr *mgr);
   /* 3 */ void (*Cleanup)(AIOMgr *mgr);
   /* 4 */ AIOMgrError (*Open)(AIOMgr *mgr, AIOHandle handle, const char *fileName, int access,
                               AIOOpenAction action);
   /* 5 */ AIOMgrError (*Close)(AIOHandle handle);
   /* 6 */ AIOMgrError (*Queue)(AIOHandle handle, struct iovec *v, int numEntries,
                                AIOMgrOpType op, uint64_t startOffset, uint64_t numBytes,
                                uint32_t ioRequestId, AIOMgrCompletionFn cb, void *cbData);
   /* 7 */ AIOMgrError (*Win32Ioctl)(AIOHandle handle, uint32_t controlCode, void *inBuf,
                                     uint32_t inSize, void *outBuf, uint32_t outSize,
                                     uint32_t *bytesReturned, uint32_t ioRequestId,
                                     AIOMgrCompletionFn cb, void *cbData);
   /* 8 */ AIOMgrError (*PosixIoctl)(AIOHandle handle, int request, void *argp,
                                     uint32_t ioRequestId, AIOMgrCompletionFn cb, void *cbData);
   /* 9 */ Bool (*Wait)(AIOHandle handle, int numIORequests, const uint32_t *ioRequestList);
   /* 10 */ AIOMgrError (*GetSize)(AIOHandle handle, uint64_t *size);
   /* 11 */ AIOMgrError (*Truncate)(AIOHandle handle, uint64_t newSize);
   /* 12 */ AIOMgrError (*Sync)(AIOHandle handle);
   /* 13 */ Bool (*IsAsync)(AIOHandle handle);
   /* 14 */ void (*ForceSyncMode)(AIOHandle handle, Bool syncModeOn);
   /* 15 */ void (*MgrHook)(AIOMgr *mgr);
} AIOMgrInterface;

/* The built-in managers' tables (AIOMgr_Init registers them in this order). */
extern const AIOMgrInterface aioMgrSimpleInterface;
extern const AIOMgrInterface aioMgrUnbufInterface;
extern const AIOMgrInterface aioMgrUnbufSANInterface;

/*
 * Error words.  Type 2: sub is an errno (0 gives success).  Type 3: sub is a
 * FileIOResult (see AIOMgr_MakeErrorFromFileIO).  Other types: sub << 4.
 */
AIOMgrError AIOMgr_MakeError(AIOMgrErrorType type, uint32_t sub);
/* 0 -> success, FILEIO_ERROR -> system error with the current errno,
 * FILEIO_READ_ERROR_EOF -> AIOERR_ENDOFFILE, r -> (r << 4) | 3. */
AIOMgrError AIOMgr_MakeErrorFromFileIO(FileIOResult result);
AIOMgrError AIOMgr_MakeErrorErrno(int err);

/* Text with its message ID, by type; static or owned by the lower layers. */
const char *AIOMgr_Err2String(AIOMgrError err);
/* The same text without the message-ID prefix. */
const char *AIOMgr_Err2StringEnglish(AIOMgrError err);

/*
 * Registry.  AIOMgr_Init empties it and registers "Simple", "Unbuf",
 * "UnbufSAN"; each registration goes to the head, so the registry then lists
 * "UnbufSAN", "Unbuf", "Simple".  Always TRUE.
 */
Bool AIOMgr_Init(void);
/* FALSE when the manager's Init refuses; a table without a required slot panics. */
Bool AIOMgr_AddMgr(const AIOMgrInterface *newMif);
/* Sets the enabled flag of the first manager registered with pInterface. */
AIOMgr *AIOMgr_EnableMgr(Bool enable, const AIOMgrInterface *pInterface);
void AIOMgr_Cleanup(void);
void AIOMgr_CallMgrHooks(void);

/*
 * Opens filename through the first enabled manager named type (NULL means
 * "Simple").  On failure *handle is left as it was.
 */
AIOMgrError AIOMgr_Open(AIOHandle *handle, const char *filename, int flags,
                        AIOOpenAction action, const char *type);
/* The handle must have no outstanding requests. */
void AIOMgr_Close(AIOHandle handle);
/*
 * numBytes must equal the sum of the numEntries iov_len.  Without cb the
 * transfer is done on return; with cb the result is AIOERR_ASYNC and cb is
 * called exactly once.
 */
AIOMgrError AIOMgr_Queue(AIOHandle handle, struct iovec *v, int numEntries, AIOMgrOpType op,
                         uint64_t startOffset, uint64_t numBytes, uint32_t ioRequestId,
                         AIOMgrCompletionFn cb, void *cbData);
AIOMgrError AIOMgr_PosixIoctl(AIOHandle h, int request, void *argp, uint32_t ioRequestId,
                              AIOMgrCompletionFn fn, void *completionClientData);
AIOMgrError AIOMgr_SyncPosixIoctl(AIOHandle h, int request, void *argp);
/* Not provided on this platform: calling them stops the program. */
AIOMgrError AIOMgr_Win32Ioctl(AIOHandle h, uint32_t controlCode, void *inBuf, uint32_t inSize,
                              void *outBuf, uint32_t outSize, uint32_t *bytesReturned,
                              uint32_t ioRequestId, AIOMgrCompletionFn fn, void *cbData);
AIOMgrError AIOMgr_SyncWin32Ioctl(AIOHandle h, uint32_t controlCode, void *inBuf,
                                  uint32_t inSize, void *outBuf, uint32_t outSize,
                                  uint32_t *bytesReturned);
/* TRUE when some of the requests (all, with 0 and NULL) were outstanding. */
Bool AIOMgr_Wait(AIOHandle h, int numIORequests, const uint32_t *ioRequestList);
AIOMgrError AIOMgr_GetSize(AIOHandle h, uint64_t *size);
AIOMgrError AIOMgr_Truncate(AIOHandle h, uint64_t newSize);
AIOMgrError AIOMgr_Sync(AIOHandle h);
/*
 * Copies numBytes of src from srcOffset to dst at dstOffset; done on
 * return.  Between files of the built-in managers the kernel copies (no
 * pass through this process, and a file system that can share blocks may
 * share them); otherwise, or where the kernel refuses the pair, the bytes
 * go through a buffer with Queue on both handles.  A source that ends
 * early gives AIOERR_ENDOFFILE; other failures are those of the read or
 * write that failed.
 */
AIOMgrError AIOMgr_CopyRange(AIOHandle src, uint64_t srcOffset, AIOHandle dst, uint64_t dstOffset,
                             uint64_t numBytes);
Bool AIOMgr_IsHandleAsync(AIOHandle h);
void AIOMgr_ForceSyncMode(AIOHandle h, Bool syncModeOn);

#endif
