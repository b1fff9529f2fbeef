/*
 * The block-list client.  Invariant of a handle in states 0 to 2: extents
 * is sorted by offset, the first starts at 0, each ends where the next
 * begins and the last ends at the file size, none is empty; so a lookup
 * always finds its extent.
 *
 * Lookups go through a bucket index rather than a search of the whole
 * table: a map of 1e5 extents is megabytes, and the dozen or more dependent
 * cache misses of a search over it cost far more than the compares.  The
 * file is cut into equal buckets, no more than there are extents; a
 * bucket's entry narrows the search to the extents that meet the bucket,
 * one or two for a map of even extents; a map of very uneven extents leaves
 * a search over a stretch of the table, never more than the whole of it.
 */
#include "blockList/blockList.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "blockList/blockListInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

typedef struct BlockListProtocol {
   int32_t kind;
   const char *name;
   const BlockListProtocolOps *ops;
} BlockListProtocol;

static BlockListProtocol protocols[BLOCKLIST_PROTOCOL_COUNT] = {
   { BLOCKLIST_PROTOCOL_DEFAULT, NULL, NULL },
   { BLOCKLIST_PROTOCOL_FILE, "file", &mapperProtocolOps },
   { BLOCKLIST_PROTOCOL_ONC, "onc", NULL },
   { BLOCKLIST_PROTOCOL_VMODL, "vmodl", NULL },
   { BLOCKLIST_PROTOCOL_SLAVE, "slave", &mapperProtocolOps },
   { BLOCKLIST_PROTOCOL_HBZ, "hbz", &mapperProtocolOps },
};

static const struct {
   const char *text;
   const char *shortText;
} errorTexts[BLOCKLIST_MAX_ERROR + 1] = {
   { "Success.", "success" },
   { "Unspecified error", "generic error" },
   { "Connect to RPC server failed", "could not connect to server" },
   { "RPC Protocol version mismatch", "protocol version mismatch" },
   { "No file/virt. disk/datastore with the specified name exists", "no such file or virtual disk" },
   { "Specified file/virt disk is locked exclusively by another process or virtual machine",
     "file or virtual disk is locked" },
   { "Operation timed out", "RPC request timed out" },
   { "Invalid block list handle", "invalid block list handle" },
   { "The specified request is invalid", NULL },
   { "Block list lease expired already", "block lease has expired" },
   { "Invalid RPC reply received", "invalid reply from server" },
   { "Block map does not describe all blocks", "server returned an incomplete block map" },
   { "Out of memory", "out of memory" },
   { "Invalid map type (file or virt. disk expected)", "invalid map type (file/raw/virtdisk)" },
   { "RPC communication failure", "generic RPC failure" },
   { "Lease renewal failed", "could not renew block list" },
   { "Need to call EndIO before attempting this operation", "block list I/O not ended (call endio)" },
   { "StartIO has been called successfully on this handle already",
     "block list I/O was already started" },
   { "One LUN could not be opened", "one or more LUNs could not be opened" },
   { "One LUN could not be closed", "one or more LUNs could not be closed" },
   { "Specified offset is beyond the end of the file/virt. disk",
     "mapping attempt beyond the end of the map" },
   { "Attempt to map a file that is not handled by the hbzkernel (no Fs_FileHandleID for it)", NULL },
   { "Could not open entire COW hierarchy (redo logs/base disk missing or corrupted?)",
     "not a valid COW hierarchy" },
   { "Backend is not initialized", NULL },
   { "Invalid argument in initialization", NULL },
   { "Attempt to initialize more than once", NULL },
   { "Invalid SCSI disk ID specified", NULL },
};

static void
BlockListLogError(BlockListError code, const char *prefix)
{
   if (code < 0 || code > BLOCKLIST_MAX_ERROR) {
      Log("%s: error %d.\n", prefix, code);
   } else {
      const char *text = errorTexts[code].shortText;
      Log("%s: %s.\n", prefix, text != NULL ? text : errorTexts[code].text);
   }
}

const char *
BlockList_Err2String(BlockListError code)
{
   if (code < 0) {
      // EndIO's -1 is the one negative result; it names no table entry.
      return errorTexts[BLOCKLIST_ERROR].text;
   }
   if (code > BLOCKLIST_MAX_ERROR) {
      Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
   }
   return errorTexts[code].text;
}

BlockListError
BlockList_RegisterProtocol(int32_t kind, const BlockListProtocolOps *ops)
{
   if (kind <= BLOCKLIST_PROTOCOL_DEFAULT || kind >= BLOCKLIST_PROTOCOL_COUNT || ops == NULL) {
      return BLOCKLIST_INVALID_REQUEST;
   }
   if (protocols[kind].ops != NULL) {
      Log("Protocol %s is already registered\n", protocols[kind].name);
      return BLOCKLIST_VERSION_MISMATCH;
   }
   protocols[kind].ops = ops;
   return BLOCKLIST_SUCCESS;
}

