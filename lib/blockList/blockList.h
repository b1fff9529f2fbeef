/*
 * Block lists: the map from a file or virtual disk on shared storage to the
 * extents of the LUNs that hold its bytes, so a client can read and write the
 * LUNs directly.  A protocol supplies the map; the client checks that it
 * covers the whole file with neither gap nor overlap, sorts it by file offset
 * and answers lookups through an index of equal buckets of the file.  Around a period of I/O the
 * caller's callbacks open and close the LUNs; the lease on the map is renewed
 * through the protocol while the map is held.
 *
 * Everything runs on the caller's thread; handles are not shared.
 */
#ifndef QARSEN_BLOCKLIST_BLOCKLIST_H
#define QARSEN_BLOCKLIST_BLOCKLIST_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef int32_t BlockListError;

enum {
   BLOCKLIST_SUCCESS = 0,
   BLOCKLIST_ERROR = 1,
   BLOCKLIST_CONNECT_FAILED = 2,
   BLOCKLIST_VERSION_MISMATCH = 3,
   BLOCKLIST_NO_SUCH_FILE = 4,
   BLOCKLIST_LOCKED = 5,
   BLOCKLIST_TIMEOUT = 6,
   BLOCKLIST_INVALID_HANDLE = 7,
   BLOCKLIST_INVALID_REQUEST = 8,
   BLOCKLIST_LEASE_EXPIRED = 9,
   BLOCKLIST_INVALID_REPLY = 10,
   BLOCKLIST_INCOMPLETE_MAP = 11,
   BLOCKLIST_NO_MEMORY = 12,
   BLOCKLIST_INVALID_MAP_TYPE = 13,
   BLOCKLIST_RPC_FAILURE = 14,
   BLOCKLIST_RENEW_FAILED = 15,
   BLOCKLIST_IO_NOT_ENDED = 16,
   BLOCKLIST_IO_STARTED = 17,
   BLOCKLIST_LUN_OPEN_FAILED = 18,
   BLOCKLIST_LUN_CLOSE_FAILED = 19,
   BLOCKLIST_BEYOND_END = 20,
   BLOCKLIST_NOT_KERNEL_FILE = 21,
   BLOCKLIST_BAD_COW_HIERARCHY = 22,
   BLOCKLIST_NOT_INITIALIZED = 23,
   BLOCKLIST_INVALID_INIT_ARG = 24,
   BLOCKLIST_ALREADY_INITIALIZED = 25,
   BLOCKLIST_INVALID_SCSI_ID = 26,
   BLOCKLIST_MAX_ERROR = 26,
};

/* Protocol kinds. */
enum {
   BLOCKLIST_PROTOCOL_DEFAULT = 0,
   BLOCKLIST_PROTOCOL_FILE = 1,
   BLOCKLIST_PROTOCOL_ONC = 2,
   BLOCKLIST_PROTOCOL_VMODL = 3,
   BLOCKLIST_PROTOCOL_SLAVE = 4,
   BLOCKLIST_PROTOCOL_HBZ = 5,
   BLOCKLIST_PROTOCOL_COUNT = 6,
};

/* Map types of a request. */
enum {
   BLOCKLIST_MAPTYPE_FILE = 1,
   BLOCKLIST_MAPTYPE_VIRTDISK = 2,
};

/* Handle states. */
enum {
   BLOCKLIST_STATE_READY = 0,
   BLOCKLIST_STATE_IO_STARTED = 1,
   BLOCKLIST_STATE_IO_ENDED = 2,
   BLOCKLIST_STATE_FAILED = 3,
};

#define BLOCKLIST_BLOCK_SIZE 512
#define BLOCKLIST_LUN_TYPE 1

typedef struct BlockListRequest {
   int32_t mapType;
   const char *name;
} BlockListRequest;

/* The map as a protocol delivers it; lists are owned by the protocol. */
typedef struct BlockListProperty {
   const char *name;
   const char *value;
   struct BlockListProperty *next;
} BlockListProperty;

typedef struct BlockListMapExtent {
   uint64_t offset;  // in the file
   uint64_t start;   // on the LUN
   uint64_t length;
   struct BlockListMapExtent *next;
} BlockListMapExtent;

typedef struct BlockListMapLun {
   char *key;  // "<name>/<id>"
   int32_t type;
   BlockListMapExtent *extents;
   struct BlockListMapLun *next;
} BlockListMapLun;

