/*
 * Partition lists of host devices and of open disks, the open-time check of
 * partitionedDevice disks, and the extent layouts of device creation.
 *
 * A list keeps its scan data (PartitionCreateMagic) because creation needs
 * the raw table copies and where each table lies; every DiskLibPartition
 * points at the scanner's entry inside that data.  Lists are built whole or
 * not at all: every failure frees what was made and hands out NULL.
 */
#include "disklib/diskLibDevice.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Turns partition scans into lists, and lists into extent layouts for new disks. A device and an
// open disk differ in their reader callback and in where the capacity comes from; both then go
// through DeviceCreateScanPartitions. For existing partitionedDevice disks, the extents or the
// disk's own table are matched against the device's list. Creation runs the other way:
// LayOutDevice walks a list and hides unselected partitions in its table copies, the copies are
// written to a file, and SetCustom packs the extents.
#define LGPFX "DEVCREAT: "
#define LIBPFX "DISKLIB-LIB   : "

// Releases a list together with its scan data. The magic pointer in each partition is borrowed
// from the scanner's list, so Partition_FreeList releases those entries, not the loop. Half-built
// lists work too, because NewList zeroes the pointers and the count.
void
DiskLib_FreePartitionList(DiskLibPartitionList *list)
{
   if (list == NULL) {
      return;
   }
   for (int32_t i = 0; i < list->numPartitions; i++) {
      free(list->partition[i].type);
   }
   free(list->partition);
   free(list->deviceName);
   PartitionCreateMagic *pcm = list->magic;
   if (pcm != NULL) {
      free(pcm->deviceName);
      free(pcm->partTableStart);
      Partition_FreeList(pcm->partitionList);
      free(pcm);
   }
   free(list);
}

static DiskLibError
DevError(DiskLibErrorType type)
{
   return DiskLib_MakeError(type, 0);
}

static void
AddTableStart(PartitionCreateMagic *pcm, SectorType start)
{
   pcm->partTableStart = (SectorType *)realloc(
      pcm->partTableStart, (size_t)(pcm->numPartitionTables + 1) * sizeof(SectorType));
   ASSERT_MEM_ALLOC(pcm->partTableStart);
   pcm->partTableStart[pcm->numPartitionTables++] = start;
}

static void
AddPartition(DiskLibPartitionList *dlpl, Partition *p)
{
   dlpl->partition = (DiskLibPartition *)realloc(
      dlpl->partition, (size_t)(dlpl->numPartitions + 1) * sizeof(DiskLibPartition));
   ASSERT_MEM_ALLOC(dlpl->partition);
   DiskLibPartition *dp = &dlpl->partition[dlpl->numPartitions++];
   dp->accessible = FALSE;
   dp->start = p->start;
   dp->size = p->size;
   dp->type = Util_SafeStrdup(Partition_Id2Name(p->type, p->id));
   dp->magic = p;
}