BlockListError
BlockList_Connect(int32_t kind, const char *param1, const char *param2, const char *param3,
                  BlockListConnection **connection)
{
   // The build provides no operations for kind 3, so there is nothing to register first.
   if (kind < 0 || kind >= BLOCKLIST_PROTOCOL_COUNT) {
      return BLOCKLIST_INVALID_REQUEST;
   }
   if (kind == BLOCKLIST_PROTOCOL_DEFAULT) {
      kind = protocols[BLOCKLIST_PROTOCOL_VMODL].ops != NULL ? BLOCKLIST_PROTOCOL_VMODL
                                                              : BLOCKLIST_PROTOCOL_SLAVE;
   }
   const BlockListProtocol *p = &protocols[kind];
   if (p->ops == NULL) {
      Log("Protocol %s is not supported\n", p->name);
      return BLOCKLIST_VERSION_MISMATCH;
   }
   BlockListConnection *c = (BlockListConnection *)calloc(1, sizeof *c);
   if (c == NULL) {
      return BLOCKLIST_NO_MEMORY;
   }
   c->ops = p->ops;
   BlockListError err = p->ops->Open(p->name, param1, param2, param3, &c->data);
   if (err != BLOCKLIST_SUCCESS) {
      free(c);
      return err;
   }
   *connection = c;
   return BLOCKLIST_SUCCESS;
}

void
BlockList_Disconnect(BlockListConnection *connection)
{
   connection->ops->Close(connection->data);
   free(connection);
}

static void
BlockListFree(BlockList *bl)
{
   free(bl->luns);
   free(bl->extents);
   free(bl->buckets);
   free(bl->propNames);
   free(bl->propValues);
   free(bl);
}

/* Fills the LUN, extent and property arrays from the result; the message on failure. */
static BlockListError
BlockListBuild(BlockList *bl, const char **message)
{
   int32_t lunCount = 0;
   size_t extentCount = 0;
   for (BlockListMapLun *l = bl->result.luns; l != NULL; l = l->next) {
      lunCount++;
      for (BlockListMapExtent *x = l->extents; x != NULL; x = x->next) {
         extentCount++;
      }
   }
   if (lunCount == 0) {
      Log("Protocol Error detected (No mappings specified)\n");
      *message = "Could not build LUN table";
      return BLOCKLIST_INVALID_REPLY;
   }
   if (extentCount > INT32_MAX) {
      *message = "Incomplete mapping received";
      return BLOCKLIST_INCOMPLETE_MAP;
   }
   bl->luns = (BlockListLun *)calloc(lunCount, sizeof *bl->luns);
   // On whole cache lines, so no extent straddles two.
   bl->extents = (BlockListExtent *)aligned_alloc(
      64, (extentCount * sizeof *bl->extents + 63) & ~(size_t)63);
   if (bl->luns == NULL || bl->extents == NULL) {
      *message = "Out of memory";
      return BLOCKLIST_NO_MEMORY;
   }
   bl->lunCount = lunCount;
   bl->extentCount = (int32_t)extentCount;
   int32_t i = 0;
   size_t n = 0;
   for (BlockListMapLun *l = bl->result.luns; l != NULL; l = l->next, i++) {
      bl->luns[i].type = BLOCKLIST_LUN_TYPE;
      bl->luns[i].name = l->key;
      for (BlockListMapExtent *x = l->extents; x != NULL; x = x->next) {
         bl->extents[n++] = { x->offset, x->start, x->length, i };
      }
   }

   // Offsets alone give a strict order; overlaps and gaps show up as broken adjacency.
   std::sort(bl->extents, bl->extents + extentCount,
             [](const BlockListExtent &a, const BlockListExtent &b) { return a.offset < b.offset; });
   uint64_t end = 0;
   for (size_t k = 0; k < extentCount; k++) {
      const BlockListExtent &x = bl->extents[k];
      if (x.offset != end || x.length == 0 || x.length > UINT64_MAX - x.offset) {
         *message = "Incomplete mapping received";
         return BLOCKLIST_INCOMPLETE_MAP;
      }
      end = x.offset + x.length;
   }
   if (end != bl->result.size) {
      *message = "Incomplete mapping received";
      return BLOCKLIST_INCOMPLETE_MAP;
   }
   // The narrowest buckets that are no more than the extents (end >= 1 here).
   int32_t shift = 0;
   while (shift < 63 && ((end - 1) >> shift) >= extentCount) {
      shift++;
   }
   size_t buckets = (size_t)((end - 1) >> shift) + 1;
   bl->buckets = (uint32_t *)malloc((buckets + 1) * sizeof *bl->buckets);
   if (bl->buckets == NULL) {
      *message = "Out of memory";
      return BLOCKLIST_NO_MEMORY;
   }
   bl->bucketShift = shift;
   // 2^64 / the first extent's length, rounded up: the high half of an
   // offset times it is the offset's extent in an even map, up to offsets
   // of some 2^64 / length^2 (past those, or for 1-byte extents, the guess
   // falls short and the buckets answer).
   uint64_t first = bl->extents[0].length;
   bl->evenReciprocal = first == 1 ? UINT64_MAX : UINT64_MAX / first + 1;
   size_t k = 0;
   for (size_t b = 0; b < buckets; b++) {
      uint64_t at = (uint64_t)b << shift;
      while (k + 1 < extentCount && bl->extents[k + 1].offset <= at) {
         k++;
      }
      bl->buckets[b] = (uint32_t)k;
   }
   bl->buckets[buckets] = (uint32_t)(extentCount - 1);

   int32_t propCount = 0;
   for (BlockListProperty *p = bl->result.props; p != NULL; p = p->next) {
      propCount++;
   }
   bl->propNames = (const char **)calloc((size_t)propCount + 1, sizeof *bl->propNames);
   bl->propValues = (const char **)calloc((size_t)propCount + 1, sizeof *bl->propValues);
   if (bl->propNames == NULL || bl->propValues == NULL) {
      *message = "Could not build property list";
      return BLOCKLIST_NO_MEMORY;
   }
   i = 0;
   for (BlockListProperty *p = bl->result.props; p != NULL; p = p->next, i++) {
      bl->propNames[i] = p->name;
      bl->propValues[i] = p->value;
   }
   bl->propCount = propCount;
   return BLOCKLIST_SUCCESS;
}

