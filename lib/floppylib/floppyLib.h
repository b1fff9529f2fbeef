/*
 * Floppy library: the disk side of a floppy disk controller.
 *
 * The VM's controller emulation decodes the guest's commands and hands over
 * a FloppyController block; the library runs the transfer, seek or status
 * query on an image file or a host drive and writes the controller's result
 * bytes and a status word back into the block.  The block and its drive
 * records are plain data: the remote-device records copy fields of them.
 *
 * Every file or device is opened through an AIO manager (manager index 0
 * for host drives, 1 for images).  Transfers are byte ranges starting on a
 * 512-byte boundary; the I/O engine turns them into one AIO request each,
 * bouncing through an aligned buffer when the length is not whole sectors.
 *
 * Device and medium failures are never call failures: they travel in the
 * drive's result and error number, the status word and the result bytes.
 * Single-threaded; at most one operation per drive (the busy flag).
 */
#ifndef QARSEN_FLOPPYLIB_FLOPPYLIB_H
#define QARSEN_FLOPPYLIB_FLOPPYLIB_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "aiomgr/aioMgr.h"
#include "file/iovector.h"
#include "misc/basicTypes.h"

#define FLOPPY_SECTOR_SIZE 512
/* One cylinder of the largest format: 2 heads x 36 sectors x 512 bytes. */
#define FLOPPY_BUFFER_SIZE 36864
#define FLOPPY_MAX_DRIVES 4
#define FLOPPY_CMD_BYTES 16
#define FLOPPY_RESULT_BYTES 16
#define FLOPPY_CMD_STATE_WORDS 8

/* Manager indexes of FloppyLib_Open. */
#define FLOPPY_AIOMGR_HOST 0
#define FLOPPY_AIOMGR_IMAGE 1

/* FloppyController.status values (the peer reads them). */
#define FLOPPY_STATUS_DONE 0x00              /* connect or disconnect done */
#define FLOPPY_STATUS_READ 0x01              /* read requested */
#define FLOPPY_STATUS_NO_TRANSFER 0x02       /* finished without a transfer */
#define FLOPPY_STATUS_TRANSFER 0x0A          /* a transfer attempt finished */
#define FLOPPY_STATUS_BUFFER_TRANSFER 0x0E   /* a transfer through the data buffer succeeded */
#define FLOPPY_STATUS_DISCONNECT 0x10        /* bit: the user chose to disconnect */
#define FLOPPY_STATUS_CONNECT_FAILED 0x20
#define FLOPPY_STATUS_DEVICE_INVALID 0x30
#define FLOPPY_STATUS_OPEN_FAILED 0x40

/* Command-state words. */
#define FLOPPY_STATE_PT_DRIVE 1      /* drive index of a pass-through command */
#define FLOPPY_STATE_PT_FLAGS 2      /* host raw-command flags of a pass-through */
#define FLOPPY_STATE_MODE 4          /* transfer mode, FLOPPY_MODE_* */
#define FLOPPY_STATE_LENGTH 7        /* transfer length in bytes */

#define FLOPPY_MODE_NONE 0           /* no data wanted */
#define FLOPPY_MODE_TO_BUFFER 1      /* the data goes into the data buffer */
#define FLOPPY_MODE_FROM_BUFFER 2    /* the data comes from the data buffer */

/* FloppyDrive.result values below 0. */
#define FLOPPY_RESULT_ERROR (-1)
#define FLOPPY_RESULT_PENDING (-2)
#define FLOPPY_RESULT_EOF (-3)
#define FLOPPY_RESULT_CANCELLED (-4)
#define FLOPPY_RESULT_DISCONNECT (-5)

/* FloppyDrive.diskChange. */
#define FLOPPY_DISK_UNCHANGED 0
#define FLOPPY_DISK_NEW 1
#define FLOPPY_DISK_NONE 2

/* Command byte 0 bit of the multi-track variants. */
#define FLOPPY_CMD_MULTITRACK 0x80

struct FloppyController;
struct FloppyDrive;

/* Completion of an operation or a transfer: (data, result). */
typedef void (*FloppyCompletion)(void *data, int32_t result);