// Keeps ordinary partitions as list entries and records where the tables lie. On failure nothing
// is freed here: whatever was gathered stays attached to dlpl, and the caller must pass that to
// DiskLib_FreePartitionList.
DiskLibError
DeviceCreateScanPartitions(DiskLibPartitionList *dlpl, PartitionCreateMagic *pcm,
                           PartitionReadFunc reader, void *hndl)
{
   PartitionList *scan = Partition_Scan(reader, hndl);
   if (scan == NULL) {
      Warning(LGPFX "Unable to read partitions from device\n");
      return DevError(DISKLIBERR_INVALIDDEVICE);
   }
   pcm->partitionList = scan;
   dlpl->magic = pcm;
   // The table at sector 0 has no partition entry that stands for it, so it is added by hand;
   // extended entries in the loop supply the others.
   AddTableStart(pcm, 0);

   SectorType cap = pcm->capacity;
   for (Partition *p = scan->items; p != NULL; p = p->next) {
      // An extended partition is a container whose first sector holds another table, so its start
      // is recorded as a table position and it never becomes a list entry.
      if (Partition_IsExtended(p->type, p->id)) {
         AddTableStart(pcm, p->start);
         continue;
      }
      if (p->type != PARTITION_TYPE_BIOS) {
         NOT_TESTED();
         Log(LGPFX "Non-BIOS partition type encountered. Skipping.\n");
         continue;
      }
      if (p->size == 0) {
         NOT_TESTED();
         Log(LGPFX "Zero size partition encountered. Skipping.\n");
         continue;
      }
      if (p->start == 0) {
         NOT_TESTED();
         Log(LGPFX "Start sector 0 partition encountered. Skipping.\n");
         continue;
      }
      // Unlike the skips above, this rejects the whole scan: a flag such as 0x17 suggests that the
      // sector is not a partition table at all.
      if (p->active != 0 && p->active != 0x80) {
         Log(LGPFX "Bogus partition table detected. Invalid active flag.\n");
         return DevError(DISKLIBERR_INVALIDPARTITIONTABLE);
      }
      // The single comparisons come first, so the sum is taken of values within the capacity. With
      // a capacity of 1000, start 900 and size 100 passes, while size 101 is refused.
      if (p->start >= cap || p->size > cap || (SectorType)p->start + p->size > cap) {
         Log(LGPFX "Bogus partition table detected. Invalid start/size.\n");
         return DevError(DISKLIBERR_INVALIDPARTITIONTABLE);
      }
      AddPartition(dlpl, p);
   }

   Log(LGPFX "PartitionTables : %d\n", (int)pcm->numPartitionTables);
   for (int32_t i = 0; i < pcm->numPartitionTables; i++) {
      Log(LGPFX "At %" PRIu64 "\n", pcm->partTableStart[i]);
   }
   return DISKLIBERR_SUCCESS;
}

Bool
DeviceCreatePartitionReader(void *readData, uint32_t startSector, int numSector, void *buf)
{
   if (numSector <= 0) {
      return FALSE;
   }
   // The byte count and the offset are both computed in 64 bits, since startSector is 32 bits wide
   // and its byte offset can exceed that range.
   uint64_t bytes = (uint64_t)numSector * DISKLIB_SECTOR_SIZE;
   struct iovec v = { buf, (size_t)bytes };
   AIOMgrError aioErr = AIOMgr_Queue((AIOHandle)readData, &v, 1, OP_READ,
                                     (uint64_t)startSector * DISKLIB_SECTOR_SIZE, bytes, 0,
                                     NULL, NULL);
   if (!AIOMgr_IsSuccess(aioErr)) {
      NOT_TESTED();
      return FALSE;
   }
   return TRUE;
}

Bool
DiskLibPartitionReader(void *readData, uint32_t startSector, int numSector, void *buf)
{
   if (numSector <= 0) {
      return FALSE;
   }
   DiskLibError err = DiskLib_Read((DiskHandle)readData, startSector, (SectorType)numSector,
                                   (uint8_t *)buf, NULL, NULL);
   if (!DiskLib_IsSuccess(err)) {
      NOT_TESTED();
      return FALSE;
   }
   return TRUE;
}

/* A new list with its scan data attached, so one free releases both. */
static DiskLibPartitionList *
NewList(void)
{
   DiskLibPartitionList *dlpl = (DiskLibPartitionList *)Util_SafeCalloc(1, sizeof *dlpl);
   dlpl->magic = (PartitionCreateMagic *)Util_SafeCalloc(1, sizeof *dlpl->magic);
   return dlpl;
}

