/*
 * Host disk handles.  A creation runs on the asynchronous queue because
 * writing a preallocated disk can take long; an open runs on the caller's
 * thread.  The record keeps the disk open until the handle goes.
 */
#include "kilnor/kilnorHostDisk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"
#include "misc/panic.h"
#include "misc/util.h"

#define KILNOR_ASYNCOP_CREATE_HOST_DISK 29

typedef struct KilnorHostDisk {
   char *path;
   char *devicePath;
   int32_t diskType;
   int32_t diskAdapterType;
   int64_t capacity;
   int32_t hwVersion;
   DiskHandle disk;
} KilnorHostDisk;

#define HOSTDISK_ROW(id, type) {(id), (type), KILNOR_STORAGE_COMPUTED, 1, NULL, NULL, NULL, 0, \
                                FALSE, NULL, NULL, NULL}

static const KilnorPropertyDesc hostDiskProperties[] = {
   HOSTDISK_ROW(KILNOR_PROPERTY_HOST_DISK_PATH, KILNOR_PROPERTYTYPE_STRING),
   HOSTDISK_ROW(KILNOR_PROPERTY_HOST_DISK_DEVICE_PATH, KILNOR_PROPERTYTYPE_STRING),
   HOSTDISK_ROW(KILNOR_PROPERTY_HOST_DISK_TYPE, KILNOR_PROPERTYTYPE_INTEGER),
   HOSTDISK_ROW(KILNOR_PROPERTY_HOST_DISK_ADAPTER_TYPE, KILNOR_PROPERTYTYPE_INTEGER),
   HOSTDISK_ROW(KILNOR_PROPERTY_HOST_DISK_HW_VERSION, KILNOR_PROPERTYTYPE_INTEGER),
   HOSTDISK_ROW(KILNOR_PROPERTY_HOST_DISK_CAPACITY, KILNOR_PROPERTYTYPE_INT64),
   HOSTDISK_ROW(0, 0),
};

static Bool
IsHostDiskId(int id)
{
   for (const KilnorPropertyDesc *d = hostDiskProperties; d->id != 0; d++) {
      if (d->id == id) {
         return TRUE;
      }
   }
   return FALSE;
}

static KilnorHostDisk *
RecordOf(KilnorHandleRecord *rec)
{
   return rec != NULL ? (KilnorHostDisk *)rec->object : NULL;
}

static char *
Dup(const char *s)
{
   return Util_SafeStrdup(s != NULL ? s : "");
}