typedef struct BlockListMapResult {
   int32_t status;
   BlockListProperty *props;
   uint64_t handle;  // the protocol's map handle
   uint64_t size;    // of the file, bytes
   int32_t blockSize;
   BlockListMapLun *luns;
} BlockListMapResult;

typedef struct BlockListProtocolOps {
   BlockListError (*Open)(const char *protocolName, const char *param1, const char *param2,
                          const char *param3, void **data);
   void (*Close)(void *data);
   void (*PrintError)(const char *message);
   BlockListError (*GetMap)(void *data, const BlockListRequest *request,
                            BlockListMapResult *result);
   /* Ends the lease and frees what GetMap put in the result, whatever it returns. */
   BlockListError (*Release)(void *data, BlockListMapResult *result);
   BlockListError (*Renew)(void *data, BlockListMapResult *result);
} BlockListProtocolOps;

typedef struct BlockListConnection {
   const BlockListProtocolOps *ops;
   void *data;
} BlockListConnection;

struct BlockList;

/* Opens (filling *handle) or closes (given *handle) one LUN. */
typedef BlockListError (*BlockListLunFn)(struct BlockList *blockList, int32_t type,
                                         const char *name, void **handle);

typedef struct BlockListLun {
   int32_t type;
   const char *name;  // the LUN's key, owned by the map result
   void *handle;
   Bool opened;       // openLun succeeded and closeLun has not been called since
} BlockListLun;

typedef struct BlockListExtent {
   uint64_t offset;
   uint64_t start;
   uint64_t length;
   int32_t lun;  // index in luns
} BlockListExtent;

typedef struct BlockList {
   BlockListLunFn openLun;
   BlockListLunFn closeLun;
   BlockListMapResult result;
   int32_t lunCount;
   BlockListLun *luns;
   int32_t extentCount;
   BlockListExtent *extents;  // sorted by offset, contiguous from 0 to the size
   int32_t state;
   void *clientData;
   int32_t propCount;
   const char **propNames;   // NULL-terminated; texts owned by the map result
   const char **propValues;
   /*
    * The lookup's index: the file cut into buckets of 2^bucketShift bytes,
    * about one per extent; buckets[b] is the extent holding byte
    * b << bucketShift, and one entry more holds the last extent.  An offset's
    * extent lies between its bucket's entry and the next one.
    */
   uint32_t *buckets;
   int32_t bucketShift;
   uint64_t evenReciprocal;  // for the extent of an offset were all extents as long as the first
} BlockList;

BlockListError BlockList_RegisterProtocol(int32_t kind, const BlockListProtocolOps *ops);
BlockListError BlockList_Connect(int32_t kind, const char *param1, const char *param2,
                                 const char *param3, BlockListConnection **connection);
void BlockList_Disconnect(BlockListConnection *connection);

BlockListError BlockList_GetBlockList(BlockListConnection *connection, const char *name,
                                      int32_t mapType, void *clientData,
                                      BlockListLunFn openLun, BlockListLunFn closeLun,
                                      BlockList **blockList);
BlockListError BlockList_Renew(BlockListConnection *connection, BlockList *blockList);
BlockListError BlockList_Done(BlockListConnection *connection, BlockList *blockList);

BlockListError BlockList_StartIO(BlockList *blockList);
/* -1 when I/O was not started. */
BlockListError BlockList_EndIO(BlockList *blockList);

/* Any output may be NULL; length is what is left of the extent from offset. */
BlockListError BlockList_Map(const BlockList *blockList, uint64_t offset, void **lunHandle,
                             uint64_t *lunOffset, uint64_t *length);

int32_t BlockList_GetBlockSize(const BlockList *blockList);
uint64_t BlockList_GetSize(const BlockList *blockList);
void *BlockList_GetClientData(const BlockList *blockList);
uint64_t BlockList_GetMapperHandle(const BlockList *blockList);

/* New NULL-terminated array of copies (free each and the array), NULL when out of memory. */
char **BlockList_GetPropertyNames(const BlockList *blockList);
/* New copy of the first value named name, or NULL. */
char *BlockList_GetProperty(const BlockList *blockList, const char *name);

const char *BlockList_Err2String(BlockListError code);

#endif