/* A back end's operations; the dispatchers below call them by entry. */
typedef struct FloppyOps {
   /* 0 */ void (*read)(struct FloppyController *fc, FloppyCompletion cb, void *data);
   /* 1 */ void (*write)(struct FloppyController *fc, FloppyCompletion cb, void *data);
   /* 2 */ void (*driveStatus)(struct FloppyController *fc);
   /* 3 */ void (*format)(struct FloppyController *fc, FloppyCompletion cb, void *data);
   /* 4 */ void (*passThrough)(struct FloppyController *fc, FloppyCompletion cb, void *data);
   /* 5 */ void (*disconnect)(struct FloppyController *fc);
   /* 6 */ void (*diskChange)(struct FloppyController *fc, FloppyCompletion cb, void *data);
} FloppyOps;

/* The object that holds a controller block; drives reach the block through it. */
typedef struct FloppyOwner {
   struct FloppyController *controller;
} FloppyOwner;

/* One entry of the controller command table; the peer names commands by index. */
typedef struct FloppyCommandInfo {
   uint8_t code;
   uint8_t cmdBytes;
   uint8_t resultBytes;
   uint8_t noData;          /* 1: no data transfer */
   const char *name;
} FloppyCommandInfo;

#define FLOPPY_NUM_COMMANDS 30
extern const FloppyCommandInfo floppyCommandTable[FLOPPY_NUM_COMMANDS];

/* One drive unit. */
typedef struct FloppyDrive {
   FloppyOwner *owner;
   const FloppyOps *ops;
   int32_t driveNum;                /* 0-3 */
   AIOHandle aioHandle;             /* NULL while not open */
   VMIOVec iov;                     /* the transfer in progress: one entry */
   struct iovec iovEntry;
   uint8_t *callerBuf;              /* caller's buffer and length of that transfer */
   uint32_t callerLen;
   int32_t result;                  /* bytes transferred or FLOPPY_RESULT_* */
   int32_t errorNum;                /* errno or FileIO result of the last failure; -1 unknown */
   uint8_t present;                 /* a drive is configured for this unit */
   uint8_t connected;
   uint8_t readOnly;                /* the medium was opened read-only */
   uint8_t busy;                    /* set by the caller of every open/read/write/ioctl/close */
   uint8_t cancelled;
   int32_t mediaGeneration;         /* host driver's generation of the last medium seen */
   char fileType[16];               /* "device" or "file" */
   char path[512];
   int32_t sectorsPerTrack;
   int32_t curSector;               /* counted from 1 */
   int32_t heads;
   int32_t curHead;
   int32_t cylinders;
   int32_t curCylinder;
   uint64_t imageSize;              /* bytes; image files */
   uint8_t diskChange;              /* FLOPPY_DISK_* */
   uint32_t byteOffset;             /* where the next transfer starts; multiple of 512 */
   uint8_t trackCacheEnabled;       /* set before connect; reads served from the cache */
   int32_t trackCacheStart;         /* cached byte range [start, end); start -1: empty */
   int32_t trackCacheEnd;
   uint8_t *trackCache;             /* FLOPPY_BUFFER_SIZE bytes while enabled and connected */

   /* The asynchronous transfer in progress (private to the I/O engine). */
   FloppyCompletion ioDone;
   void *ioDoneData;
   AIOMgrError lastError;           /* AIO word of the last failure, for message texts */
} FloppyDrive;

/* The controller state block; its owner allocates it 512-byte aligned and zeroed. */
typedef struct FloppyController {
   uint8_t data[FLOPPY_BUFFER_SIZE];            /* transfers to and from the guest */
   FloppyDrive drives[FLOPPY_MAX_DRIVES];
   FloppyDrive *currentDrive;
   uint32_t status;                             /* FLOPPY_STATUS_* */
   uint32_t cmdState[FLOPPY_CMD_STATE_WORDS];   /* FLOPPY_STATE_* */
   const FloppyCommandInfo *cmdInfo;            /* entry of floppyCommandTable or NULL */
   uint8_t cmd[FLOPPY_CMD_BYTES];               /* code, drive/head select, parameters */
   uint8_t result[FLOPPY_RESULT_BYTES];         /* ST0, ST1, ST2, C, H, R, N, ... */
} FloppyController;