BlockListError
BlockList_GetBlockList(BlockListConnection *connection, const char *name, int32_t mapType,
                       void *clientData, BlockListLunFn openLun, BlockListLunFn closeLun,
                       BlockList **blockList)
{
   BlockList *bl = (BlockList *)calloc(1, sizeof *bl);
   if (bl == NULL) {
      Log("%s.\n", "Out of memory");
      return BLOCKLIST_NO_MEMORY;
   }
   bl->clientData = clientData;
   bl->openLun = openLun;
   bl->closeLun = closeLun;
   if (mapType != BLOCKLIST_MAPTYPE_FILE && mapType != BLOCKLIST_MAPTYPE_VIRTDISK) {
      Log("%s.\n", "Invalid map type");
      free(bl);
      return BLOCKLIST_INVALID_MAP_TYPE;
   }
   BlockListRequest request = { mapType, name };
   BlockListError err = connection->ops->GetMap(connection->data, &request, &bl->result);
   if (err != BLOCKLIST_SUCCESS) {
      BlockListLogError(err, "Could not get block layout");
      Log("%s.\n", "RPC call failed");
      free(bl);
      return err;
   }
   const char *message = NULL;
   err = BlockListBuild(bl, &message);
   if (err != BLOCKLIST_SUCCESS) {
      Log("%s.\n", message);
      // The map was granted: give the lease and what the protocol holds for it back.
      connection->ops->Release(connection->data, &bl->result);
      BlockListFree(bl);
      return err;
   }
   bl->state = BLOCKLIST_STATE_READY;
   *blockList = bl;
   return BLOCKLIST_SUCCESS;
}

BlockListError
BlockList_Renew(BlockListConnection *connection, BlockList *blockList)
{
   BlockListError err = connection->ops->Renew(connection->data, &blockList->result);
   if (err != BLOCKLIST_SUCCESS) {
      blockList->state = BLOCKLIST_STATE_FAILED;
   }
   return err;
}

BlockListError
BlockList_Done(BlockListConnection *connection, BlockList *blockList)
{
   if (blockList->state == BLOCKLIST_STATE_IO_STARTED) {
      Log("Call close first before calling done.\n");
      return BLOCKLIST_IO_NOT_ENDED;
   }
   BlockListError err = connection->ops->Release(connection->data, &blockList->result);
   BlockListFree(blockList);
   return err;
}

static void
BlockListCloseLun(BlockList *bl, BlockListLun *lun, BlockListError *err)
{
   BlockListError e = bl->closeLun(bl, lun->type, lun->name, &lun->handle);
   lun->opened = FALSE;
   if (err != NULL) {
      *err = e;
   }
}

