/*
 * CD-ROM library: an ATAPI CD-ROM drive (MMC command set) for a virtual
 * machine, served from an ISO image or a host drive.
 *
 * A caller hands over one command packet at a time (12-byte CDB, data
 * buffer, sense record) and gets the answer through a completion callback,
 * on the same thread, possibly before CDROM_ProcessCommand returns.  Most
 * commands are answered here from fixed data; whatever needs the medium goes
 * to the device's back end through its CDROMOps table.
 *
 * The library keeps no sense state between commands: the caller keeps the
 * last sense record and passes it back with the next REQUEST SENSE.  Medium
 * and device failures never fail a call; they travel as sense data and as
 * the completion's CDROMStatus.
 *
 * CDROMSense and CDROMStatus also travel in the remote-device records, so
 * they are plain fixed-width types.
 */
#ifndef QARSEN_CDROMLIB_CDROMLIB_H
#define QARSEN_CDROMLIB_CDROMLIB_H

#include <stdint.h>

#include "aiomgr/aioMgr.h"
#include "file/iovector.h"
#include "misc/basicTypes.h"

#define CDROM_PACKET_SIZE 12
#define CDROM_BLOCK_SIZE 2048
#define CDROM_RAW_SENSE_SIZE 256

/* Completion codes; the numbers go to the remote peer unchanged. */
typedef enum CDROMStatus {
   CDROM_STATUS_OK = 1975,
   CDROM_STATUS_BAD_REQUEST = 1982,      /* sense 5/0x20 */
   CDROM_STATUS_CHECK_CONDITION = 1988,  /* the sense record is already set */
   CDROM_STATUS_NO_MEDIUM = 1989,        /* sense 2/0x3A */
   CDROM_STATUS_MEDIUM_CHANGED = 1990,   /* sense 6/0x28 */
   CDROM_STATUS_ILLEGAL_MODE = 1991,     /* sense 5/0x64 */
} CDROMStatus;

/* Per-command result, owned by the caller. */
typedef struct CDROMSense {
   uint8_t key;
   uint8_t asc;
   uint8_t ascq;
   uint8_t pad;
   uint16_t length;   /* bytes placed in the data buffer */
} CDROMSense;
static_assert(sizeof(CDROMSense) == 6, "CDROMSense travels in remote records");

/* Audio status byte of READ SUB-CHANNEL. */
#define CDROM_AUDIO_PLAYING 0x11
#define CDROM_AUDIO_PAUSED 0x12
#define CDROM_AUDIO_NO_STATUS 0x15

/* Data direction of a packet (used by tracing and raw pass-through). */
#define CDROM_DIR_IN 1
#define CDROM_DIR_OUT 2
#define CDROM_DIR_NONE 3

/* Results of CDROM_Open and CDROM_Close. */
#define CDROM_FAILED 0
#define CDROM_REFUSED 1
#define CDROM_DONE 2

/* Library settings; CDROM_Init copies them.  The names are not copied. */
typedef struct CDROMLibConfig {
   Bool initialized;                /* CDROM_Init sets it */
   const char *hostAioMgr;          /* manager of host drives */
   const char *imageAioMgr;         /* manager of image files (NULL: "Simple") */
   uint32_t noDiscCacheLifetime;    /* seconds; 0 is taken as 1 */
   Bool trace;
   int32_t traceBytesSent;          /* outgoing bytes a command trace dumps */
   int32_t traceBytesReturned;      /* returned bytes a result trace dumps */
   Bool allowNonUniformDriver;
   Bool mediaChangeWorkaround;
   Bool useSgIo;                    /* raw pass-through by SG_IO, else SEND_PACKET */
} CDROMLibConfig;

typedef void (*CDROMCallback)(void *clientData, CDROMStatus status);

struct CDROMOps;

/* One drive, from CDROM_Open to CDROM_Close. */
typedef struct CDROMDevice {
   char *path;
   const struct CDROMOps *ops;
   AIOHandle dataHandle;            /* the medium; NULL while none is open */
   AIOHandle ioctlHandle;           /* driver ioctls of a host drive; NULL for images */
   uint32_t locked;                 /* the guest prevents medium removal */
   uint32_t audioStatus;
   int32_t noDiscTime;              /* seconds of the clock when last seen empty; 0 unset */
   uint32_t noDiscCacheLifetime;
   Bool mediumOpen;
   Bool rawBoot;
   uint32_t savedDriverOptions;
   Bool mediaChangeWorkaround;
   Bool sendPacketHeuristic;
   Bool useSgIo;
   Bool exclusive;
   Bool image;
   Bool generic;                    /* raw pass-through requested */
   int32_t idleTicks;
   char driveLetter;
   int32_t commandCount;            /* numbers traced commands */
} CDROMDevice;