/* The drive named by the drive-select bits of command byte 1. */
static inline FloppyDrive *
FloppyLib_SelectedDrive(FloppyController *fc)
{
   return &fc->drives[fc->cmd[1] & 3];
}

/*
 * Chooses the AIO manager names; only the first call in the process acts.
 * TRUE: "Simple" for both.  FALSE: the settings floppy.aiomgr and
 * floppy.image.aiomgr, by default "Generic" and "RyxSimple".
 */
void FloppyLib_InitAIOManagers(Bool useSimple);

/*
 * Opens the drive's path with FileIO access flags and an open action through
 * the manager of mgrIndex; the byte offset and current sector become 0.
 * Returns (and stores in the drive) 0 or a negative FLOPPY_RESULT_*.  The
 * drive must be busy and not open.
 */
int32_t FloppyLib_Open(FloppyDrive *drive, int access, AIOOpenAction action, int mgrIndex);
/* Closes the handle (the drive must be busy). */
void FloppyLib_Close(FloppyDrive *drive);
/* TRUE with the size when the handle is open and the manager knows it. */
Bool FloppyLib_GetSize(FloppyDrive *drive, uint64_t *size);

/*
 * Transfers length bytes at the drive's byte offset.  Without cb it runs
 * synchronously; with cb the drive's result is FLOPPY_RESULT_PENDING until
 * cb receives the final one (which may happen before this returns).  A read
 * that succeeds fills the whole caller length (image bytes, then zeros) and
 * yields the length; the byte offset advances by it rounded down to 512.
 * Returns the drive's result as it stands when the call returns.
 */
int32_t FloppyLib_ReadWrite(FloppyDrive *drive, Bool write, uint8_t *buf, uint32_t length,
                            FloppyCompletion cb, void *data);
/* A host driver ioctl, as root when asRoot; result as for FloppyLib_ReadWrite. */
int32_t FloppyLib_Ioctl(FloppyDrive *drive, int request, void *arg, Bool asRoot,
                        FloppyCompletion cb, void *data);
int32_t FloppyLib_Sync(FloppyDrive *drive);
/*
 * Byte offset from the current cylinder, head and sector.  FALSE (offset
 * unchanged) when the position lies before the start of the medium, i.e.
 * sector 0.
 */
Bool FloppyLib_SeekFromCHS(FloppyDrive *drive);

/*
 * Result bytes.  Each sets N = 2 and result bytes 7, 8 = 27, 255.  The
 * failures report the command's C, H, R; ResultDone the position after the
 * given number of sectors.
 */
void FloppyLib_ResultNoAddressMark(FloppyController *fc);
void FloppyLib_ResultWriteProtected(FloppyController *fc);
void FloppyLib_ResultNoData(FloppyController *fc);
void FloppyLib_ResultDone(FloppyController *fc, uint32_t sectors);

/* Entries 0-6 of the current drive's table. */
void FloppyLib_Read(FloppyController *fc, FloppyCompletion cb, void *data);
void FloppyLib_Write(FloppyController *fc, FloppyCompletion cb, void *data);
void FloppyLib_DriveStatus(FloppyController *fc);
void FloppyLib_Format(FloppyController *fc, FloppyCompletion cb, void *data);
void FloppyLib_PassThrough(FloppyController *fc, FloppyCompletion cb, void *data);
void FloppyLib_Disconnect(FloppyController *fc);
void FloppyLib_DiskChange(FloppyController *fc, FloppyCompletion cb, void *data);

/*
 * Geometry of an image of the given number of 512-byte sectors: 80/2/n for
 * multiples of 160 with 9 to 36 sectors per track, else a table of odd
 * sizes.  FALSE when neither fits.
 */
Bool FloppyGeometryFromSize(uint32_t sectors, int32_t *cylinders, int32_t *heads,
                            int32_t *sectorsPerTrack);

/* 512-byte aligned buffers rounded up to 512 bytes; failure panics. */
void *FloppyLib_AlignedAlloc(size_t size);
void *FloppyLib_AlignedCalloc(size_t size);
void FloppyLib_AlignedFree(void *ptr);

#endif
