/*
 * Device backings.  A backing handle is parented to its device and shares
 * its Tarn context, read path and edit path, so every backing property is a
 * path relative to the device's class (or sub-kind) node.  Which properties
 * a backing has depends on the pair of device kind and backing kind: each
 * allowed pair has its own descriptor table, installed as the handle's
 * property-table override.  A device that is not a working copy takes the
 * backing its Tarn node names; a working copy writes a new backing's values
 * below the VM working copy's edit entry.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>

#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"

#define ROW(id, type, flags, path) {id, type, KILNOR_STORAGE_TARN, flags, path, NULL, NULL, 0, 0, NULL, NULL, NULL}
#define MAPPED(id, type, path, def, writeMap, readMap) \
   {id, type, KILNOR_STORAGE_TARN, 0, path, NULL, def, 0, 0, writeMap, readMap, NULL}
#define END ROW(0, 0, 0, NULL)
#define T_INT KILNOR_PROPERTYTYPE_INTEGER
#define T_STR KILNOR_PROPERTYTYPE_STRING
#define T_BOOL KILNOR_PROPERTYTYPE_BOOL

#define LEGACY_WRITE_MAP "[monitor_dev=hbznet]"
#define LEGACY_READ_MAP "[hbznet=monitor_dev]"

static const KilnorPropertyDesc diskDeviceProps[] = {
   ROW(15000, T_STR, 0, "file"), ROW(1203, T_STR, 0, "hostif/device/type"),
   ROW(1202, T_STR, 0, "mode"), ROW(1201, T_BOOL, 0, "writethru"), END,
};
static const KilnorPropertyDesc diskFileProps[] = {
   ROW(15000, T_STR, 0, "file"), ROW(1202, T_STR, 0, "mode"), ROW(1201, T_BOOL, 0, "writethru"),
   ROW(18007, T_INT, 1, "hostif/file/size"), ROW(15004, T_BOOL, 0, "hostif/file/mono"),
   ROW(15005, T_BOOL, 0, "hostif/file/flat"), END,
};
static const KilnorPropertyDesc cdromDeviceProps[] = {
   ROW(15001, T_STR, 0, "hostif/device/hostdev"), ROW(16000, T_BOOL, 0, "hostif/device/raw"),
   ROW(16001, T_BOOL, 0, "hostif/device/exclusive"), END,
};
static const KilnorPropertyDesc imageFileProps[] = {
   ROW(15000, T_STR, 0, "hostif/image/filePath"), END,
};
static const KilnorPropertyDesc scsiGenericDeviceProps[] = {
   ROW(15001, T_STR, 0, "hostdev"), END,
};
static const KilnorPropertyDesc hostDeviceProps[] = {
   ROW(15001, T_STR, 0, "hostif/device/hostdev"), END,
};
static const KilnorPropertyDesc nicSwitchProps[] = {
   ROW(18000, T_STR, 0, "networkName"), ROW(18001, T_INT, 1, "portID"), END,
};
static const KilnorPropertyDesc nicLegacySwitchProps[] = {
   MAPPED(18002, T_STR, "hostif", NULL, LEGACY_WRITE_MAP, LEGACY_READ_MAP),
   MAPPED(18003, T_STR, "hostif/custom/kobla", NULL, LEGACY_WRITE_MAP, LEGACY_READ_MAP),
   END,
};
static const KilnorPropertyDesc portFileProps[] = {
   ROW(15000, T_STR, 0, "hostif/file/filePath"), END,
};
static const KilnorPropertyDesc serialPipeProps[] = {
   ROW(15002, T_STR, 0, "hostif/pipe/filePath"),
   /* An unset end point reads as the server end. */
   MAPPED(17000, T_STR, "hostif/pipe/endPoint", "server", "[SERVER=server][CLIENT=client]",
          "[server=SERVER][client=CLIENT][=server]"),
   ROW(17001, T_BOOL, 0, "hostif/pipe/tryNoRxLoss"), END,
};
static const KilnorPropertyDesc es1371DeviceProps[] = {
   ROW(15001, T_STR, 0, "emulation/es1371/hostdev"), END,
};
static const KilnorPropertyDesc sb16DeviceProps[] = {
   ROW(15001, T_STR, 0, "emulation/sb16/hostdev"), END,
};