static DiskLibError
ListFromDevice(const char *deviceName, DiskLibPartitionList *dlpl)
{
   if (!DiskLibDeviceIsBlockDevice(deviceName)) {
      Log(LGPFX "'%s' does not appear to be a device\n", deviceName);
      return DevError(DISKLIBERR_INVALIDDEVICE);
   }
   AIOHandle handle = NULL;
   AIOMgrError aioErr = AIOMgr_Open(&handle, deviceName, FILEIO_OPEN_ACCESS_READ, AIO_OPEN,
                                    diskLibMiscOptions.defaultSimpleAioMgr);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   PartitionCreateMagic *pcm = dlpl->magic;
   // The facts must be known before the scan, which checks partitions against pcm->capacity; a
   // capacity left at zero would make it reject the first ordinary partition.
   DiskLibError err = DiskLibDeviceGetFacts(deviceName, &pcm->capacity, &pcm->physGeo,
                                            &pcm->biosGeo, &pcm->isIde);
   if (DiskLib_IsSuccess(err)) {
      pcm->deviceName = Util_SafeStrdup(deviceName);
      dlpl->deviceName = Util_SafeStrdup(deviceName);
      err = DeviceCreateScanPartitions(dlpl, pcm, DeviceCreatePartitionReader, handle);
   }
   AIOMgr_Close(handle);
   return err;
}

DiskLibError
DiskLib_GetPartitionListFromDevice(const char *deviceName, DiskLibPartitionList **pPartList)
{
   ASSERT(pPartList != NULL);
   *pPartList = NULL;
   if (deviceName == NULL) {
      return DevError(DISKLIBERR_INVAL);
   }
   DiskLibPartitionList *dlpl = NewList();
   DiskLibError err = ListFromDevice(deviceName, dlpl);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Failed to get partition list of '%s': %s (%d).\n", deviceName,
          DiskLib_Err2StringEnglish(err), (int)err);
      DiskLib_FreePartitionList(dlpl);
      return err;
   }
   *pPartList = dlpl;
   return DISKLIBERR_SUCCESS;
}

/* The chain's information of a valid handle (freed with the holder). */
class ChainInfoGuard {
public:
   // info_ is already NULL when the body runs, so a GetInfo that fails without setting it leaves
   // the destructor nothing to free. The handle is not checked here; callers must validate it
   // first.
   explicit ChainInfoGuard(DiskHandle handle)
      : iface_((const ChainInterface *)handle->hdr->iface)
   {
      err_ = iface_->GetInfo(handle->hdr, &info_);
   }
   ~ChainInfoGuard()
   {
      if (info_ != NULL) {
         iface_->FreeInfo(info_);
      }
   }
   ChainInfoGuard(const ChainInfoGuard &) = delete;
   ChainInfoGuard &operator=(const ChainInfoGuard &) = delete;

   DiskLibError err() const { return err_; }
   // Top and Bottom may be used only after err() reports success, since they dereference info_
   // unchecked. In a chain of one link both return the same link.
   const DiskLinkInfo *Top() const { return info_->linkInfo[0]; }
   const DiskLinkInfo *Bottom() const { return info_->linkInfo[info_->numLinks - 1]; }

private:
   const ChainInterface *iface_;
   DiskChainInfo *info_ = NULL;
   DiskLibError err_;
};

DiskLibError
DiskLibGetPartitionListFromHandle(DiskHandle handle, DiskLibPartitionList **pPartList)
{
   ASSERT(pPartList != NULL);
   *pPartList = NULL;
   if (!DiskLibHandleIsValid(handle)) {
      return DevError(DISKLIBERR_INVAL);
   }
   /*
    * The capacity comes from the chain rather than DiskLib_GetInfo: that
    * would read the device's own list first for a partitionedDevice disk.
    */
   SectorType capacity;
   {
      ChainInfoGuard ci(handle);
      if (!DiskLib_IsSuccess(ci.err())) {
         return ci.err();
      }
      capacity = ci.Top()->capacity;
   }
   DiskLibPartitionList *dlpl = NewList();
   // The geometry and deviceName stay zero, so DiskLibPartitionedDeviceCreateParam refuses a list
   // made here.
   dlpl->magic->capacity = capacity;
   DiskLibError err = DeviceCreateScanPartitions(dlpl, dlpl->magic, DiskLibPartitionReader,
                                                 handle);
   if (!DiskLib_IsSuccess(err)) {
      DiskLib_FreePartitionList(dlpl);
      return err;
   }
   *pPartList = dlpl;
   return DISKLIBERR_SUCCESS;
}