static KilnorError
GetString(KilnorHandleRecord *rec, int id, char **out)
{
   KilnorHostDisk *d = RecordOf(rec);
   if (d == NULL || out == NULL) {
      return KILNOR_INVALID_ARG;
   }
   switch (id) {
   case KILNOR_PROPERTY_HOST_DISK_PATH:
      *out = Dup(d->path);
      return KILNOR_OK;
   case KILNOR_PROPERTY_HOST_DISK_DEVICE_PATH:
      *out = Dup(d->devicePath);
      return KILNOR_OK;
   default:
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
}

static KilnorError
GetInt(KilnorHandleRecord *rec, int id, int32_t *out)
{
   KilnorHostDisk *d = RecordOf(rec);
   if (d == NULL || out == NULL) {
      return KILNOR_INVALID_ARG;
   }
   switch (id) {
   case KILNOR_PROPERTY_HOST_DISK_TYPE:
      *out = d->diskType;
      return KILNOR_OK;
   case KILNOR_PROPERTY_HOST_DISK_ADAPTER_TYPE:
      *out = d->diskAdapterType;
      return KILNOR_OK;
   case KILNOR_PROPERTY_HOST_DISK_HW_VERSION:
      *out = d->hwVersion;
      return KILNOR_OK;
   default:
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
}

static KilnorError
GetInt64(KilnorHandleRecord *rec, int id, int64_t *out)
{
   KilnorHostDisk *d = RecordOf(rec);
   if (d == NULL || out == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (id != KILNOR_PROPERTY_HOST_DISK_CAPACITY) {
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
   *out = d->capacity;
   return KILNOR_OK;
}

static KilnorError
ReadOnly(KilnorHandleRecord *rec, int id)
{
   if (RecordOf(rec) == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return IsHostDiskId(id) ? KILNOR_READ_ONLY_PROPERTY_ERROR : KILNOR_UNRECOGNIZED_PROPERTY;
}

static KilnorError SetString(KilnorHandleRecord *rec, int id, const char *) { return ReadOnly(rec, id); }
static KilnorError SetInt(KilnorHandleRecord *rec, int id, int32_t) { return ReadOnly(rec, id); }
static KilnorError SetInt64(KilnorHandleRecord *rec, int id, int64_t) { return ReadOnly(rec, id); }

static void
FreeHostDisk(void *object)
{
   KilnorHostDisk *d = (KilnorHostDisk *)object;
   if (d == NULL) {
      return;
   }
   if (d->disk != NULL) {
      DiskLib_Close(d->disk);
   }
   free(d->path);
   free(d->devicePath);
   free(d);
}

static KilnorTypeOps
MakeOps()
{
   KilnorTypeOps ops = {};
   ops.GetStringProperty = GetString;
   ops.SetStringProperty = SetString;
   ops.GetIntProperty = GetInt;
   ops.SetIntProperty = SetInt;
   ops.GetInt64Property = GetInt64;
   ops.SetInt64Property = SetInt64;
   ops.FreeObject = FreeHostDisk;
   return ops;
}

static const KilnorTypeOps hostDiskOps = MakeOps();

void
KilnorHostDisk_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_HOST_DISK, &hostDiskOps, hostDiskProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_HOST_DISK, hostDiskProperties);
   });
   KilnorJob_Setup();
}

/* The disk library's open flags for ours. */
static uint32_t
DiskOpenFlags(uint32_t flags, Bool withReadOnly)
{
   uint32_t f = 0;
   if (flags & KILNOR_HOSTDISK_OPEN_NOIO) {
      f |= DISKLIB_OPEN_NOIO;
   }
   if (flags & KILNOR_HOSTDISK_OPEN_LOCKED) {
      f |= DISKLIB_OPEN_LOCKED;
   }
   if (withReadOnly && (flags & KILNOR_HOSTDISK_OPEN_RDONLY)) {
      f |= DISKLIB_OPEN_RDONLY;
   }
   return f;
}

/* Our disk type of a disk-library create type; 0 when it has none. */
static int32_t
DiskTypeOf(int createType)
{
   switch (createType) {
   case CREATETYPE_MONOLITHICSPARSE: return KILNOR_DISKTYPE_MONOLITHIC_SPARSE;
   case CREATETYPE_MONOLITHICFLAT: return KILNOR_DISKTYPE_MONOLITHIC_FLAT;
   case CREATETYPE_2GBMAXEXTENTSPARSE: return KILNOR_DISKTYPE_SPLIT_SPARSE;
   case CREATETYPE_2GBMAXEXTENTFLAT: return KILNOR_DISKTYPE_SPLIT_FLAT;
   case CREATETYPE_LEGACYSPARSE: return KILNOR_DISKTYPE_LEGACY_SPARSE;
   case CREATETYPE_FULLDEVICE: return KILNOR_DISKTYPE_FULL_DEVICE;
   case CREATETYPE_PARTITIONEDDEVICE: return KILNOR_DISKTYPE_PARTITIONED_DEVICE;
   case CREATETYPE_ZOLT: return KILNOR_DISKTYPE_ZOLT;
   default: return 0;
   }
}

int32_t
KilnorHostDisk_TypeOfCreateType(int createType)
{
   return DiskTypeOf(createType);
}

/* The adapter type a disk's database names; 0 for an unknown text. */
static int32_t
AdapterTypeOf(const char *text)
{
   static const struct {
      const char *name;
      int32_t type;
   } names[] = {
      { "ide", KILNOR_DISKADAPTER_IDE },
      { "buslogic", KILNOR_DISKADAPTER_BUSLOGIC },
      { "lsilogic", KILNOR_DISKADAPTER_LSILOGIC },
      { "legacyHBZ", KILNOR_DISKADAPTER_LEGACY },
   };
   for (const auto &n : names) {
      if (text != NULL && strcasecmp(text, n.name) == 0) {
         return n.type;
      }
   }
   return 0;
}

/*
 * Fills the create parameters of one of our disk types (the path and device
 * path stay owned by the caller).
 */
static KilnorError
FillCreateParam(int32_t diskType, int32_t adapterType, int64_t capacityBytes, const char *path,
                const char *devicePath, DiskLibCreateParam *cp)
{
   memset(cp, 0, sizeof *cp);
   switch (adapterType) {
   case KILNOR_DISKADAPTER_BUSLOGIC: cp->adapterType = ADAPTER_BUSLOGIC; break;
   case KILNOR_DISKADAPTER_LSILOGIC: cp->adapterType = ADAPTER_LSILOGIC; break;
   case KILNOR_DISKADAPTER_IDE: cp->adapterType = ADAPTER_IDE; break;
   default: return KILNOR_UNRECOGNIZED_PROPERTY;
   }
   uint64_t sectors = capacityBytes > 0 ? (uint64_t)capacityBytes / DISKLIB_SECTOR_SIZE : 0;
   switch (diskType) {
   case KILNOR_DISKTYPE_MONOLITHIC_SPARSE:
      cp->type = CREATETYPE_MONOLITHICSPARSE;
      cp->u.monoSparse.fileName = path;
      cp->u.monoSparse.capacity = sectors;
      cp->u.monoSparse.grainSize = 128;
      return KILNOR_OK;
   case KILNOR_DISKTYPE_MONOLITHIC_FLAT:
      cp->type = CREATETYPE_MONOLITHICFLAT;
      cp->u.monoFlat.descriptorFile = path;
      cp->u.monoFlat.capacity = sectors;
      cp->u.monoFlat.allocate = TRUE;
      return KILNOR_OK;
   case KILNOR_DISKTYPE_SPLIT_SPARSE:
      cp->type = CREATETYPE_2GBMAXEXTENTSPARSE;
      cp->u.twoGBSparse.descriptorFile = path;
      cp->u.twoGBSparse.capacity = sectors;
      cp->u.twoGBSparse.grainSize = 128;
      return KILNOR_OK;
   case KILNOR_DISKTYPE_SPLIT_FLAT:
      cp->type = CREATETYPE_2GBMAXEXTENTFLAT;
      cp->u.twoGBFlat.descriptorFile = path;
      cp->u.twoGBFlat.capacity = sectors;
      cp->u.twoGBFlat.allocate = FALSE;
      return KILNOR_OK;
   case KILNOR_DISKTYPE_LEGACY_SPARSE:
   case KILNOR_DISKTYPE_FULL_DEVICE:
   case KILNOR_DISKTYPE_PARTITIONED_DEVICE:
      return KILNOR_ERROR_NOT_SUPPORTED;
   case KILNOR_DISKTYPE_ZOLT:
   case KILNOR_DISKTYPE_ZOLT_DEVICE:
      cp->type = CREATETYPE_ZOLT;
      cp->u.zolt.fileName = path;
      cp->u.zolt.capacity = sectors;
      if (diskType == KILNOR_DISKTYPE_ZOLT_DEVICE) {
         cp->u.zolt.rawDevice = TRUE;
         cp->u.zolt.deviceName = devicePath;
      }
      return KILNOR_OK;
   default:
      /* No create type corresponds to it. */
      return KILNOR_INVALID_ARG;
   }
}

static Bool
KeepGoing(void *, uint64_t, uint64_t)
{
   return TRUE;
}

/* A host disk handle over an open disk; the record takes the strings and the disk. */
static KilnorHandleRecord *
NewHandle(KilnorHostDisk *d, KilnorHandle *outHandle)
{
   KilnorHostDisk_Setup();
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST_DISK, NULL, NULL,
                                                 outHandle);
   if (rec != NULL) {
      rec->object = d;
      *outHandle = rec->id;
   }
   return rec;
}

