/*
 * The block-list extent kind ("blklst").  Open connects to the block-list
 * server, takes the disk's map with its lease, opens every LUN the map
 * names (read-only, through the host's LUN lookup) and starts the lease
 * timer; a transfer is cut at the map's run boundaries into one request
 * per run on the run's LUN.
 *
 * A transfer either queues all of its pieces or fails before queuing any:
 * the whole request is looked up first, so a bad piece never leaves the
 * caller's record half credited.  A refused transfer, like every other,
 * answers ASYNC and reports through the record, as the link requires.
 */
#include "disklib/blklstExtent.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "disklib/diskLibInt.h"
#include "file/iovector.h"
#include "hostdeviceinfo/hostDeviceInfo.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LGPFX "DISKLIB-BLKLST: "

/* The flag the map's open context drops from the disk's open flags. */
#define BLKLST_CTX_DROPPED_FLAG DISKLIB_OPEN_LOCKED

typedef struct BlkLstLease {
   BlockListConnection *client;
   BlockList *map;
   uint32_t leaseError;         /* last failed renewal's code; 0 while renewals succeed */
   BlkLstLeaseFn renew;
} BlkLstLease;

/* What the LUN callbacks are given: the disk's open flags less the lock flag. */
typedef struct BlkLstMapContext {
   uint32_t openFlags;
} BlkLstMapContext;

typedef struct BlkLstExtent {
   DiskLibObject hdr;
   BlockListConnection *client;
   BlockList *map;
   char *path;                  /* owned copy of the extent line */
   uint32_t unitSize;           /* bytes */
   uint64_t numUnits;
   int32_t leaseId;             /* -1: no timer */
   BlkLstLease lease;
   BlkLstMapContext *mapContext;
} BlkLstExtent;

/* What a LUN's open handle stands for: the device path the lookup lent. */
typedef struct BlkLstLunHandle {
   AIOHandle aio;
   char *device;
} BlkLstLunHandle;

static Bool
DefaultBeginLunEnum(void *)
{
   return HostDeviceInfo_BeginLunEnum() == HOSTDEVICEINFO_LUN_SUCCESS;
}

static void
DefaultEndLunEnum(void *)
{
   HostDeviceInfo_EndLunEnum();
}

static char *
DefaultGetLunDevice(void *, const char *lunName)
{
   char *device = NULL;
   if (HostDeviceInfo_GetLunDevice(lunName, &device) != HOSTDEVICEINFO_LUN_SUCCESS) {
      free(device);
      return NULL;
   }
   return device;
}

static void
DefaultReleaseLunDevice(void *, char *devicePath)
{
   HostDeviceInfo_ReleaseLunDevice(devicePath);
   free(devicePath);
}

/* The host has no timer for the lease. */
static int32_t
DefaultAddLeaseTimer(void *, uint32_t, BlkLstLeaseFn, void *)
{
   return -1;
}

static void
DefaultRemoveLeaseTimer(void *, int32_t)
{
}

static const BlkLstPlatformOps defaultPlatformOps = {
   DefaultBeginLunEnum,     DefaultEndLunEnum,    DefaultGetLunDevice,
   DefaultReleaseLunDevice, DefaultAddLeaseTimer, DefaultRemoveLeaseTimer,
   NULL,
};

static const BlkLstPlatformOps *platformOps = &defaultPlatformOps;

const BlkLstPlatformOps *
BlkLstExtent_SetPlatformOps(const BlkLstPlatformOps *ops)
{
   const BlkLstPlatformOps *old = platformOps;
   platformOps = ops != NULL ? ops : &defaultPlatformOps;
   return old == &defaultPlatformOps ? NULL : old;
}

Bool
BlkLstExtent_IsBlkLstPath(const char *path)
{
   return path != NULL && strncasecmp(path, "blklst://", 9) == 0 && strchr(path, '@') != NULL;
}

const char *
BlkLstExtent_Err2String(uint32_t code)
{
   ASSERT(code >= 1 && code <= BLOCKLIST_MAX_ERROR);
   return BlockList_Err2String((BlockListError)code);
}

static BlkLstExtent *
BlkLstExtentGet(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &blklstExtentInterface);
   return (BlkLstExtent *)extentObj;
}