enum {
   DEV = KILNOR_HANDLETYPE_VD_DEVICE_BACKING,
   REMOTE = KILNOR_HANDLETYPE_VD_REMOTE_DEVICE_BACKING,
   FILEB = KILNOR_HANDLETYPE_VD_FILE_BACKING,
   PIPE = KILNOR_HANDLETYPE_VD_PIPE_BACKING,
   SWITCH = KILNOR_HANDLETYPE_VD_SWITCH_BACKING,
   LEGACY = KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING,
};

/* The allowed pairs, in property-table order. */
static const struct {
   int deviceKind;
   int backingKind;
   const KilnorPropertyDesc *table;
} pairs[] = {
   {KILNOR_HANDLETYPE_DISK, DEV, diskDeviceProps},
   {KILNOR_HANDLETYPE_DISK, FILEB, diskFileProps},
   {KILNOR_HANDLETYPE_CDROM, DEV, cdromDeviceProps},
   {KILNOR_HANDLETYPE_CDROM, REMOTE, cdromDeviceProps},
   {KILNOR_HANDLETYPE_CDROM, FILEB, imageFileProps},
   {KILNOR_HANDLETYPE_SCSI_GENERIC, DEV, scsiGenericDeviceProps},
   {KILNOR_HANDLETYPE_FLOPPY, DEV, hostDeviceProps},
   {KILNOR_HANDLETYPE_FLOPPY, REMOTE, hostDeviceProps},
   {KILNOR_HANDLETYPE_FLOPPY, FILEB, imageFileProps},
   {KILNOR_HANDLETYPE_NIC, SWITCH, nicSwitchProps},
   {KILNOR_HANDLETYPE_NIC, LEGACY, nicLegacySwitchProps},
   {KILNOR_HANDLETYPE_SERIAL_PORT, FILEB, portFileProps},
   {KILNOR_HANDLETYPE_SERIAL_PORT, DEV, hostDeviceProps},
   {KILNOR_HANDLETYPE_SERIAL_PORT, PIPE, serialPipeProps},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, FILEB, portFileProps},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, DEV, hostDeviceProps},
   {KILNOR_HANDLETYPE_SOUND_ES1371, DEV, es1371DeviceProps},
   {KILNOR_HANDLETYPE_SOUND_SB16, DEV, sb16DeviceProps},
};

/*
 * What a new backing writes, relative to the device's node below the VM
 * working copy's edit entry.  Selector values go before the keys below
 * them: a one-of branch takes values only once it is selected.
 */
enum { W_END, W_SET, W_TRUE, W_FALSE, W_REQUIRED, W_OPTIONAL };
typedef struct WriteStep {
   int op;
   const char *path;
   const char *value;   /* W_SET */
   int propertyId;      /* W_REQUIRED, W_OPTIONAL */
} WriteStep;

#define SET(path, value) {W_SET, path, value, 0}
#define REQ(path, id) {W_REQUIRED, path, NULL, id}
#define OPT(path, id) {W_OPTIONAL, path, NULL, id}
#define FLAG(path, on) {(on) ? W_TRUE : W_FALSE, path, NULL, 0}
#define WEND {W_END, NULL, NULL, 0}

