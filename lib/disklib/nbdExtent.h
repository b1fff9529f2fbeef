/*
 * Network block device extents: a disk a server exports, named
 * name@host:port, read and written through an NBD client connection.
 *
 * This build has no NBD client: its operations answer
 * NBD_ERR_NOT_IMPLEMENTED, so opening such an extent fails with category
 * DISKLIBERR_NBD and that code.
 */
#ifndef QARSEN_DISKLIB_NBDEXTENT_H
#define QARSEN_DISKLIB_NBDEXTENT_H

#include <stdint.h>
#include <sys/uio.h>

#include "disklib/diskLib.h"

typedef uint32_t NbdError;

enum {
   NBD_ERR_SUCCESS = 0,
   NBD_ERR_GENERIC = 1,
   NBD_ERR_INVALID_INPUT = 2,
   NBD_ERR_INSUFFICIENT_RESOURCES = 3,
   NBD_ERR_SYSTEM_CALL = 4,
   NBD_ERR_MALFORMED_NAME = 5,
   NBD_ERR_HANDSHAKE = 6,
   NBD_ERR_SOCKET_CREATION = 7,
   NBD_ERR_HOSTNAME_LOOKUP = 8,
   NBD_ERR_NETWORK_CONNECT = 9,
   NBD_ERR_SOCKET_IO = 10,
   NBD_ERR_DEVICE_SERVER = 11,
   NBD_ERR_LOST_CONNECTION = 12,
   NBD_ERR_HASHFILE_VOLUME = 13,
   NBD_ERR_HASHFILE_CREATION = 14,
   NBD_ERR_HASHFILE_INIT = 15,
   NBD_ERR_HASHFILE_IO = 16,
   NBD_ERR_WRITE_FAILED = 17,
   NBD_ERR_NOT_IMPLEMENTED = 18,
   NBD_ERR_DISKLIB = 19,        /* the client's disk-library error says more */
};

/* What a connection reports of its disk. */
typedef struct NbdDiskFacts {
   void *connection;
   uint64_t spaceUsed;          /* bytes */
   int32_t length;              /* sectors */
   int32_t capacity;            /* sectors */
   uint32_t cylinders;
   uint32_t heads;
   uint32_t sectors;
} NbdDiskFacts;

/* The client; each fills *dlErr when it answers NBD_ERR_DISKLIB. */
NbdError NbdClient_Open(const char *path, uint32_t reserved, uint32_t diskOpenFlags,
                        NbdDiskFacts *facts, DiskLibError *dlErr);
NbdError NbdClient_Close(void *connection, DiskLibError *dlErr);
NbdError NbdClient_Read(void *connection, SectorType startSector, int numEntries,
                        struct iovec *entries, DiskLibError *dlErr);
NbdError NbdClient_Write(void *connection, SectorType startSector, int numEntries,
                         struct iovec *entries, DiskLibError *dlErr);
/* The code's message text, and the same without its message ID. */
const char *NbdClient_Err2String(uint32_t code);
const char *NbdClient_Err2StringEnglish(uint32_t code);

/* One '@' followed, somewhere after it, by a ':'. */
Bool NbdExtent_IsNbdPath(const char *path);

extern const ExtentInterface nbdExtentInterface;

#endif