BlockList *
BlkLstExtent_GetMap(DiskLibObject *extentObj)
{
   return BlkLstExtentGet(extentObj)->map;
}

/* The zero LUN: no device behind it, its runs read as zeros. */
static Bool
IsZeroLun(const char *name)
{
   size_t n = strlen(BLKLST_ZERO_LUN);
   return strncmp(name, BLKLST_ZERO_LUN, n) == 0 && (name[n] == '\0' || name[n] == '/');
}

/* The LUN callbacks answer AIO-manager words; the client reads any non-zero one as a failure. */
static BlockListError
BlkLstOpenLun(BlockList *map, int32_t, const char *name, void **handle)
{
   const BlkLstMapContext *ctx = (const BlkLstMapContext *)BlockList_GetClientData(map);
   *handle = NULL;
   if ((ctx->openFlags & DISKLIB_OPEN_RDONLY) == 0) {
      Log(LGPFX "LUN %s: a block-list disk opens read-only\n", name);
      return (BlockListError)AIOMgr_MakeErrorErrno(EACCES);
   }
   if (IsZeroLun(name)) {
      return BLOCKLIST_SUCCESS;
   }
   char *device = platformOps->GetLunDevice(platformOps->ctx, name);
   if (device == NULL) {
      Log(LGPFX "LUN %s is not known on this host\n", name);
      return (BlockListError)AIOMgr_MakeErrorErrno(EINVAL);
   }
   int access = FILEIO_OPEN_ACCESS_READ;
   if ((ctx->openFlags & DISKLIB_OPEN_SYNC) != 0) {
      access |= FILEIO_ACCESS_SYNC;
   }
   AIOHandle aio = NULL;
   AIOMgrError aioErr = AIOMgr_Open(&aio, device, access, AIO_OPEN, "UnbufSAN");
   if (!AIOMgr_IsSuccess(aioErr)) {
      Log(LGPFX "LUN %s: cannot open %s: %s\n", name, device, AIOMgr_Err2StringEnglish(aioErr));
      platformOps->ReleaseLunDevice(platformOps->ctx, device);
      return (BlockListError)aioErr;
   }
   BlkLstLunHandle *lun = (BlkLstLunHandle *)Util_SafeCalloc(1, sizeof *lun);
   lun->aio = aio;
   lun->device = device;
   *handle = lun;
   return BLOCKLIST_SUCCESS;
}

static BlockListError
BlkLstCloseLun(BlockList *, int32_t, const char *, void **handle)
{
   BlkLstLunHandle *lun = (BlkLstLunHandle *)*handle;
   *handle = NULL;
   if (lun != NULL) {
      AIOMgr_Close(lun->aio);
      platformOps->ReleaseLunDevice(platformOps->ctx, lun->device);
      free(lun);
   }
   return BLOCKLIST_SUCCESS;
}

/* A failed renewal is kept: the lease is gone, so every later transfer fails with it. */
static void
BlkLstRenewLease(void *data)
{
   BlkLstLease *lease = (BlkLstLease *)data;
   BlockListError code = BlockList_Renew(lease->client, lease->map);
   if (code != BLOCKLIST_SUCCESS) {
      Log(LGPFX "Lease renewal failed: %d\n", (int)code);
      lease->leaseError = (uint32_t)code;
   }
}

/* blklst://disk@server?param/name; param and name are empty without '?'. */
static void
ParsePath(const char *extentLine, std::string *disk, std::string *server, std::string *param,
          std::string *name)
{
   std::string rest(extentLine + 9);
   size_t at = rest.find('@');
   *disk = rest.substr(0, at);
   rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
   size_t q = rest.find('?');
   *server = rest.substr(0, q);
   param->clear();
   name->clear();
   if (q != std::string::npos) {
      std::string tail = rest.substr(q + 1);
      size_t slash = tail.find('/');
      *param = tail.substr(0, slash);
      if (slash != std::string::npos) {
         *name = tail.substr(slash + 1);
      }
   }
}