static const struct {
   int deviceKind;
   int backingKind;
   WriteStep steps[9];
} writers[] = {
   {KILNOR_HANDLETYPE_DISK, FILEB,
    {REQ("file", 15000), SET("hostif", "file"), OPT("hostif/file/size", 18007),
     OPT("hostif/file/mono", 15004), OPT("hostif/file/flat", 15005), OPT("mode", 1202), WEND}},
   {KILNOR_HANDLETYPE_DISK, DEV, {REQ("file", 15000), SET("hostif", "device"), WEND}},
   {KILNOR_HANDLETYPE_CDROM, FILEB,
    {SET("hostif", "image"), REQ("hostif/image/filePath", 15000), WEND}},
   {KILNOR_HANDLETYPE_CDROM, DEV,
    {SET("hostif", "device"), REQ("hostif/device/hostdev", 15001),
     OPT("hostif/device/raw", 16000), OPT("hostif/device/exclusive", 16001),
     FLAG("hostif/device/clientDevice", false), WEND}},
   {KILNOR_HANDLETYPE_CDROM, REMOTE,
    {SET("hostif", "device"), REQ("hostif/device/hostdev", 15001),
     OPT("hostif/device/raw", 16000), OPT("hostif/device/exclusive", 16001),
     FLAG("hostif/device/clientDevice", true), WEND}},
   {KILNOR_HANDLETYPE_SCSI_GENERIC, DEV, {REQ("hostdev", 15001), WEND}},
   {KILNOR_HANDLETYPE_FLOPPY, FILEB,
    {SET("hostif", "image"), REQ("hostif/image/filePath", 15000), WEND}},
   {KILNOR_HANDLETYPE_FLOPPY, DEV,
    {SET("hostif", "device"), REQ("hostif/device/hostdev", 15001),
     FLAG("hostif/device/clientDevice", false), WEND}},
   {KILNOR_HANDLETYPE_FLOPPY, REMOTE,
    {SET("hostif", "device"), REQ("hostif/device/hostdev", 15001),
     FLAG("hostif/device/clientDevice", true), WEND}},
   {KILNOR_HANDLETYPE_NIC, SWITCH, {REQ("networkName", 18000), WEND}},
   {KILNOR_HANDLETYPE_SERIAL_PORT, FILEB,
    {SET("hostif", "file"), REQ("hostif/file/filePath", 15000), WEND}},
   {KILNOR_HANDLETYPE_SERIAL_PORT, DEV,
    {SET("hostif", "device"), REQ("hostif/device/hostdev", 15001), WEND}},
   {KILNOR_HANDLETYPE_SERIAL_PORT, PIPE,
    {SET("hostif", "pipe"), REQ("hostif/pipe/filePath", 15002),
     OPT("hostif/pipe/endPoint", 17000), OPT("hostif/pipe/tryNoRxLoss", 17001), WEND}},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, FILEB,
    {SET("hostif", "file"), REQ("hostif/file/filePath", 15000), WEND}},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, DEV,
    {SET("hostif", "device"), REQ("hostif/device/hostdev", 15001), WEND}},
   {KILNOR_HANDLETYPE_SOUND_ES1371, DEV,
    {SET("emulation", "es1371"), REQ("emulation/es1371/hostdev", 15001), WEND}},
   {KILNOR_HANDLETYPE_SOUND_SB16, DEV,
    {SET("emulation", "sb16"), REQ("emulation/sb16/hostdev", 15001), WEND}},
};

/* The host interface a backing property write selects, by device kind. */
static const struct {
   int deviceKind;
   int propertyIds[3];
   const char *path;
   const char *value;
} hostIfSelections[] = {
   {KILNOR_HANDLETYPE_DISK, {15004, 15005, 18007}, "hostif", "file"},
   {KILNOR_HANDLETYPE_DISK, {1203}, "hostif", "device"},
   {KILNOR_HANDLETYPE_CDROM, {15000}, "hostif", "image"},
   {KILNOR_HANDLETYPE_CDROM, {15001, 16000, 16001}, "hostif", "device"},
   {KILNOR_HANDLETYPE_FLOPPY, {15000}, "hostif", "image"},
   {KILNOR_HANDLETYPE_FLOPPY, {15001}, "hostif", "device"},
   {KILNOR_HANDLETYPE_SERIAL_PORT, {15000}, "hostif", "file"},
   {KILNOR_HANDLETYPE_SERIAL_PORT, {15001}, "hostif", "device"},
   {KILNOR_HANDLETYPE_SERIAL_PORT, {15002, 17000, 17001}, "hostif", "pipe"},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, {15000}, "hostif", "file"},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, {15001}, "hostif", "device"},
   {KILNOR_HANDLETYPE_SOUND_ES1371, {15001}, "emulation", "es1371"},
   {KILNOR_HANDLETYPE_SOUND_SB16, {15001}, "emulation", "sb16"},
};