BlockListError
BlockList_StartIO(BlockList *blockList)
{
   BlockList *bl = blockList;
   if (bl->state != BLOCKLIST_STATE_READY && bl->state != BLOCKLIST_STATE_IO_ENDED) {
      Log("Invalid status for StartIO\n");
      return BLOCKLIST_IO_STARTED;
   }
   bl->state = BLOCKLIST_STATE_IO_STARTED;
   if (bl->openLun == NULL) {
      return BLOCKLIST_SUCCESS;
   }
   for (int32_t i = 0; i < bl->lunCount; i++) {
      BlockListLun *lun = &bl->luns[i];
      BlockListError err = bl->openLun(bl, lun->type, lun->name, &lun->handle);
      if (err != BLOCKLIST_SUCCESS) {
         Log("Opening LUN #%d, protocol %d name %s failed with error %d\n", i, lun->type,
             lun->name, err);
         for (int32_t k = i - 1; k >= 0 && bl->closeLun != NULL; k--) {
            BlockListCloseLun(bl, &bl->luns[k], NULL);
         }
         bl->state = BLOCKLIST_STATE_FAILED;
         return BLOCKLIST_LUN_OPEN_FAILED;
      }
      lun->opened = TRUE;
   }
   return BLOCKLIST_SUCCESS;
}

BlockListError
BlockList_EndIO(BlockList *blockList)
{
   BlockList *bl = blockList;
   if (bl->state != BLOCKLIST_STATE_IO_STARTED && bl->state != BLOCKLIST_STATE_FAILED) {
      Log("Invalid status for EndIO\n");
      return -1;
   }
   bl->state = BLOCKLIST_STATE_IO_ENDED;
   if (bl->closeLun == NULL) {
      return BLOCKLIST_SUCCESS;
   }
   for (int32_t i = 0; i < bl->lunCount; i++) {
      BlockListLun *lun = &bl->luns[i];
      if (!lun->opened) {
         continue;  // a failed start closed it already, or never opened it
      }
      BlockListError err;
      BlockListCloseLun(bl, lun, &err);
      if (err != BLOCKLIST_SUCCESS) {
         return BLOCKLIST_LUN_CLOSE_FAILED;
      }
   }
   return BLOCKLIST_SUCCESS;
}

BlockListError
BlockList_Map(const BlockList *blockList, uint64_t offset, void **lunHandle, uint64_t *lunOffset,
              uint64_t *length)
{
   const BlockList *bl = blockList;
   if (offset >= bl->result.size) {
      return BLOCKLIST_BEYOND_END;
   }
   // First the extent an even map holds there, extents as long as the
   // first: a file laid out in equal blocks needs nothing more, and the one
   // memory access a lookup in a large map cannot avoid is then its only
   // one.  Otherwise the last extent starting at or before offset, by
   // branch-free halving from the bucket's extent to the next bucket's; both
   // ends are fetched at once, mostly the only two candidates.
   uint64_t guess = (uint64_t)(((unsigned __int128)offset * bl->evenReciprocal) >> 64);
   uint64_t last = (uint64_t)bl->extentCount - 1;
   const BlockListExtent *x = bl->extents + (guess < last ? guess : last);
   if (offset - x->offset >= x->length) {  // also when offset lies before x
      const uint32_t *b = bl->buckets + (offset >> bl->bucketShift);
      x = bl->extents + b[0];
      size_t n = (size_t)(b[1] - b[0]) + 1;
      __builtin_prefetch(x);
      __builtin_prefetch(x + n - 1);
      while (n > 1) {
         size_t half = n / 2;
         x = x[half].offset <= offset ? x + half : x;
         n -= half;
      }
   }
   uint64_t into = offset - x->offset;
   if (lunHandle != NULL) {
      *lunHandle = bl->luns[x->lun].handle;
   }
   if (lunOffset != NULL) {
      *lunOffset = x->start + into;
   }
   if (length != NULL) {
      *length = x->length - into;
   }
   return BLOCKLIST_SUCCESS;
}

int32_t
BlockList_GetBlockSize(const BlockList *blockList)
{
   return blockList->result.blockSize;
}

uint64_t
BlockList_GetSize(const BlockList *blockList)
{
   return blockList->result.size;
}

void *
BlockList_GetClientData(const BlockList *blockList)
{
   return blockList->clientData;
}

uint64_t
BlockList_GetMapperHandle(const BlockList *blockList)
{
   return blockList->result.handle;
}

char **
BlockList_GetPropertyNames(const BlockList *blockList)
{
   char **names = (char **)calloc((size_t)blockList->propCount + 1, sizeof *names);
   if (names == NULL) {
      return NULL;
   }
   for (int32_t i = 0; i < blockList->propCount; i++) {
      if ((names[i] = strdup(blockList->propNames[i])) == NULL) {
         for (int32_t k = 0; k < i; k++) {
            free(names[k]);
         }
         free(names);
         return NULL;
      }
   }
   return names;
}

char *
BlockList_GetProperty(const BlockList *blockList, const char *name)
{
   for (int32_t i = 0; i < blockList->propCount; i++) {
      if (strcmp(blockList->propNames[i], name) == 0) {
         return blockList->propValues[i] != NULL ? Util_SafeStrdup(blockList->propValues[i]) : NULL;
      }
   }
   return NULL;
}