/* The first extent on a block device, logged; NULL (logged) when there is none. */
static const char *
LinkDevice(const DiskLinkInfo *linkInfo)
{
   // The returned name points into linkInfo and lives only as long as that structure. The search
   // stops at the first match, so later extents on another device go unnoticed.
   for (int i = 0; i < linkInfo->numExtents; i++) {
      const char *name = linkInfo->extentInfo[i]->fileName;
      if (name != NULL && DiskLibDeviceIsBlockDevice(name)) {
         Log(LGPFX "Found a device: %s\n", name);
         return name;
      }
   }
   Log(LGPFX "Your disk doesn't have a single partition selected.  Please regenerate.\n");
   return NULL;
}

/* Marks the partitions that flat extents of the link start at. */
static DiskLibError
MarkAccessible(const DiskLinkInfo *linkInfo, DiskLibPartitionList *pl)
{
   // Extents and partitions are walked together, offset being the disk sector where extent e
   // starts. Neither is reset, so the partitions must come in ascending start order.
   int e = 0;
   SectorType offset = 0;
   for (int32_t i = 0; i < pl->numPartitions; i++) {
      DiskLibPartition *p = &pl->partition[i];
      // With extent lengths 63, 1000 and 500 and partitions at 63 and 1063, the first partition
      // stops at extent 1 and the second at extent 2. A partition at 100 would carry offset from
      // 63 to 1063 and be reported as a mismatch.
      while (e < linkInfo->numExtents && offset < p->start) {
         offset += linkInfo->extentInfo[e]->length;
         e++;
      }
      if (e >= linkInfo->numExtents || offset != p->start) {
         Log(LGPFX "Partition mismatch!\n");
         return DevError(DISKLIBERR_PARTMISMATCH);
      }
      // A zero extent may also begin at a partition's start, which is how an unselected partition
      // is laid out, so the extent type decides.
      p->accessible = linkInfo->extentInfo[e]->extentType == TYPE_FLAT;
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskLibGetPartitionList(const DiskLinkInfo *linkInfo, DiskLibPartitionList **outPL)
{
   ASSERT(linkInfo != NULL && outPL != NULL);
   ASSERT(linkInfo->createType == CREATETYPE_PARTITIONEDDEVICE);
   *outPL = NULL;
   DiskLibPartitionList *pl = NULL;
   DiskLibError err;
   const char *device = LinkDevice(linkInfo);
   if (device == NULL) {
      err = DevError(DISKLIBERR_PARTMISMATCH);
   } else {
      err = DiskLib_GetPartitionListFromDevice(device, &pl);
      if (DiskLib_IsSuccess(err)) {
         err = MarkAccessible(linkInfo, pl);
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      // pl is still NULL when no device was found or its list could not be read, which the free
      // routine accepts. A list whose extents did not match is released here.
      DiskLib_FreePartitionList(pl);
      Log(LGPFX "GetPartitionList failed: %s (%d).\n", DiskLib_Err2StringEnglish(err),
          (int)err);
      return err;
   }
   *outPL = pl;
   return DISKLIBERR_SUCCESS;
}

/* The device's partitions against those the disk's own table shows. */
static DiskLibError
CompareLists(const DiskLibPartitionList *device, const DiskLibPartitionList *disk)
{
   // Equal counts are required first because the loop pairs the two lists by index.
   if (device->numPartitions != disk->numPartitions) {
      Log(LGPFX "num Partition mismatch!\n");
      return DevError(DISKLIBERR_PARTMISMATCH);
   }
   const char *hidden = Partition_Id2Name(PARTITION_TYPE_BIOS, PARTITION_ID_HIDDEN);
   for (int32_t i = 0; i < device->numPartitions; i++) {
      const DiskLibPartition *d = &device->partition[i];
      const DiskLibPartition *v = &disk->partition[i];
      if (d->start != v->start || d->size != v->size) {
         Log(LGPFX "Partition start or size mismatch\n");
         return DevError(DISKLIBERR_PARTMISMATCH);
      }
      // The disk hides the partitions it does not map; the device shows their real type.
      if (strcmp(v->type, hidden) != 0 && strcasecmp(d->type, v->type) != 0) {
         Log(LGPFX "Partition type mismatch\n");
         return DevError(DISKLIBERR_PARTMISMATCH);
      }
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskLibPartitionedDeviceSanity(DiskHandle handle)
{
   ASSERT(DiskLibHandleIsValid(handle));
   ChainInfoGuard ci(handle);
   if (!DiskLib_IsSuccess(ci.err())) {
      return ci.err();
   }
   const DiskLinkInfo *bottom = ci.Bottom();
   if (bottom->createType != CREATETYPE_PARTITIONEDDEVICE) {
      return DISKLIBERR_SUCCESS;
   }
   const char *device = LinkDevice(bottom);
   if (device == NULL) {
      return DevError(DISKLIBERR_PARTMISMATCH);
   }
   // Both start as NULL so that the two frees at the end work whichever step failed. device stays
   // valid meanwhile because ci still holds the link information.
   DiskLibPartitionList *devList = NULL;
   DiskLibPartitionList *diskList = NULL;
   DiskLibError err = DiskLib_GetPartitionListFromDevice(device, &devList);
   if (DiskLib_IsSuccess(err)) {
      err = DiskLibGetPartitionListFromHandle(handle, &diskList);
   }
   if (DiskLib_IsSuccess(err)) {
      err = CompareLists(devList, diskList);
   }
   DiskLib_FreePartitionList(devList);
   DiskLib_FreePartitionList(diskList);
   return err;
}

DiskLibError
DiskLibDeviceFillInfo(const DiskLinkInfo *bottom, DiskLibInfo *info)
{
   ASSERT(info != NULL && info->partitionList == NULL);
   DiskLibPartitionList *pl = NULL;
   DiskLibError err = DiskLibGetPartitionList(bottom, &pl);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // The old name is released only once the list is in hand, so a failure leaves info untouched.
   // The new name is a copy because the list keeps and frees its own.
   free(info->deviceName);
   info->deviceName = Util_SafeStrdup(pl->deviceName);
   info->partitionList = pl;
   return DISKLIBERR_SUCCESS;
}

/* The custom form of a device parameter, its extents copied into one array. */
static void
SetCustom(const DiskLibCreateParam *param, const char *descriptorFile,
          const std::vector<DiskLibExtentCreateParam> &extents, DiskLibCreateParam *custom)
{
   // Zeroing gives the fields not assigned below a defined value. The extent array is new, but
   // descriptorFile and the backing names are borrowed and must outlive custom.
   memset(custom, 0, sizeof *custom);
   custom->adapterType = param->adapterType;
   custom->type = CREATETYPE_CUSTOM;
   custom->cryptoType = param->cryptoType;
   custom->u.custom.descriptorFile = descriptorFile;
   custom->u.custom.numExtents = (int)extents.size();
   custom->u.custom.extent = (DiskLibExtentCreateParam *)Util_SafeCalloc(
      extents.size(), sizeof(DiskLibExtentCreateParam));
   std::copy(extents.begin(), extents.end(), custom->u.custom.extent);
}

/* A flat extent on file at offset, or (file NULL) a zero extent. */
static DiskLibExtentCreateParam
ExtentOn(const char *file, SectorType length, SectorType offset)
{
   DiskLibExtentCreateParam e;
   memset(&e, 0, sizeof e);
   // A zero extent has no storage behind it, so it carries the placeholder name and offset 0
   // whatever offset was passed.
   e.backingFile = file != NULL ? file : DISKLIB_DEVICE_ZERO_NAME;
   e.perm = PERM_RW;
   e.length = length;
   e.type = file != NULL ? TYPE_FLAT : TYPE_ZERO;
   e.u.flat.backingFileOffset = file != NULL ? offset : 0;
   return e;
}

static DiskLibExtentCreateParam
Zeros(SectorType length)
{
   return ExtentOn(NULL, length, 0);
}

void
DiskLibFullDeviceCreateParam(const DiskLibCreateParam *param, SectorType capacity,
                             DiskLibCreateParam *custom)
{
   ASSERT(param != NULL && custom != NULL && param->type == CREATETYPE_FULLDEVICE);
   ASSERT(param->u.fullDevice.deviceName != NULL);
   // A single flat extent covers the device: a capacity of 2048 gives length 2048 at backing
   // offset 0.
   std::vector<DiskLibExtentCreateParam> extents(
      1, ExtentOn(param->u.fullDevice.deviceName, capacity, 0));
   SetCustom(param, param->u.fullDevice.descriptorFile, extents, custom);
}

DiskLibError
DiskLibCreatePartitionedDeviceTables(const char *tablePath, const PartitionCreateMagic *pcm)
{
   size_t bytes = (size_t)pcm->numPartitionTables * PARTITION_TABLE_BYTES;
   // The buffer must hold one full copy per recorded table, since the layout finds table n at
   // sector n * PARTITION_TABLE_SECTORS of this file.
   ASSERT(pcm->partitionList != NULL && DynBuf_GetSize(&pcm->partitionList->PTdata) == bytes);

   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   FileIOResult r = FileIO_Open(&fd, tablePath, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                FILEIO_OPEN_CREATE_SAFE);
   if (r != FILEIO_SUCCESS) {
      // Nothing of ours to remove: an existing file there is someone else's.
      Log(LIBPFX "Couldn't create partition table backing file.\n");
      return DiskLib_MakeErrorFromFileIO(r);
   }
   size_t written = 0;
   r = FileIO_Write(&fd, DynBuf_Get(&pcm->partitionList->PTdata), bytes, &written);
   FileIO_Close(&fd);
   if (r != FILEIO_SUCCESS) {
      Log(LIBPFX "Failed to write partition table. (%d)\n", (int)r);
      // The file was created by this call, so a failed write removes it again instead of leaving a
      // partial table behind.
      File_Unlink(tablePath);
      return DiskLib_MakeErrorFromFileIO(r);
   }
   return DISKLIBERR_SUCCESS;
}

/*
 * The walk over the device: one extent per step, partitions first, then a
 * table sector, else zeros up to whichever comes next.  The list comes from
 * a caller, so overlaps are refused instead of walking backwards.
 */
static DiskLibError
LayOutDevice(DiskLibPartitionList *pl, const char *tablePath,
             std::vector<DiskLibExtentCreateParam> *extents)
{
   PartitionCreateMagic *pcm = pl->magic;
   const SectorType cap = pcm->capacity;
   // A table extent never reaches into the next table's copy.
   const SectorType tableSectors =
      std::min<SectorType>(pcm->physGeo.sectors, PARTITION_TABLE_SECTORS);
   // pos is the first sector not yet covered, while pi and ti index the next partition and table.
   // tableOffset counts sectors in the table file, not on the device.
   SectorType pos = 0;
   SectorType tableOffset = 0;
   int32_t pi = 0;
   int32_t ti = 0;

   // With capacity 1000, a table at 0, 63 sectors per track and an accessible partition of 500
   // sectors at 63, the extents are table 63, flat 500 and zeros 437. With the partition at 100,
   // zeros of 37 come before it.
   while (pos < cap) {
      if (pi < pl->numPartitions) {
         const DiskLibPartition *p = &pl->partition[pi];
         // A start below pos means an overlap with sectors already laid out. The size is compared
         // with cap - p->start because p->start + p->size could wrap.
         if (p->start < pos || p->size == 0 || p->start > cap || p->size > cap - p->start) {
            Log(LIBPFX "Partition at %" PRIu64 " overlaps or leaves the device\n", p->start);
            return DevError(DISKLIBERR_INVAL);
         }
      }
      // A table start falls behind pos when a partition has covered it; going on would leave that
      // table's copy unmapped.
      if (ti < pcm->numPartitionTables && pcm->partTableStart[ti] < pos) {
         Log(LIBPFX "Partition table at %" PRIu64 " lies inside a partition\n",
             pcm->partTableStart[ti]);
         return DevError(DISKLIBERR_INVAL);
      }
      if (pi == pl->numPartitions) {
         extents->push_back(Zeros(cap - pos));
         break;
      }
      DiskLibPartition *p = &pl->partition[pi];
      if (pos == p->start) {
         if (p->accessible) {
            extents->push_back(ExtentOn(pcm->deviceName, p->size, p->start));
         } else {
            // Hiding alters the table copies in the caller's scan data, so it has to happen before
            // they are written out. A partition without a scanner entry cannot be hidden and is
            // refused.
            if (p->magic == NULL || !Partition_Hide(pcm->partitionList, p->magic)) {
               Log(LIBPFX "Couldn't hide partition\n");
               return DevError(DISKLIBERR_INVAL);
            }
            extents->push_back(Zeros(p->size));
         }
         pos += p->size;
         pi++;
      } else if (ti < pcm->numPartitionTables && pos == pcm->partTableStart[ti]) {
         // p->start is above pos here, so a zero length means that physGeo.sectors is zero. A near
         // partition shortens the extent: at pos 0 with 63 sectors per track and a partition at
         // 32, the length is 32.
         SectorType length = std::min(tableSectors, p->start - pos);
         if (length == 0) {
            Log(LIBPFX "No sectors per track to map the partition table at %" PRIu64 "\n",
                pos);
            return DevError(DISKLIBERR_INVAL);
         }
         extents->push_back(ExtentOn(tablePath, length, tableOffset));
         // Copies lie a full PARTITION_TABLE_SECTORS apart in the file, even when the extent maps
         // fewer sectors.
         tableOffset += PARTITION_TABLE_SECTORS;
         ti++;
         pos += length;
      } else {
         SectorType end = p->start;
         if (ti < pcm->numPartitionTables) {
            end = std::min(end, pcm->partTableStart[ti]);
         }
         // The branches above dealt with starts equal to pos and the checks refused lower ones, so
         // end is beyond pos and the walk advances.
         extents->push_back(Zeros(end - pos));
         pos = end;
      }
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskLibPartitionedDeviceCreateParam(const DiskLibCreateParam *param, const char *tablePath,
                                    DiskLibCreateParam *custom)
{
   ASSERT(param != NULL && tablePath != NULL && custom != NULL);
   ASSERT(param->type == CREATETYPE_PARTITIONEDDEVICE);
   // Cleared before the first return, so DiskLibDeviceFreeCreateParam can also be called on custom
   // after a failure.
   memset(custom, 0, sizeof *custom);
   DiskLibPartitionList *pl = param->u.partitionedDevice.partitionList;
   if (pl == NULL || pl->magic == NULL || pl->magic->partitionList == NULL ||
       pl->magic->deviceName == NULL) {
      return DevError(DISKLIBERR_INVAL);
   }
   std::vector<DiskLibExtentCreateParam> extents;
   DiskLibError err = LayOutDevice(pl, tablePath, &extents);
   if (DiskLib_IsSuccess(err)) {
      // Runs after the layout so that the file receives the hidden types, and so that a refused
      // list creates no file.
      err = DiskLibCreatePartitionedDeviceTables(tablePath, pl->magic);
   }
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   SetCustom(param, param->u.partitionedDevice.descriptorFile, extents, custom);
   return DISKLIBERR_SUCCESS;
}

void
DiskLibDeviceFreeCreateParam(DiskLibCreateParam *custom)
{
   if (custom == NULL) {
      return;
   }
   // Just the array is released, since the names in its extents are borrowed. Resetting the
   // pointer and count lets a second call pass without effect.
   free(custom->u.custom.extent);
   custom->u.custom.extent = NULL;
   custom->u.custom.numExtents = 0;
}