static KilnorError
SetHWVersion(DiskHandle disk, int32_t hwVersion)
{
   char text[16];
   snprintf(text, sizeof text, "%d", hwVersion);
   DiskLibError e = DiskLib_DBSet(disk, "virtualHWVersion", text);
   return DiskLib_IsSuccess(e) ? KILNOR_OK : Kilnor_ErrorFromDiskLib(e);
}

/* Run step of a creation: words[0] the list, words[1] the open flags; words[2] the handle. */
static int
CreateBody(KilnorAsyncOp *op)
{
   KilnorHandle list = (KilnorHandle)op->words[0];
   uint32_t flags = (uint32_t)op->words[1];
   char *path = NULL;
   char *devicePath = NULL;
   int32_t diskType = 0;
   int64_t capacity = 0;
   int32_t hwVersion = 4;
   int32_t adapterType = KILNOR_DISKADAPTER_BUSLOGIC;
   DiskHandle disk = NULL;
   KilnorError err = Kilnor_GetProperties(list, KILNOR_PROPERTY_HOST_DISK_PATH, &path,
                                          KILNOR_PROPERTY_HOST_DISK_TYPE, &diskType,
                                          KILNOR_PROPERTY_HOST_DISK_CAPACITY, &capacity, 0);
   if (err == KILNOR_OK && path == NULL) {
      err = KILNOR_MISSING_REQUIRED_PROPERTY;
   }
   if (err == KILNOR_OK) {
      err = KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_HOST_DISK_HW_VERSION, &hwVersion,
                                         KILNOR_PROPERTY_HOST_DISK_ADAPTER_TYPE, &adapterType,
                                         KILNOR_PROPERTY_HOST_DISK_DEVICE_PATH, &devicePath, 0);
   }
   if (err == KILNOR_OK && devicePath == NULL && diskType == KILNOR_DISKTYPE_ZOLT_DEVICE) {
      err = KILNOR_MISSING_REQUIRED_PROPERTY;
   }
   DiskLibCreateParam cp;
   if (err == KILNOR_OK) {
      err = FillCreateParam(diskType, adapterType, capacity, path, devicePath, &cp);
   }
   if (err == KILNOR_OK) {
      DiskLibError e = DiskLib_Create(&cp, KeepGoing, NULL);
      err = DiskLib_IsSuccess(e) ? KILNOR_OK : Kilnor_ErrorFromDiskLib(e);
   }
   if (err == KILNOR_OK) {
      DiskLibError e = DiskLib_Open(path, DiskOpenFlags(flags, FALSE), NULL, &disk);
      err = DiskLib_IsSuccess(e) ? SetHWVersion(disk, hwVersion) : Kilnor_ErrorFromDiskLib(e);
   }
   if (err == KILNOR_OK && (flags & KILNOR_HOSTDISK_OPEN_RDONLY)) {
      DiskLib_Close(disk);
      disk = NULL;
      DiskLibError e = DiskLib_Open(path, DiskOpenFlags(flags, TRUE), NULL, &disk);
      err = DiskLib_IsSuccess(e) ? KILNOR_OK : Kilnor_ErrorFromDiskLib(e);
   }
   if (err == KILNOR_OK) {
      KilnorHostDisk *d = (KilnorHostDisk *)Util_SafeCalloc(1, sizeof *d);
      d->path = path;
      d->devicePath = devicePath;
      d->diskType = diskType;
      d->diskAdapterType = adapterType;
      d->capacity = capacity;
      d->hwVersion = hwVersion;
      d->disk = disk;
      KilnorHandle h = 0;
      if (NewHandle(d, &h) == NULL) {
         d->disk = NULL;
         d->path = d->devicePath = NULL;
         FreeHostDisk(d);
         err = KILNOR_TOO_MANY_HANDLES;
      } else {
         path = devicePath = NULL;
         disk = NULL;
         op->words[2] = h;
      }
   }
   if (disk != NULL) {
      DiskLib_Close(disk);
   }
   free(path);
   free(devicePath);
   KILNOR_RELEASE(list);
   op->words[0] = 0;
   KilnorAsyncOp_Complete(err, op);
   return 0;
}