static DiskLibError
BlkLstExtentOpen(uint32_t diskOpenFlags, DiskLibPermission, const char *extentLine,
                 const char *descBasePath, int32_t topSize, SectorType offset, SectorType size,
                 DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj)
{
   ASSERT(extentLine != NULL && descBasePath != NULL && newExtentObj != NULL);
   /* Enciphered block-list disks, or ones at an offset or of a given size, are not made. */
   ASSERT(cipherCtx == NULL && offset == 0 && size == 0);
   ASSERT(BlkLstExtent_IsBlkLstPath(extentLine));
   *newExtentObj = NULL;

   std::string disk, server, param, name;
   ParsePath(extentLine, &disk, &server, &param, &name);

   if (!platformOps->BeginLunEnum(platformOps->ctx)) {
      Log(LGPFX "This host cannot find SAN LUNs; %s is not opened\n", extentLine);
      return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
   }
   BlockListConnection *client = NULL;
   BlockList *map = NULL;
   BlkLstMapContext *ctx = NULL;
   BlockListError code = BlockList_Connect(BLOCKLIST_PROTOCOL_DEFAULT, server.c_str(),
                                           param.c_str(), name.c_str(), &client);
   if (code == BLOCKLIST_SUCCESS) {
      ctx = (BlkLstMapContext *)Util_SafeCalloc(1, sizeof *ctx);
      ctx->openFlags = diskOpenFlags & ~(uint32_t)BLKLST_CTX_DROPPED_FLAG;
      code = BlockList_GetBlockList(client, disk.c_str(), BLOCKLIST_MAPTYPE_VIRTDISK, ctx,
                                    BlkLstOpenLun, BlkLstCloseLun, &map);
   }
   /* A map without a unit cannot be told in sectors. */
   if (code == BLOCKLIST_SUCCESS && BlockList_GetBlockSize(map) <= 0) {
      Log(LGPFX "The map of %s has no unit size\n", extentLine);
      code = BLOCKLIST_INVALID_REPLY;
   }
   Bool ioStarted = FALSE;
   if (code == BLOCKLIST_SUCCESS) {
      code = BlockList_StartIO(map);
      ioStarted = code == BLOCKLIST_SUCCESS;
   }
   BlkLstExtent *be = NULL;
   if (code == BLOCKLIST_SUCCESS) {
      be = (BlkLstExtent *)DiskLibExtentAllocObj(&blklstExtentInterface, sizeof(BlkLstExtent),
                                                 topSize);
      be->client = client;
      be->map = map;
      be->path = Util_SafeStrdup(extentLine);
      be->unitSize = (uint32_t)BlockList_GetBlockSize(map);
      be->numUnits = BlockList_GetSize(map) / be->unitSize;
      be->mapContext = ctx;
      be->lease.client = client;
      be->lease.map = map;
      be->lease.renew = BlkLstRenewLease;
      be->leaseId = platformOps->AddLeaseTimer(platformOps->ctx, BLKLST_LEASE_PERIOD,
                                               be->lease.renew, &be->lease);
      if (be->leaseId == -1) {
         /* Without renewals the lease would lapse under the disk's reads. */
         Log(LGPFX "No lease timer for %s\n", extentLine);
         code = BLOCKLIST_RENEW_FAILED;
      }
   }
   if (code != BLOCKLIST_SUCCESS) {
      Log(LGPFX "Cannot open %s: %s\n", extentLine,
          code >= 0 && code <= BLOCKLIST_MAX_ERROR ? BlockList_Err2String(code) : "bad code");
      if (be != NULL) {
         free(be->path);
         free(be);
      }
      if (ioStarted) {
         BlockList_EndIO(map);
      }
      if (map != NULL) {
         BlockList_Done(client, map);
      }
      if (client != NULL) {
         BlockList_Disconnect(client);
      }
      free(ctx);
      platformOps->EndLunEnum(platformOps->ctx);
      return DiskLib_MakeError(DISKLIBERR_BLKLST, (uint32_t)code);
   }
   *newExtentObj = &be->hdr;
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
BlkLstExtentClose(DiskLibObject *extentObj)
{
   BlkLstExtent *be = BlkLstExtentGet(extentObj);
   if (be->leaseId != -1) {
      platformOps->RemoveLeaseTimer(platformOps->ctx, be->leaseId);
   }
   BlockList_EndIO(be->map);
   BlockList_Done(be->client, be->map);
   BlockList_Disconnect(be->client);
   platformOps->EndLunEnum(platformOps->ctx);
   free(be->mapContext);
   free(be->path);
   free(be);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
BlkLstExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
                VMIOVec *iov, CompletionRecord *completionRecord, Token *token)
{
   BlkLstExtentGet(extentObj);
   ASSERT(linkObj != NULL && chainObj != NULL && iov != NULL && completionRecord != NULL);
   return DiskLinkProcessRWv(linkObj, chainObj, extentObj, iov, completionRecord, HERE, token);
}

/* One run of a request: its LUN (NULL: zeros), where on it, how many bytes. */
typedef struct BlkLstPiece {
   BlkLstLunHandle *lun;
   uint64_t lunOffset;
   uint64_t bytes;
} BlkLstPiece;

/* A queued piece: its entries live until the manager is done with them. */
typedef struct BlkLstQueued {
   VMIOVec *piece;
   SafeQueueParam *param;
} BlkLstQueued;

static void
BlkLstPieceDone(void *data, uint32_t ioRequestId, uint64_t bytes, AIOMgrError err)
{
   BlkLstQueued *q = (BlkLstQueued *)data;
   SafeQueueParam *param = q->param;
   IOV_Free(q->piece);
   free(q);
   DiskLinkSafeQueueCB(param, ioRequestId, bytes, err);
}

/* The request's pieces, or why it cannot be done at all. */
static DiskLibError
BlkLstPlan(const BlkLstExtent *be, const VMIOVec *iov, std::vector<BlkLstPiece> *pieces)
{
   if (be->lease.leaseError != 0) {
      return DiskLib_MakeError(DISKLIBERR_BLKLST, be->lease.leaseError);
   }
   uint64_t offset = iov->startSector * DISKLIB_SECTOR_SIZE;
   for (uint64_t left = iov->numBytes; left > 0;) {
      void *lun = NULL;
      uint64_t lunOffset = 0, run = 0;
      BlockListError code = BlockList_Map(be->map, offset, &lun, &lunOffset, &run);
      if (code != BLOCKLIST_SUCCESS) {
         Log(LGPFX "%s: no run at byte %llu: %d\n", be->path, (unsigned long long)offset,
             (int)code);
         return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      }
      if (lun == NULL && !iov->read) {
         /* Nothing stores what is written over a run of zeros. */
         return DiskLib_MakeError(DISKLIBERR_RDONLY, 0);
      }
      uint64_t n = run < left ? run : left;
      pieces->push_back({ (BlkLstLunHandle *)lun, lunOffset, n });
      offset += n;
      left -= n;
   }
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
BlkLstExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *, VMIOVec *iov,
                  CompletionRecord *completionRecord)
{
   BlkLstExtent *be = BlkLstExtentGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL && iov->numBytes > 0);
   std::vector<BlkLstPiece> pieces;
   DiskLibError err = BlkLstPlan(be, iov, &pieces);
   if (!DiskLib_IsSuccess(err)) {
      DiskLinkCompletionRecordUpdate(completionRecord, iov->numBytes, err);
      return DISKLIBERR_ASYNC;
   }

   /* The pieces are cut in bytes: a run need not end on a sector. */
   VMIOVec *rest = IOV_Duplicate(iov);
   rest->numSectors = rest->numBytes;
   for (const BlkLstPiece &p : pieces) {
      VMIOVec *piece = IOV_Split(rest, p.bytes, 1);
      if (p.lun == NULL) {
         for (int i = 0; i < piece->numEntries; i++) {
            memset(piece->entries[i].iov_base, 0, piece->entries[i].iov_len);
         }
         IOV_Free(piece);
         DiskLinkCompletionRecordUpdate(completionRecord, p.bytes, DISKLIBERR_SUCCESS);
         continue;
      }
      BlkLstQueued *q = (BlkLstQueued *)Util_SafeCalloc(1, sizeof *q);
      q->piece = piece;
      q->param = DiskLinkAllocSafeQueueParam(completionRecord, p.bytes);
      AIOMgrError aioErr = AIOMgr_Queue(p.lun->aio, piece->entries, piece->numEntries,
                                        iov->read ? OP_READ : OP_WRITE, p.lunOffset, p.bytes, 0,
                                        BlkLstPieceDone, q);
      ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
   }
   IOV_Free(rest);
   return DISKLIBERR_ASYNC;
}