static const KilnorPropertyDesc *
FindDesc(const KilnorPropertyDesc *table, int id)
{
   for (; table != NULL && table->id != 0; table++) {
      if (table->id == id) {
         return table;
      }
   }
   return NULL;
}

static Bool
IsController(int kind)
{
   return kind >= KILNOR_HANDLETYPE_SCSI_CONTROLLER && kind <= KILNOR_HANDLETYPE_USB_CONTROLLER;
}

KilnorError
KilnorBacking_SelectHostIf(TarnCtx *ctx, int deviceKind, int propertyId)
{
   for (const auto &s : hostIfSelections) {
      if (s.deviceKind != deviceKind) {
         continue;
      }
      for (int id : s.propertyIds) {
         if (id != 0 && id == propertyId) {
            return Tarn_Set(ctx, s.path, s.value) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
         }
      }
   }
   return KILNOR_OK;
}

KilnorError
KilnorBacking_FindPropertyTable(int deviceKind, int backingKind,
                                const KilnorPropertyDesc **outTable)
{
   *outTable = NULL;
   for (const auto &p : pairs) {
      if (p.deviceKind == deviceKind && p.backingKind == backingKind) {
         *outTable = p.table;
         return KILNOR_OK;
      }
   }
   return KILNOR_INVALID_ARG;
}

KilnorError
KilnorDevice_BackingKindFromTarn(KilnorHandleRecord *device, int *outKind)
{
   *outKind = KILNOR_BACKING_NONE;
   int kind = device->type;
   TarnCtx *ctx = device->tarnCtx;
   switch (kind) {
   case KILNOR_HANDLETYPE_SCSI_GENERIC:
   case KILNOR_HANDLETYPE_SOUND_ES1371:
   case KILNOR_HANDLETYPE_SOUND_SB16:
      *outKind = DEV;
      return KILNOR_OK;
   case KILNOR_HANDLETYPE_DISK:
   case KILNOR_HANDLETYPE_CDROM:
   case KILNOR_HANDLETYPE_FLOPPY:
   case KILNOR_HANDLETYPE_SERIAL_PORT:
   case KILNOR_HANDLETYPE_PARALLEL_PORT:
   case KILNOR_HANDLETYPE_NIC:
      break;
   default:
      return KILNOR_OK;
   }
   if (ctx == NULL || Tarn_SetCurrentPath(ctx, device->tarnPath) < 0) {
      return KILNOR_TARN_ERROR;
   }
   char *value = NULL;
   KilnorError err = KilnorDevice_GetTarnString(
      ctx, kind == KILNOR_HANDLETYPE_NIC ? "networkName" : "hostif", &value);
   if (err != KILNOR_OK) {
      return err;
   }
   if (kind == KILNOR_HANDLETYPE_NIC) {
      *outKind = value[0] == '\0' ? LEGACY : SWITCH;
   } else if (strcasecmp(value, "device") == 0) {
      *outKind = DEV;
      if (kind == KILNOR_HANDLETYPE_CDROM || kind == KILNOR_HANDLETYPE_FLOPPY) {
         Bool client = FALSE;
         if (Tarn_GetBool(ctx, "hostif/device/clientDevice", &client) < 0) {
            err = KILNOR_TARN_ERROR;
         } else if (client) {
            *outKind = REMOTE;
         }
      }
   } else if (strcasecmp(value, "file") == 0 || strcasecmp(value, "image") == 0) {
      *outKind = FILEB;
   } else if (strcasecmp(value, "pipe") == 0) {
      *outKind = PIPE;
   }
   free(value);
   return err;
}