static void
CreateComplete(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   KilnorHandle h = (KilnorHandle)op->words[2];
   if (job != 0) {
      KilnorJob_FinishWithHandle(job, 0, code, KILNOR_PROPERTY_JOB_HOST_DISK,
                                 code == KILNOR_OK ? h : 0);
   }
   if (op->words[0] != 0) {
      /* Never ran: the list reference is still held. */
      KILNOR_RELEASE((KilnorHandle)op->words[0]);
      op->words[0] = 0;
   }
   if (h != 0) {
      KILNOR_RELEASE(h);
   }
}

KilnorError
Kilnor_CreateHostDisk(int handleType, KilnorHandle list, uint32_t openFlags, KilnorHandle job)
{
   KilnorHostDisk_Setup();
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   if (handleType != KILNOR_HANDLETYPE_HOST_DISK) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, KILNOR_INVALID_ARG);
      }
      return KILNOR_INVALID_ARG;
   }
   KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_ASYNCOP_CREATE_HOST_DISK, CreateBody,
                                            CreateComplete, NULL, job);
   if (op == NULL) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, KILNOR_OUT_OF_MEMORY);
      }
      return KILNOR_OUT_OF_MEMORY;
   }
   KILNOR_ADDREF(list);
   op->words[0] = list;
   op->words[1] = (intptr_t)openFlags;
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