static DiskLibError
BlkLstExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   BlkLstExtent *be = BlkLstExtentGet(extentObj);
   ASSERT(out != NULL);
   *out = DiskLibExtentNewInfo(be->path, be->numUnits, be->numUnits * be->unitSize, TYPE_BLKLST);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
BlkLstExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info)
{
   BlkLstExtent *be = BlkLstExtentGet(extentObj);
   DiskLibExtentTakeInfoName(&be->path, info);
   return DISKLIBERR_SUCCESS;
}

/* A map property read as a number in base; dflt when it is absent or not a number. */
static uint32_t
PropertyNumber(const BlockList *map, const char *key, int base, uint32_t dflt)
{
   char *text = BlockList_GetProperty(map, key);
   uint32_t value = dflt;
   if (text != NULL && text[0] != '\0') {
      char *end = NULL;
      errno = 0;
      unsigned long long v = strtoull(text, &end, base);
      if (errno == 0 && *end == '\0' && v <= UINT32_MAX && text[0] != '-') {
         value = (uint32_t)v;
      }
   }
   free(text);
   return value;
}

static DiskLibError
BlkLstExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **out)
{
   BlkLstExtent *be = BlkLstExtentGet(extentObj);
   ASSERT(out != NULL);
   const BlockList *map = be->map;
   LegacyInfo *info = (LegacyInfo *)Util_SafeCalloc(1, sizeof *info);
   info->numDisks = 1;
   info->diskNum = 0;
   info->isChild = FALSE;
   info->totalCapacity = info->singleDiskSize = be->numUnits;
   info->generation = PropertyNumber(map, "CID", 16, 1);
   info->toolsVersion = PropertyNumber(map, "ddb.toolsVersion", 10, 0);
   info->virtualHWVersion = PropertyNumber(map, "ddb.virtualHWVersion", 10, 0);
   /* A server's adapter word this library does not know keeps the default. */
   info->adapterType = ADAPTER_BUSLOGIC;
   char *adapter = BlockList_GetProperty(map, "ddb.adapterType");
   if (adapter != NULL) {
      int type = DiskLibStr2AdapterType(adapter);
      if (type >= ADAPTER_IDE && type <= ADAPTER_LEGACYHBZ) {
         info->adapterType = (DiskLibAdapterType)type;
      }
      free(adapter);
   }
   LegacyRootGeometry *geo = &info->u.root;
   geo->cylinders = PropertyNumber(map, "ddb.geometry.cylinders", 10, 0);
   geo->heads = PropertyNumber(map, "ddb.geometry.heads", 10, 0);
   geo->sectors = PropertyNumber(map, "ddb.geometry.sectors", 10, 0);
   if (geo->cylinders == 0 || geo->heads == 0 || geo->sectors == 0) {
      uint64_t cylinders = be->numUnits / (8 * 64);
      geo->heads = 8;
      geo->sectors = 64;
      geo->cylinders = cylinders > UINT32_MAX ? UINT32_MAX : (uint32_t)cylinders;
   }
   *out = info;
   return DISKLIBERR_SUCCESS;
}

static Bool
BlkLstExtentWait(DiskLibObject *extentObj)
{
   BlkLstExtent *be = BlkLstExtentGet(extentObj);
   for (int32_t i = 0; i < be->map->lunCount; i++) {
      const BlkLstLunHandle *lun = (const BlkLstLunHandle *)be->map->luns[i].handle;
      if (lun != NULL && AIOMgr_Wait(lun->aio, 0, NULL)) {
         return TRUE;
      }
   }
   return FALSE;
}

const ExtentInterface blklstExtentInterface = {
   "blklst",
   BlkLstExtentOpen,
   BlkLstExtentClose,
   BlkLstExtentRWv,
   BlkLstExtentDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   DoNothingExtentWriteDescriptorLine,
   DoNothingExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   BlkLstExtentGetInfo,
   BlkLstExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   BlkLstExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   BlkLstExtentWait,
   DoNothingExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   DoNothingExtentGetAllocatedSize,
};