static KilnorDevice *
DeviceOf(KilnorHandleRecord *device)
{
   return KilnorHandleType_IsA(device->type, KILNOR_HANDLETYPE_VM_DEVICE)
             ? (KilnorDevice *)device->object
             : NULL;
}

/* Makes backing the device's own and drops the one it replaces. */
static void
SwapBacking(KilnorDevice *dev, KilnorHandle backing)
{
   KilnorHandle old = dev->backing;
   dev->backing = backing;
   KilnorDevice_DropHandle(old);
}

KilnorError
KilnorBacking_New(int backingKind, KilnorHandleRecord *device, KilnorBacking **outRecord,
                  KilnorHandle *outHandle)
{
   *outHandle = 0;
   if (outRecord != NULL) {
      *outRecord = NULL;
   }
   if (backingKind < 1 || backingKind >= KILNOR_NUM_HANDLE_TYPES ||
       !KilnorHandleType_IsA(backingKind, KILNOR_HANDLETYPE_VD_BACKING) ||
       !(kilnorHandleTypes[backingKind].flags & KILNOR_TYPEFLAG_CREATABLE)) {
      return KILNOR_INVALID_ARG;
   }
   const KilnorPropertyDesc *table;
   KilnorError err = KilnorBacking_FindPropertyTable(device->type, backingKind, &table);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(backingKind, device->objectFile, device, &handle);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorBacking *backing = (KilnorBacking *)Util_SafeCalloc(1, sizeof *backing);
   backing->handle = rec;
   KILNOR_LOCK(rec);
   rec->object = backing;
   rec->propertyTable = table;
   rec->tarnCtx = device->tarnCtx;
   rec->tarnPath = device->tarnPath != NULL ? Util_SafeStrdup(device->tarnPath) : NULL;
   rec->tarnSetPath = device->tarnSetPath != NULL ? Util_SafeStrdup(device->tarnSetPath) : NULL;
   KILNOR_UNLOCK(rec);
   *outHandle = rec->id;
   if (outRecord != NULL) {
      *outRecord = backing;
   }
   return KILNOR_OK;
}

KilnorError
KilnorDevice_LoadBacking(KilnorHandleRecord *device)
{
   KILNOR_LOCK(device);
   KilnorDevice *dev = DeviceOf(device);
   KilnorError err = dev == NULL || device->isWorkingCopy ? KILNOR_INVALID_ARG : KILNOR_OK;
   int kind = KILNOR_BACKING_NONE;
   if (err == KILNOR_OK) {
      err = KilnorDevice_BackingKindFromTarn(device, &kind);
   }
   KilnorHandle backing = 0;
   if (err == KILNOR_OK && kind != KILNOR_BACKING_NONE) {
      err = KilnorBacking_New(kind, device, NULL, &backing);
   }
   if (err == KILNOR_OK) {
      /* A host interface that names no backing any more drops the old one too. */
      SwapBacking(dev, backing);
   }
   KILNOR_UNLOCK(device);
   return err;
}

KilnorError
KilnorDevice_BackingChanged(KilnorHandleRecord *device, Bool *outChanged)
{
   *outChanged = FALSE;
   KILNOR_LOCK(device);
   KilnorDevice *dev = DeviceOf(device);
   Bool has = FALSE;
   KilnorError err = dev == NULL ? KILNOR_INVALID_ARG : KilnorDevice_HasBacking(device->type, &has);
   if (err == KILNOR_OK && has) {
      int kind;
      err = KilnorDevice_BackingKindFromTarn(device, &kind);
      if (err == KILNOR_OK) {
         *outChanged = dev->backing == 0 || KilnorHandle_GetType(dev->backing) != kind;
      }
   }
   KILNOR_UNLOCK(device);
   return err;
}

KilnorError
KilnorDevice_KeepBacking(KilnorHandleRecord *device)
{
   (void)device;
   return KILNOR_OK;
}

KilnorError
KilnorDevice_ReleaseBacking(KilnorHandleRecord *device)
{
   KILNOR_LOCK(device);
   KilnorDevice *dev = DeviceOf(device);
   if (dev != NULL) {
      SwapBacking(dev, 0);
   }
   KILNOR_UNLOCK(device);
   return KILNOR_OK;
}