/*
 * The back end's operations; every one receives the device first.  The
 * asynchronous ones finish by calling the completion they are given, once.
 */
typedef struct CDROMOps {
   /* 1 */ void (*openMedium)(CDROMDevice *dev, CDROMCallback cb, void *data);
   /* 2 */ void (*releaseMedium)(CDROMDevice *dev);
   /* 3 */ int (*acquireIoctl)(CDROMDevice *dev);
   /* 4 */ void (*restoreDriver)(CDROMDevice *dev);
   /* 5 */ void (*readBlocks)(CDROMDevice *dev, const VMIOVec *iov, CDROMCallback cb, void *data);
   /* 6 */ Bool (*rawCommand)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                              uint8_t *buf, uint32_t *length, int direction, uint8_t *rawSense,
                              CDROMCallback cb, void *data);
   /* 7 */ void (*readCD)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                          uint8_t *buf, uint32_t bufSize, Bool msf, CDROMCallback cb,
                          void *data);
   /* 8 */ void (*readTOC)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                           uint8_t *buf, uint32_t allocLen);
   /* 9 */ void (*readSubChannel)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                                  uint8_t *buf, uint32_t allocLen, CDROMCallback cb,
                                  void *data);
   /* 10 */ void (*testUnitReady)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                                  CDROMCallback cb, void *data);
   /* 11 */ uint8_t (*discType)(CDROMDevice *dev);
   /* 12 */ Bool (*capacity)(CDROMDevice *dev, uint32_t *blockSize, uint32_t *numBlocks);
   /* 13 */ void (*stopPlay)(CDROMDevice *dev, CDROMCallback cb, void *data);
   /* 14 */ void (*pauseResume)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                                CDROMCallback cb, void *data);
   /* 15 */ void (*playAudio)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                              CDROMCallback cb, void *data);
   /* 16 */ void (*playAudioMSF)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                                 CDROMCallback cb, void *data);
   /* 17 */ void (*startStopUnit)(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                                  CDROMCallback cb, void *data);
   /* 18 */ void (*preventAllow)(CDROMDevice *dev, Bool lock, CDROMCallback cb, void *data);
   /* 19 */ Bool (*mediumPresent)(CDROMDevice *dev);
   /* 20 */ Bool (*noDiscCached)(CDROMDevice *dev);
} CDROMOps;

/* Copies the settings; NULL settings or host manager name panic. */
void CDROM_Init(const CDROMLibConfig *config);

/*
 * Opens an image (image TRUE) or a host drive.  CDROM_DONE with *dev set,
 * else CDROM_FAILED with *dev NULL (the reason is in the pending messages
 * or the log).  Nothing is opened when the library is not initialised.
 */
int CDROM_Open(const char *path, Bool image, Bool generic, Bool exclusive, Bool rawBoot,
               CDROMDevice **dev);

/*
 * mode 0 releases the medium and keeps the device; 1-3 free it and clear
 * *dev.  While the guest holds the medium locked, 0 and 1 are refused
 * (CDROM_REFUSED) and 2, 3 unlock first.  CDROM_DONE otherwise, also for a
 * NULL *dev.
 */
int CDROM_Close(CDROMDevice **dev, int mode);

/*
 * Runs one packet.  *length holds the buffer size (INQUIRY and REQUEST SENSE
 * store the answer length there); direction and rawSense matter only for
 * raw pass-through.  dev may be NULL: a drive without medium answers.
 * Returns the pass-through's result, else TRUE when the command counts as
 * drive activity.
 */
Bool CDROM_ProcessCommand(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                          uint8_t *buf, uint32_t *length, int direction, uint8_t *rawSense,
                          CDROMCallback cb, void *cbData);

/* Frees an idle raw drive (not exclusive) on its second idle tick. */
void CDROM_IdleTick(CDROMDevice *dev);

Bool CDROM_IsGeneric(const CDROMDevice *dev);
Bool CDROM_IsImage(const CDROMDevice *dev);
Bool CDROM_IsGenericExclusive(const CDROMDevice *dev);

/*
 * Splits a READ/WRITE (6), (10) or (12) at byteLimit: first receives the part
 * that fits, packet keeps the rest, *firstBytes the bytes of the first part.
 * FALSE for any other opcode.
 */
Bool CDROM_SplitTransfer(uint32_t byteLimit, uint8_t *packet, uint8_t *first,
                         uint32_t *firstBytes);

/* Logs the command line of a packet and its outgoing data (when tracing). */
void CDROM_TraceCommand(CDROMDevice *dev, const uint8_t *packet, const uint8_t *data,
                        uint32_t size, int direction);

#endif