KilnorError
Kilnor_OpenHostDisk(const char *path, uint32_t openFlags, KilnorHandle job)
{
   KilnorHostDisk_Setup();
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   if (path == NULL) {
      /* A caller's mistake: answered, not fatal. */
      if (job != 0) {
         KilnorJob_FinishWithHandle(job, 0, KILNOR_INVALID_ARG, KILNOR_PROPERTY_JOB_HOST_DISK, 0);
      }
      return KILNOR_INVALID_ARG;
   }
   DiskHandle disk = NULL;
   DiskLibInfo *info = NULL;
   KilnorHandle h = 0;
   KilnorHandleRecord *rec = NULL;
   DiskLibError e = DiskLib_Open(path, DiskOpenFlags(openFlags, TRUE), NULL, &disk);
   KilnorError err = DiskLib_IsSuccess(e) ? KILNOR_OK : Kilnor_ErrorFromDiskLib(e);
   if (err == KILNOR_OK) {
      e = DiskLib_GetInfo(disk, &info);
      err = DiskLib_IsSuccess(e) ? KILNOR_OK : Kilnor_ErrorFromDiskLib(e);
   }
   KilnorHostDisk *d = NULL;
   if (err == KILNOR_OK) {
      d = (KilnorHostDisk *)Util_SafeCalloc(1, sizeof *d);
      d->path = Util_SafeStrdup(path);
      d->devicePath = info->deviceName != NULL ? Util_SafeStrdup(info->deviceName) : NULL;
      d->capacity = (int64_t)info->capacity * DISKLIB_SECTOR_SIZE;
      d->disk = disk;
      disk = NULL;
      rec = NewHandle(d, &h);
      if (rec == NULL) {
         FreeHostDisk(d);
         d = NULL;
         err = KILNOR_TOO_MANY_HANDLES;
      }
   }
   if (err == KILNOR_OK) {
      d->diskType = DiskTypeOf(info->createType);
      if (d->diskType == 0) {
         err = KILNOR_ERROR_UNSUPPORTED_DISK_TYPE;
      }
   }
   if (err == KILNOR_OK) {
      char *adapter = NULL;
      e = DiskLib_DBGet(d->disk, "adapterType", &adapter);
      d->diskAdapterType = DiskLib_IsSuccess(e) ? AdapterTypeOf(adapter) : 0;
      free(adapter);
      if (d->diskAdapterType == 0) {
         err = KILNOR_ERROR_UNSUPPORTED_DISK_TYPE;
      }
   }
   if (err == KILNOR_OK) {
      char *hw = NULL;
      e = DiskLib_DBGet(d->disk, "virtualHWVersion", &hw);
      char *end = NULL;
      long v = DiskLib_IsSuccess(e) && hw != NULL ? strtol(hw, &end, 10) : 0;
      if (hw == NULL || end == hw) {
         err = KILNOR_ERROR_INVALID_DISK;
      } else {
         d->hwVersion = (int32_t)v;
      }
      free(hw);
   }
   DiskLib_FreeInfo(info);
   if (disk != NULL) {
      DiskLib_Close(disk);
   }
   if (job != 0) {
      KilnorJob_FinishWithHandle(job, 0, err, KILNOR_PROPERTY_JOB_HOST_DISK,
                                 err == KILNOR_OK ? h : 0);
   }
   if (h != 0) {
      KILNOR_RELEASE(h);
   }
   return err;
}

KilnorError
KilnorHostDisk_GetInfo(const char *path, int64_t *outCapacity, int64_t *outUsed,
                       int32_t *outDiskType, char **outDevicePath)
{
   if (path == NULL) {
      return KILNOR_INVALID_ARG;
   }
   DiskHandle disk = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError e = DiskLib_Open(path, DISKLIB_OPEN_NOIO, NULL, &disk);
   if (DiskLib_IsSuccess(e)) {
      e = DiskLib_GetInfo(disk, &info);
   }
   if (DiskLib_IsSuccess(e)) {
      if (outCapacity != NULL) {
         *outCapacity = (int64_t)info->capacity * DISKLIB_SECTOR_SIZE;
      }
      if (outUsed != NULL) {
         *outUsed = (int64_t)info->spaceUsed;
      }
      if (outDiskType != NULL) {
         *outDiskType = DiskTypeOf(info->createType);
      }
      if (outDevicePath != NULL) {
         *outDevicePath = info->deviceName != NULL ? Util_SafeStrdup(info->deviceName) : NULL;
      }
   }
   DiskLib_FreeInfo(info);
   if (disk != NULL) {
      DiskLib_Close(disk);
   }
   return DiskLib_IsSuccess(e) ? KILNOR_OK : Kilnor_ErrorFromDiskLib(e);
}