KilnorError
KilnorDevice_GetBackingFilePath(KilnorHandleRecord *device, char **outPath)
{
   *outPath = NULL;
   KILNOR_LOCK(device);
   KilnorDevice *dev = DeviceOf(device);
   int kind = KILNOR_BACKING_NONE;
   KilnorError err = dev == NULL || device->isWorkingCopy ? KILNOR_INVALID_ARG : KILNOR_OK;
   if (err == KILNOR_OK) {
      err = KilnorDevice_BackingKindFromTarn(device, &kind);
   }
   KilnorHandleRecord *backing = NULL;
   if (err == KILNOR_OK) {
      backing = kind == FILEB && dev->backing != 0 ? KilnorHandle_Find(dev->backing, FILEB, NULL)
                                                   : NULL;
      err = backing != NULL ? KilnorHandle_GetStringProperty(backing, 15000, outPath)
                            : KILNOR_INVALID_ARG;
   }
   KILNOR_UNLOCK(device);
   return err;
}

/* The first value of id in the locked list; null when it holds none. */
static const KilnorPropertyValue *
ListValue(KilnorHandleRecord *list, int id)
{
   const KilnorPropertyList *l = (const KilnorPropertyList *)list->object;
   for (const KilnorPropertyEntry *e = l != NULL ? l->first : NULL; e != NULL; e = e->next) {
      if (e->value.id == id) {
         return &e->value;
      }
   }
   return NULL;
}

KilnorError
KilnorBacking_CheckPropertyList(KilnorHandle list, const KilnorPropertyDesc *table)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(list, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   KilnorError err = KILNOR_OK;
   const KilnorPropertyList *l = (const KilnorPropertyList *)rec->object;
   for (const KilnorPropertyEntry *e = l != NULL ? l->first : NULL; e != NULL; e = e->next) {
      const KilnorPropertyDesc *d = FindDesc(table, e->value.id);
      if (d == NULL || d->valueType != e->value.type) {
         err = KILNOR_UNRECOGNIZED_PROPERTY;
         break;
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

static KilnorError
WriteValue(TarnCtx *ctx, const char *path, const KilnorPropertyValue *v)
{
   TarnRet ret;
   switch (v->type) {
   case KILNOR_PROPERTYTYPE_STRING:
      ret = Tarn_Set(ctx, path, v->u.strValue != NULL ? v->u.strValue : "");
      break;
   case KILNOR_PROPERTYTYPE_BOOL:
      ret = Tarn_SetBool(ctx, path, v->u.boolValue);
      break;
   case KILNOR_PROPERTYTYPE_INTEGER:
      ret = Tarn_SetInt(ctx, path, v->u.intValue);
      break;
   default:
      return KILNOR_INVALID_PROPERTY_VALUE;
   }
   return ret < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}

/* The legacy switch: the host-interface kind decides which name goes where. */
static KilnorError
WriteLegacySwitch(TarnCtx *ctx, KilnorHandleRecord *list)
{
   const KilnorPropertyValue *hostIf = ListValue(list, 18002);
   if (hostIf == NULL || hostIf->type != KILNOR_PROPERTYTYPE_STRING ||
       hostIf->u.strValue == NULL) {
      return KILNOR_MISSING_REQUIRED_PROPERTY;
   }
   const char *kind = hostIf->u.strValue;
   const char *namePath = NULL;
   if (strcasecmp(kind, "monitor_dev") == 0) {
      namePath = "devName";
   } else if (strcasecmp(kind, "custom") == 0) {
      namePath = "hostif/custom/kobla";
   } else if (strcasecmp(kind, "bridged") != 0 && strcasecmp(kind, "hostonly") != 0 &&
              strcasecmp(kind, "nat") != 0) {
      return KILNOR_INVALID_PROPERTY_VALUE;
   }
   const KilnorPropertyValue *name = namePath != NULL ? ListValue(list, 18003) : NULL;
   if (namePath != NULL && name == NULL) {
      return KILNOR_MISSING_REQUIRED_PROPERTY;
   }
   KilnorError err = Tarn_Set(ctx, "hostif", kind) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
   if (err == KILNOR_OK && name != NULL) {
      err = WriteValue(ctx, namePath, name);
   }
   return err;
}

static KilnorError
RunWriter(TarnCtx *ctx, const WriteStep *steps, KilnorHandleRecord *list)
{
   /* Every required value is there before anything is written. */
   for (const WriteStep *s = steps; s->op != W_END; s++) {
      if (s->op == W_REQUIRED && ListValue(list, s->propertyId) == NULL) {
         return KILNOR_MISSING_REQUIRED_PROPERTY;
      }
   }
   for (const WriteStep *s = steps; s->op != W_END; s++) {
      KilnorError err = KILNOR_OK;
      switch (s->op) {
      case W_SET:
         err = Tarn_Set(ctx, s->path, s->value) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
         break;
      case W_TRUE:
      case W_FALSE:
         err = Tarn_SetBool(ctx, s->path, s->op == W_TRUE) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
         break;
      default: {
         const KilnorPropertyValue *v = ListValue(list, s->propertyId);
         if (v != NULL) {
            err = WriteValue(ctx, s->path, v);
         }
         break;
      }
      }
      if (err != KILNOR_OK) {
         return err;
      }
   }
   return KILNOR_OK;
}

KilnorError
KilnorBacking_WriteConfig(KilnorHandleRecord *device, int backingKind, KilnorHandle list)
{
   static const int writable[] = {100, 101, 102, 103, 104, 105, 106, 108, 109};
   int kind = device->type;
   if (IsController(kind)) {
      return KILNOR_OK;
   }
   Bool known = FALSE;
   for (int k : writable) {
      known = known || k == kind;
   }
   if (!known) {
      return KILNOR_FAIL;
   }
   const WriteStep *steps = NULL;
   for (const auto &w : writers) {
      if (w.deviceKind == kind && w.backingKind == backingKind) {
         steps = w.steps;
      }
   }
   Bool legacy = kind == KILNOR_HANDLETYPE_NIC && backingKind == LEGACY;
   if (steps == NULL && !legacy) {
      return kind == KILNOR_HANDLETYPE_FLOPPY ? KILNOR_FAIL : KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *listRec = KilnorHandle_Find(list, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
   if (listRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   TarnCtx *ctx = device->tarnCtx;
   if (ctx == NULL) {
      return KILNOR_FAIL;
   }
   if (device->tarnSetPath == NULL || Tarn_SetCurrentPath(ctx, device->tarnSetPath) < 0) {
      return KILNOR_TARN_ERROR;
   }
   KILNOR_LOCK(listRec);
   KilnorError err = KilnorDevice_PrepareWrite(device, 0);
   if (err == KILNOR_OK) {
      err = legacy ? WriteLegacySwitch(ctx, listRec) : RunWriter(ctx, steps, listRec);
   }
   KILNOR_UNLOCK(listRec);
   return err;
}

KilnorError
KilnorDevice_CreateBacking(KilnorHandleRecord *device, int backingKind, KilnorHandle backingList,
                           KilnorHandle *outBacking)
{
   *outBacking = 0;
   KILNOR_LOCK(device);
   KilnorDevice *dev = DeviceOf(device);
   Bool has = FALSE;
   KilnorError err = dev == NULL ? KILNOR_INVALID_ARG
                     : !device->isWorkingCopy ? (KilnorError)KILNOR_EDIT_WRONG_STATE
                     : KilnorDevice_HasBacking(device->type, &has);
   KilnorHandleRecord *listRec = NULL;
   if (err == KILNOR_OK && has) {
      listRec = KilnorHandle_Find(backingList, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
      err = listRec == NULL ? KILNOR_INVALID_ARG : KILNOR_OK;
   }
   if (listRec != NULL) {
      KILNOR_LOCK(listRec);
      const KilnorPropertyDesc *table = NULL;
      err = KilnorBacking_FindPropertyTable(device->type, backingKind, &table);
      if (err == KILNOR_OK) {
         err = KilnorBacking_CheckPropertyList(backingList, table);
      }
      if (err == KILNOR_OK) {
         err = KilnorBacking_WriteConfig(device, backingKind, backingList);
      }
      KilnorHandle backing = 0;
      if (err == KILNOR_OK) {
         err = KilnorBacking_New(backingKind, device, NULL, &backing);
      }
      if (err == KILNOR_OK) {
         err = KilnorHandle_AttachWorkingCopy(0, backing);
         if (err != KILNOR_OK) {
            KilnorDevice_DropHandle(backing);
            backing = 0;
         }
      }
      *outBacking = backing;
      KILNOR_UNLOCK(listRec);
   }
   KILNOR_UNLOCK(device);
   return err;
}

KilnorError
Kilnor_GetDeviceBacking(KilnorHandle device, KilnorHandle *outBacking)
{
   if (outBacking == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outBacking = 0;
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(device, KILNOR_HANDLETYPE_VM_DEVICE, &object);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   KilnorDevice *dev = DeviceOf(rec);
   KilnorError err = dev == NULL ? KILNOR_INVALID_ARG : KILNOR_OK;
   if (dev != NULL && dev->backing != 0) {
      KILNOR_ADDREF(dev->backing);
      *outBacking = dev->backing;
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_SetDeviceBacking(KilnorHandle device, int backingKind, KilnorHandle backingList)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(device, KILNOR_HANDLETYPE_VM_DEVICE, &object);
   if (rec == NULL || backingKind == KILNOR_BACKING_NONE) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   KilnorDevice *dev = DeviceOf(rec);
   KilnorError err = KILNOR_OK;
   Bool has = FALSE;
   if (dev == NULL) {
      err = KILNOR_INVALID_ARG;
   } else if (IsController(rec->type) || rec->type == KILNOR_HANDLETYPE_DISK) {
      err = KILNOR_ERROR_BACKING_NOT_CHANGEABLE;
   } else if ((err = KilnorDevice_HasBacking(rec->type, &has)) == KILNOR_OK) {
      KilnorHandle backing = 0;
      err = KilnorDevice_CreateBacking(rec, backingKind, backingList, &backing);
      if (err == KILNOR_OK) {
         SwapBacking(dev, backing);
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
KilnorBacking_InitWorkingCopy(KilnorHandleRecord *source, KilnorHandleRecord *copy)
{
   KilnorHandleRecord *deviceCopy = copy->parent;
   if (deviceCopy == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorBacking *backing = (KilnorBacking *)Util_SafeCalloc(1, sizeof *backing);
   backing->handle = copy;
   copy->object = backing;
   copy->propertyTable = source->propertyTable;
   copy->tarnCtx = deviceCopy->tarnCtx;
   free(copy->tarnSetPath);
   copy->tarnSetPath =
      deviceCopy->tarnSetPath != NULL ? Util_SafeStrdup(deviceCopy->tarnSetPath) : NULL;
   return KILNOR_OK;
}

static void
BackingFree(void *object)
{
   free(object);
}

static KilnorTypeOps
MakeBackingOps()
{
   KilnorTypeOps ops = {};
   ops.InitWorkingCopy = KilnorBacking_InitWorkingCopy;
   ops.FreeObject = BackingFree;
   return ops;
}

static const KilnorTypeOps backingOps = MakeBackingOps();

void
KilnorBacking_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_VD_BACKING, &backingOps, NULL);
      for (int kind = DEV; kind <= LEGACY; kind++) {
         KilnorHandleType_Register(kind, &backingOps, NULL);
      }
      for (size_t i = 0; i < ARRAYSIZE(pairs); i++) {
         KilnorPropertyTables_Set(KILNOR_PROPTABLE_BACKING0 + (int)i, pairs[i].table);
      }
   });
}
