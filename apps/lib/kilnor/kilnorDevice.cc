/*
 * Virtual device handles.  A VM record's device list holds one referenced
 * handle per device node of "ryx/cfgState/val/dev/#" that has a kind; each
 * handle is parented to the VM (sharing its lock and Tarn context) and its
 * read path is the absolute path of the node's class node, or of the
 * sub-kind node for the disk family.  A rescan marks every handle stale,
 * clears the mark of each one whose node is still present and read, and
 * drops the rest, so the list always follows the configuration the VM
 * reports: a node that cannot be read is left out (and the rescan reports
 * it), never kept with what an earlier rescan cached.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <mutex>
#include <string>

#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"

#define DEV_ARRAY "ryx/cfgState/val/dev/#/"
#define REMDEV_ARRAY "ryx/remDev/#/"

/* Descriptor rows: {id, type, storage, flags, path, setPath, default, ...}. */
#define ROW(id, type, storage, flags, path, def) \
   {id, type, storage, flags, path, NULL, def, 0, 0, NULL, NULL, NULL}
#define T_INT KILNOR_PROPERTYTYPE_INTEGER
#define T_STR KILNOR_PROPERTYTYPE_STRING
#define T_BOOL KILNOR_PROPERTYTYPE_BOOL
#define TARN KILNOR_STORAGE_TARN
#define SLOTS KILNOR_STORAGE_COMPUTED
#define END ROW(0, 0, 0, 0, NULL, NULL)

/* Node keys seen from a class node ("../../") or a sub-kind node ("../../../../"). */
#define FLAT(key) "../../" key
#define DEEP(key) "../../../../" key

#define COMMON(P, nameFlags, media)                                  \
   ROW(500, T_INT, SLOTS, 1, "UniqueID", NULL),                      \
   ROW(502, T_STR, TARN, nameFlags, P("name"), NULL),                \
   ROW(501, T_STR, TARN, 1, P("key"), NULL),                         \
   ROW(5101, T_STR, TARN, 1, P("media"), media)
#define REMOVABLE(P)                                                             \
   ROW(550, T_BOOL, TARN, 0, P("media/removable/startConnected"), NULL),         \
   ROW(551, T_BOOL, TARN, 0, P("media/removable/allowGuestConnectionControl"), NULL), \
   ROW(552, T_BOOL, SLOTS, 1, NULL, NULL)
#define ON_CONTROLLER                                   \
   ROW(504, T_INT, TARN, 0, "../../ix", NULL),          \
   ROW(505, T_INT, TARN, 0, "../../ctlrIx", NULL),      \
   ROW(506, T_INT, SLOTS, 0, "AdapterType", NULL)
#define SLOT_NUM ROW(504, T_INT, TARN, 0, FLAT("slotNum"), NULL)

static const KilnorPropertyDesc scsiCtlrProps[] = {
   COMMON(FLAT, 0, "fixed"), SLOT_NUM,
   ROW(1000, T_INT, TARN, 0, "ix", NULL),
   ROW(1101, T_STR, TARN, 0, "virtualDev", NULL),
   ROW(1100, T_STR, TARN, 0, "sharedBus", NULL),
   END,
};
static const KilnorPropertyDesc usbCtlrProps[] = {
   COMMON(FLAT, 1, "fixed"),
   ROW(1200, T_BOOL, TARN, 0, "autoconnectDevices", NULL),
   END,
};
static const KilnorPropertyDesc diskProps[] = {
   COMMON(DEEP, 1, "fixed"), ON_CONTROLLER,
   ROW(1201, T_BOOL, TARN, 0, "writethru", NULL),
   END,
};
/* CD-ROM and generic SCSI. */
static const KilnorPropertyDesc removableOnControllerProps[] = {
   COMMON(DEEP, 1, "removable"), REMOVABLE(DEEP), ON_CONTROLLER, END,
};
/* Floppy, parallel port and sound. */
static const KilnorPropertyDesc removableProps[] = {
   COMMON(FLAT, 1, "removable"), REMOVABLE(FLAT), SLOT_NUM, END,
};
static const KilnorPropertyDesc nicProps[] = {
   COMMON(FLAT, 1, "removable"), REMOVABLE(FLAT), SLOT_NUM,
   ROW(2000, T_STR, TARN, 0, "emulation", NULL),
   ROW(2002, T_STR, TARN, 0, "addressType", "generated"),
   ROW(2001, T_STR, TARN, 0, "address", NULL),
   END,
};
static const KilnorPropertyDesc serialProps[] = {
   COMMON(FLAT, 1, "removable"), REMOVABLE(FLAT), SLOT_NUM,
   ROW(5100, T_BOOL, TARN, 0, "yieldCpuOnPoll", NULL),
   END,
};

/* The device kinds in property-table order. */
static const struct {
   int kind;
   const KilnorPropertyDesc *table;
} deviceTables[] = {
   {KILNOR_HANDLETYPE_SCSI_CONTROLLER, scsiCtlrProps},
   {KILNOR_HANDLETYPE_USB_CONTROLLER, usbCtlrProps},
   {KILNOR_HANDLETYPE_DISK, diskProps},
   {KILNOR_HANDLETYPE_CDROM, removableOnControllerProps},
   {KILNOR_HANDLETYPE_FLOPPY, removableProps},
   {KILNOR_HANDLETYPE_SCSI_GENERIC, removableOnControllerProps},
   {KILNOR_HANDLETYPE_NIC, nicProps},
   {KILNOR_HANDLETYPE_SERIAL_PORT, serialProps},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, removableProps},
   {KILNOR_HANDLETYPE_SOUND, removableProps},
   {KILNOR_HANDLETYPE_SOUND_ES1371, removableProps},
   {KILNOR_HANDLETYPE_SOUND_SB16, removableProps},
};

/* Class or sub-kind name to kind; 0: a node that never gets a handle. */
static const struct {
   const char *name;
   int kind;
} classNames[] = {
   {"disk", KILNOR_HANDLETYPE_DISK},
   {"cdrom", KILNOR_HANDLETYPE_CDROM},
   {"passthru", KILNOR_HANDLETYPE_SCSI_GENERIC},
   {"floppy", KILNOR_HANDLETYPE_FLOPPY},
   {"nic", KILNOR_HANDLETYPE_NIC},
   {"serial", KILNOR_HANDLETYPE_SERIAL_PORT},
   {"parallel", KILNOR_HANDLETYPE_PARALLEL_PORT},
   {"usbCtlr", KILNOR_HANDLETYPE_USB_CONTROLLER},
   {"audiosb16", KILNOR_HANDLETYPE_SOUND_SB16},
   {"audioes1371", KILNOR_HANDLETYPE_SOUND_ES1371},
   {"scsiCtlr", KILNOR_HANDLETYPE_SCSI_CONTROLLER},
   {"memory", 0},
   {"vcpu", 0},
   {"RTC", 0},
   {"video", 0},
   {"mouse", 0},
};

/* Device keys that never get a handle, whatever their class says. */
static const char *const skippedKeys[] = {"vcpu", "memory", "RTC", "video", "mouse"};

static int
KindFromName(const std::string &name)
{
   for (const auto &c : classNames) {
      if (strcasecmp(c.name, name.c_str()) == 0) {
         return c.kind;
      }
   }
   return 0;
}

KilnorError
KilnorDevice_GetTarnString(TarnCtx *ctx, const char *path, char **outValue)
{
   char *value = NULL;
   if (Tarn_AllocGet(ctx, NULL, path, &value) < 0) {
      *outValue = NULL;
      return KILNOR_TARN_ERROR;
   }
   *outValue = value != NULL ? value : Util_SafeStrdup("");
   return KILNOR_OK;
}

/* A std::string form of KilnorDevice_GetTarnString. */
static KilnorError
GetString(TarnCtx *ctx, const std::string &path, std::string *out)
{
   char *value;
   KilnorError err = KilnorDevice_GetTarnString(ctx, path.c_str(), &value);
   if (err == KILNOR_OK) {
      *out = value;
      free(value);
   }
   return err;
}

void
KilnorDevice_DropHandle(KilnorHandle handle)
{
   if (handle == 0) {
      return;
   }
   if (KilnorHandle_IsValid(handle)) {
      KilnorHandle_MarkDeleted(handle);
   }
   KILNOR_RELEASE(handle);
}

static char *
DupOrNull(const char *s)
{
   return s != NULL ? Util_SafeStrdup(s) : NULL;
}

/*
 * Calls visit with the absolute path of each element of `array` below
 * basePath, in key order, until visit sets *stop or answers an error.
 */
static KilnorError
WalkArray(TarnCtx *ctx, const char *basePath, const char *array,
          const std::function<KilnorError(const std::string &, Bool *)> &visit)
{
   std::string cur = array;
   for (;;) {
      char next[TARN_PATH_SIZE];
      char abs[TARN_PATH_SIZE];
      if (Tarn_SetCurrentPath(ctx, basePath) < 0) {
         return KILNOR_TARN_ERROR;
      }
      TarnRet ret = Tarn_GetNextSibling(ctx, cur.c_str(), next);
      if (ret == TARN_S_FALSE) {
         return KILNOR_OK;
      }
      if (ret < 0 || Tarn_GetAbsPath(ctx, next, abs) < 0) {
         return KILNOR_TARN_ERROR;
      }
      cur = next;
      std::string node = abs;
      if (node.empty() || node.back() != '/') {
         node += '/';
      }
      Bool stop = FALSE;
      KilnorError err = visit(node, &stop);
      if (err != KILNOR_OK || stop) {
         return err;
      }
   }
}

static Bool
HasKind(int kind, const int *kinds, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      if (kinds[i] == kind) {
         return TRUE;
      }
   }
   return FALSE;
}

KilnorError
KilnorDevice_HasBacking(int kind, Bool *outHas)
{
   static const int withBacking[] = {100, 101, 102, 103, 104, 105, 106, 108, 109};
   *outHas = FALSE;
   if (kind >= KILNOR_HANDLETYPE_SCSI_CONTROLLER && kind <= KILNOR_HANDLETYPE_USB_CONTROLLER) {
      return KILNOR_OK;
   }
   if (!HasKind(kind, withBacking, ARRAYSIZE(withBacking))) {
      return KILNOR_INVALID_ARG;
   }
   *outHas = TRUE;
   return KILNOR_OK;
}

/* UniqueID: base + controllerIndex * stride + index, the index read below the read path. */
KilnorError
KilnorDevice_ComputeUniqueId(KilnorHandleRecord *rec, KilnorDevice *dev)
{
   int kind = rec->type;
   int base;
   int stride;
   const char *indexPath;
   Bool diskFamily = kind == KILNOR_HANDLETYPE_DISK || kind == KILNOR_HANDLETYPE_CDROM ||
                     kind == KILNOR_HANDLETYPE_SCSI_GENERIC;
   if (dev->adapterType == KILNOR_ADAPTER_SCSI && diskFamily) {
      base = 2000, stride = 16, indexPath = "../../ix";
   } else if (dev->adapterType == KILNOR_ADAPTER_IDE && diskFamily &&
              kind != KILNOR_HANDLETYPE_SCSI_GENERIC) {
      base = 3000, stride = 2, indexPath = "../../ix";
   } else if (dev->adapterType == KILNOR_ADAPTER_NONE) {
      stride = 50;
      indexPath = "ix";
      switch (kind) {
      case KILNOR_HANDLETYPE_SCSI_CONTROLLER: base = 1000; break;
      case KILNOR_HANDLETYPE_USB_CONTROLLER: base = 7000, indexPath = NULL; break;
      case KILNOR_HANDLETYPE_FLOPPY: base = 8000; break;
      case KILNOR_HANDLETYPE_NIC: base = 4000; break;
      case KILNOR_HANDLETYPE_SERIAL_PORT: base = 9000; break;
      case KILNOR_HANDLETYPE_PARALLEL_PORT: base = 10000; break;
      case KILNOR_HANDLETYPE_SOUND_ES1371:
      case KILNOR_HANDLETYPE_SOUND_SB16: base = 5000, indexPath = NULL; break;
      default: return KILNOR_INVALID_ARG;
      }
   } else {
      return KILNOR_INVALID_ARG;
   }
   int32_t index = 0;
   if (indexPath != NULL) {
      if (rec->tarnCtx == NULL || Tarn_SetCurrentPath(rec->tarnCtx, rec->tarnPath) < 0 ||
          Tarn_GetInt(rec->tarnCtx, indexPath, &index) < 0) {
         return KILNOR_TARN_ERROR;
      }
   }
   if (!KilnorDevice_IndexInRange(dev->controllerIndex) || !KilnorDevice_IndexInRange(index)) {
      return KILNOR_INVALID_ARG;
   }
   dev->uniqueId = base + dev->controllerIndex * stride + index;
   return KILNOR_OK;
}

Bool
KilnorDevice_IndexInRange(int32_t index)
{
   return index >= 0 && index <= KILNOR_DEVICE_MAX_INDEX;
}

typedef struct NodeInfo {
   int kind;
   int32_t controllerIndex;
   int32_t slot;
   int32_t adapterType;
   std::string handlePath;   /* absolute */
} NodeInfo;

/* Reads the node at nodePath (absolute, with its final "/"); kind 0: none. */
static KilnorError
ReadNode(TarnCtx *ctx, const std::string &nodePath, NodeInfo *info)
{
   *info = NodeInfo{0, 0, -1, KILNOR_ADAPTER_NONE, std::string()};
   std::string cls;
   if (Tarn_SetCurrentPath(ctx, nodePath.c_str()) < 0 || GetString(ctx, "class", &cls) != 0) {
      return KILNOR_TARN_ERROR;
   }
   std::string classNode = "class/" + cls + "/";
   std::string kindName = cls;
   info->handlePath = nodePath + classNode;
   if (strcasecmp(cls.c_str(), "ideDev") == 0 || strcasecmp(cls.c_str(), "scsiDev") == 0) {
      std::string sub;
      if (Tarn_GetInt(ctx, (classNode + "ctlrIx").c_str(), &info->controllerIndex) < 0 ||
          Tarn_GetInt(ctx, (classNode + "ix").c_str(), &info->slot) < 0 ||
          GetString(ctx, classNode + "subclass", &sub) != KILNOR_OK) {
         return KILNOR_TARN_ERROR;
      }
      if (!KilnorDevice_IndexInRange(info->controllerIndex) ||
          !KilnorDevice_IndexInRange(info->slot)) {
         Log("Kilnor: device node %s is on controller %d, unit %d: no such place\n",
             nodePath.c_str(), (int)info->controllerIndex, (int)info->slot);
         return KILNOR_INVALID_ARG;
      }
      info->adapterType = strcasecmp(cls.c_str(), "ideDev") == 0 ? KILNOR_ADAPTER_IDE
                                                                  : KILNOR_ADAPTER_SCSI;
      info->handlePath += "subclass/" + sub + "/";
      kindName = sub;
   } else if (strcasecmp(cls.c_str(), "floppy") == 0 || strcasecmp(cls.c_str(), "serial") == 0 ||
              strcasecmp(cls.c_str(), "parallel") == 0 || strcasecmp(cls.c_str(), "nic") == 0 ||
              strcasecmp(cls.c_str(), "scsiCtlr") == 0) {
      if (Tarn_GetInt(ctx, (classNode + "ix").c_str(), &info->slot) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (!KilnorDevice_IndexInRange(info->slot)) {
         Log("Kilnor: device node %s has index %d: no such place\n", nodePath.c_str(),
             (int)info->slot);
         return KILNOR_INVALID_ARG;
      }
   } else {
      if (Tarn_GetInt(ctx, "slotNum", &info->slot) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (strcasecmp(cls.c_str(), "audio") == 0) {
         std::string emulation;
         if (GetString(ctx, classNode + "emulation", &emulation) != KILNOR_OK) {
            return KILNOR_TARN_ERROR;
         }
         kindName = cls + emulation;
      }
   }
   info->kind = KindFromName(kindName);
   return KILNOR_OK;
}

static void
AppendDevice(KilnorVM *vm, KilnorHandle handle)
{
   vm->deviceHandles = (KilnorHandle *)Util_SafeRealloc(
      vm->deviceHandles, (size_t)(vm->deviceCount + 1) * sizeof *vm->deviceHandles);
   vm->deviceHandles[vm->deviceCount++] = handle;
}

/* Removal moves the last entry into the freed place. */
static void
RemoveDeviceAt(KilnorVM *vm, int32_t i)
{
   vm->deviceHandles[i] = vm->deviceHandles[vm->deviceCount - 1];
   vm->deviceCount--;
}

static KilnorError
CreateFromNode(KilnorHandleRecord *vmRec, KilnorVM *vm, const NodeInfo &info)
{
   if (vmRec->isWorkingCopy) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(info.kind, vmRec->objectFile, vmRec, &handle);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   handle = rec->id;
   KilnorDevice *dev = (KilnorDevice *)Util_SafeCalloc(1, sizeof *dev);
   dev->handle = rec;
   dev->uniqueId = -1;
   dev->controllerIndex = -1;
   dev->slot = -1;
   dev->adapterType = info.adapterType;
   KILNOR_LOCK(rec);
   rec->object = dev;
   rec->tarnCtx = vmRec->tarnCtx;
   rec->tarnPath = Util_SafeStrdup(info.handlePath.c_str());
   dev->controllerIndex = info.controllerIndex;
   dev->slot = info.slot;
   KilnorError err = KilnorDevice_ComputeUniqueId(rec, dev);
   if (err == KILNOR_OK) {
      err = KilnorDevice_LoadBacking(rec);
   }
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      KilnorDevice_DropHandle(handle);
      return err;
   }
   AppendDevice(vm, handle);
   return KILNOR_OK;
}

/* The part of a path from "/val/dev/#_" on; empty when it has none. */
static const char *
DevPart(const char *path)
{
   const char *p = path != NULL ? strstr(path, "/val/dev/#_") : NULL;
   return p != NULL ? p : "";
}

/* The listed device whose read path continues the node's path, referenced. */
static KilnorHandle
FindDeviceForNode(KilnorVM *vm, const std::string &nodePath)
{
   const char *nodePart = DevPart(nodePath.c_str());
   size_t len = strlen(nodePart);
   if (len == 0) {
      return 0;
   }
   for (int32_t i = 0; i < vm->deviceCount; i++) {
      KilnorHandleRecord *rec = KilnorHandle_Find(vm->deviceHandles[i], 0, NULL);
      if (rec != NULL && strncasecmp(DevPart(rec->tarnPath), nodePart, len) == 0) {
         KILNOR_ADDREF(rec->id);
         return rec->id;
      }
   }
   return 0;
}

/*
 * Re-reads a listed device from its node.  A node whose kind or class
 * changed under the same key no longer fits the handle: *outFits false
 * leaves the handle stale, to be replaced by a new one.
 */
static KilnorError
Refresh(KilnorHandle handle, const NodeInfo &info, Bool *outFits)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM_DEVICE, &object);
   *outFits = FALSE;
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorDevice *dev = (KilnorDevice *)object;
   KILNOR_LOCK(rec);
   KilnorError err = KILNOR_OK;
   if (rec->type == info.kind && strcasecmp(rec->tarnPath, info.handlePath.c_str()) == 0) {
      *outFits = TRUE;
      dev->controllerIndex = info.controllerIndex;
      dev->slot = info.slot;
      dev->adapterType = info.adapterType;
      err = KilnorDevice_ComputeUniqueId(rec, dev);
      Bool changed = FALSE;
      if (err == KILNOR_OK) {
         err = KilnorDevice_BackingChanged(rec, &changed);
      }
      if (err == KILNOR_OK) {
         err = changed ? KilnorDevice_LoadBacking(rec) : KilnorDevice_KeepBacking(rec);
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

static Bool
IsSkippedNode(const std::string &nodePath)
{
   const char *key = DevPart(nodePath.c_str());
   for (const char *name : skippedKeys) {
      if (strcasestr(key, name) != NULL) {
         return TRUE;
      }
   }
   return FALSE;
}

static void
DropStaleDevices(KilnorVM *vm)
{
   for (int32_t i = 0; i < vm->deviceCount;) {
      KilnorHandle h = vm->deviceHandles[i];
      if (KilnorHandle_IsValid(h) && !KilnorHandle_IsStale(h)) {
         i++;
         continue;
      }
      KilnorHandleRecord *rec = KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM_DEVICE, NULL);
      if (rec != NULL) {
         KilnorDevice_ReleaseBacking(rec);
      }
      RemoveDeviceAt(vm, i);
      KilnorDevice_DropHandle(h);
   }
}

/*
 * One device node of a rescan: a present node refreshes its handle (which
 * then is no longer stale) or gets a new one.  On an error the node's
 * handle, if any, stays stale.
 */
static KilnorError
LoadNode(KilnorHandleRecord *rec, KilnorVM *vm, const std::string &node)
{
   TarnCtx *ctx = rec->tarnCtx;
   Bool present = FALSE;
   if (Tarn_SetCurrentPath(ctx, node.c_str()) < 0 || Tarn_GetBool(ctx, "present", &present) < 0) {
      return KILNOR_TARN_ERROR;
   }
   if (!present) {
      return KILNOR_OK;
   }
   NodeInfo info;
   KilnorError e = ReadNode(ctx, node, &info);
   if (e != KILNOR_OK) {
      return e;
   }
   if (info.kind == 0) {
      /* A class or sub-kind without a handle type: nothing represents it. */
      Log("Kilnor: no device kind for %s\n", node.c_str());
      return KILNOR_OK;
   }
   KilnorHandle found = FindDeviceForNode(vm, node);
   Bool fits = FALSE;
   if (found != 0) {
      e = Refresh(found, info, &fits);
      if (e == KILNOR_OK && fits) {
         KilnorHandle_SetStale(found, FALSE);
      }
   }
   if (e == KILNOR_OK && !fits) {
      e = CreateFromNode(rec, vm, info);
   }
   KILNOR_RELEASE(found);
   return e;
}

KilnorError
KilnorVM_LoadDevices(KilnorHandleRecord *rec, KilnorVM *vm)
{
   KilnorDevice_Setup();
   if (rec == NULL || vm == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   if (rec->tarnCtx == NULL || rec->tarnPath == NULL) {
      KILNOR_UNLOCK(rec);
      return KILNOR_FAIL;
   }
   for (int32_t i = 0; i < vm->deviceCount; i++) {
      KilnorHandle_SetStale(vm->deviceHandles[i], TRUE);
   }
   KilnorError first = KILNOR_OK;
   KilnorError err = WalkArray(rec->tarnCtx, rec->tarnPath, DEV_ARRAY,
                               [&](const std::string &node, Bool *) -> KilnorError {
      if (IsSkippedNode(node)) {
         return KILNOR_OK;
      }
      KilnorError e = LoadNode(rec, vm, node);
      if (e != KILNOR_OK) {
         Log("Kilnor: device node %s left out (error %d)\n", node.c_str(), (int)e);
         first = first != KILNOR_OK ? first : e;
      }
      return KILNOR_OK;
   });
   /* Also after a failed walk: a handle not refreshed would show its cached placement. */
   DropStaleDevices(vm);
   KILNOR_UNLOCK(rec);
   return err != KILNOR_OK ? err : first;
}

void
KilnorVM_FreeDevices(KilnorVM *vm)
{
   if (vm == NULL) {
      return;
   }
   for (int32_t i = 0; i < vm->deviceCount; i++) {
      KilnorHandle h = vm->deviceHandles[i];
      KilnorHandleRecord *rec = KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM_DEVICE, NULL);
      if (rec != NULL) {
         KILNOR_LOCK(rec);
         KilnorDevice_ReleaseBacking(rec);
         /* The VM's context dies with it; a handle kept by a caller reads nothing. */
         rec->tarnCtx = NULL;
         KILNOR_UNLOCK(rec);
      }
      KilnorDevice_DropHandle(h);
   }
   free(vm->deviceHandles);
   vm->deviceHandles = NULL;
   vm->deviceCount = 0;
}

KilnorError
KilnorVM_CopyDevices(KilnorHandleRecord *original, KilnorVM *originalVm,
                     KilnorHandleRecord *copy, KilnorVM *copyVm)
{
   (void)copy;
   KILNOR_LOCK(original);
   KilnorError err = KILNOR_OK;
   for (int32_t i = 0; i < originalVm->deviceCount && err == KILNOR_OK; i++) {
      KilnorHandle deviceCopy = 0;
      err = KilnorHandle_BeginEdit(originalVm->deviceHandles[i], 0, &deviceCopy);
      if (err == KILNOR_OK) {
         AppendDevice(copyVm, deviceCopy);
      }
   }
   KILNOR_UNLOCK(original);
   return err;
}

/* Counting and enumeration. */

static KilnorHandleRecord *
FindVM(KilnorHandle vm, KilnorVM **outVm)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, &object);
   *outVm = (KilnorVM *)object;
   return rec;
}

static Bool
DeviceMatches(KilnorHandle handle, int adapterType, int controllerIndex, int kind)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM_DEVICE, &object);
   if (rec == NULL) {
      return FALSE;
   }
   KILNOR_LOCK(rec);
   KilnorDevice *dev = (KilnorDevice *)rec->object;
   Bool match = dev != NULL &&
                (kind == KILNOR_DEVICEKIND_ANY || KilnorHandleType_IsA(rec->type, kind)) &&
                dev->adapterType == adapterType && dev->controllerIndex == controllerIndex;
   KILNOR_UNLOCK(rec);
   return match;
}

/*
 * The index-th matching device (index -1: count them all) of the VM.
 * A negative controllerIndex, and the whole-list selector with a kind
 * other than any, are caller errors.
 */
static KilnorError
SelectDevice(KilnorHandle vm, int adapterType, int controllerIndex, int kind, int index,
             int *outCount, KilnorHandle *outDevice)
{
   KilnorDevice_Setup();
   KilnorVM *vmRecord;
   KilnorHandleRecord *rec = FindVM(vm, &vmRecord);
   if (rec == NULL || vmRecord == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (adapterType == KILNOR_ADAPTER_ANY ? kind != KILNOR_DEVICEKIND_ANY : controllerIndex < 0) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   KilnorError err = KILNOR_OK;
   if (index >= 0 && index >= vmRecord->deviceCount) {
      err = KILNOR_INVALID_ARG;
   } else if (adapterType == KILNOR_ADAPTER_ANY) {
      if (outCount != NULL) {
         *outCount = vmRecord->deviceCount;
      } else {
         *outDevice = vmRecord->deviceHandles[index];
      }
   } else {
      int seen = 0;
      err = outCount != NULL ? KILNOR_OK : KILNOR_ERROR_DEVICE_NOT_FOUND;
      for (int32_t i = 0; i < vmRecord->deviceCount; i++) {
         KilnorHandle h = vmRecord->deviceHandles[i];
         if (!DeviceMatches(h, adapterType, controllerIndex, kind)) {
            continue;
         }
         if (outCount == NULL && seen == index) {
            *outDevice = h;
            err = KILNOR_OK;
            break;
         }
         seen++;
      }
      if (outCount != NULL) {
         *outCount = seen;
      }
   }
   if (err == KILNOR_OK && outDevice != NULL) {
      KILNOR_ADDREF(*outDevice);
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_GetNumDevices(KilnorHandle vm, int adapterType, int controllerIndex, int kind,
                     int *outCount)
{
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCount = 0;
   return SelectDevice(vm, adapterType, controllerIndex, kind, -1, outCount, NULL);
}

KilnorError
Kilnor_GetDevice(KilnorHandle vm, int adapterType, int controllerIndex, int kind, int index,
                 KilnorHandle *outDevice)
{
   if (outDevice == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outDevice = 0;
   if (index < 0) {
      return KILNOR_INVALID_ARG;
   }
   return SelectDevice(vm, adapterType, controllerIndex, kind, index, NULL, outDevice);
}

static KilnorError
ValidateNic(KilnorHandle nic)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(nic, KILNOR_HANDLETYPE_NIC, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return rec->isWorkingCopy ? KILNOR_OK : KILNOR_EDIT_WRONG_STATE;
}

KilnorError
KilnorNic_ValidateA(KilnorHandle nic)
{
   return ValidateNic(nic);
}

KilnorError
KilnorNic_ValidateB(KilnorHandle nic)
{
   return ValidateNic(nic);
}

/* LAN-segment operations. */

/* Calls visit for each present NIC node whose host interface is "pvn". */
static KilnorError
WalkPrivateNics(KilnorHandleRecord *rec,
                const std::function<KilnorError(TarnCtx *, const std::string &, Bool *)> &visit)
{
   TarnCtx *ctx = rec->tarnCtx;
   if (ctx == NULL || rec->tarnPath == NULL) {
      return KILNOR_TARN_ERROR;
   }
   return WalkArray(ctx, rec->tarnPath, DEV_ARRAY,
                    [&](const std::string &node, Bool *stop) -> KilnorError {
      Bool present = FALSE;
      std::string cls;
      std::string hostIf;
      if (Tarn_SetCurrentPath(ctx, node.c_str()) < 0 ||
          Tarn_GetBool(ctx, "present", &present) < 0 || GetString(ctx, "class", &cls) != 0) {
         return KILNOR_TARN_ERROR;
      }
      if (!present || strcasecmp(cls.c_str(), "nic") != 0) {
         return KILNOR_OK;
      }
      if (GetString(ctx, "class/nic/hostif", &hostIf) != KILNOR_OK) {
         return KILNOR_TARN_ERROR;
      }
      if (strcasecmp(hostIf.c_str(), "pvn") != 0) {
         return KILNOR_OK;
      }
      return visit(ctx, node, stop);
   });
}

KilnorError
KilnorVM_FindNicOnLanSegment(KilnorHandle vm, const char *segmentId, Bool *outFound,
                             int32_t *outNicIndex)
{
   KilnorVM *vmRecord;
   KilnorHandleRecord *rec = FindVM(vm, &vmRecord);
   if (rec == NULL || vmRecord == NULL || segmentId == NULL || outFound == NULL ||
       outNicIndex == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outFound = FALSE;
   KILNOR_LOCK(rec);
   KilnorError err = WalkPrivateNics(rec, [&](TarnCtx *ctx, const std::string &,
                                              Bool *stop) -> KilnorError {
      std::string id;
      if (GetString(ctx, "class/nic/hostif/pvn/pvnID", &id) != KILNOR_OK) {
         return KILNOR_TARN_ERROR;
      }
      if (strcasecmp(id.c_str(), segmentId) != 0) {
         return KILNOR_OK;
      }
      if (Tarn_GetInt(ctx, "class/nic/ix", outNicIndex) < 0) {
         return KILNOR_TARN_ERROR;
      }
      *outFound = TRUE;
      *stop = TRUE;
      return KILNOR_OK;
   });
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
KilnorVM_BridgePrivateNetworkNics(KilnorHandle vm)
{
   KilnorVM *vmRecord;
   KilnorHandleRecord *rec = FindVM(vm, &vmRecord);
   if (rec == NULL || vmRecord == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   KilnorError err = !rec->isWorkingCopy
      ? (KilnorError)KILNOR_EDIT_WRONG_STATE
      : WalkPrivateNics(rec, [](TarnCtx *ctx, const std::string &, Bool *) -> KilnorError {
           return Tarn_Set(ctx, "class/nic/hostif", "bridged") < 0 ? KILNOR_TARN_ERROR
                                                                    : KILNOR_OK;
        });
   KILNOR_UNLOCK(rec);
   return err;
}

/* The write hook. */

/* Sets the path cut after element `name` of formed to the element that follows it. */
static KilnorError
WriteSelector(TarnCtx *ctx, const std::string &formed, const char *name)
{
   std::string marker = std::string("/") + name + "/";
   size_t pos = formed.find(marker);
   if (pos == std::string::npos) {
      return KILNOR_OK;
   }
   size_t valueStart = pos + marker.size();
   size_t valueEnd = formed.find('/', valueStart);
   std::string value = formed.substr(valueStart, valueEnd == std::string::npos
                                                    ? std::string::npos
                                                    : valueEnd - valueStart);
   std::string path = formed.substr(0, pos + marker.size() - 1);
   return Tarn_Set(ctx, path.c_str(), value.c_str()) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}

KilnorError
KilnorDevice_PrepareWrite(KilnorHandleRecord *rec, int propertyId)
{
   const char *read = rec->tarnPath;
   const char *dev = read != NULL ? strstr(read, "/val/dev/") : NULL;
   if (dev == NULL) {
      return KILNOR_INVALID_ARG;
   }
   TarnCtx *ctx = rec->tarnCtx;
   if (ctx == NULL) {
      return KILNOR_FAIL;
   }
   std::string formed = std::string("in/val/dev/") + (dev + strlen("/val/dev/"));
   KilnorError err = WriteSelector(ctx, formed, "class");
   if (err == KILNOR_OK) {
      err = WriteSelector(ctx, formed, "subclass");
   }
   if (err == KILNOR_OK && Tarn_SetCurrentPath(ctx, formed.c_str()) < 0) {
      err = KILNOR_TARN_ERROR;
   }
   if (err != KILNOR_OK || propertyId == 0) {
      return err;
   }
   if (KilnorHandleType_IsA(rec->type, KILNOR_HANDLETYPE_VD_BACKING)) {
      return rec->parent != NULL ? KilnorBacking_SelectHostIf(ctx, rec->parent->type, propertyId)
                                 : KILNOR_INVALID_ARG;
   }
   if (propertyId != KILNOR_PROPERTY_DEVICE_START_CONNECTED &&
       propertyId != KILNOR_PROPERTY_DEVICE_ALLOW_GUEST_CONNECTION_CONTROL) {
      return KILNOR_OK;
   }
   static const int flatRemovable[] = {102, 104, 105, 106, 108, 109};
   const char *media = NULL;
   if (rec->type == KILNOR_HANDLETYPE_CDROM || rec->type == KILNOR_HANDLETYPE_SCSI_GENERIC) {
      media = DEEP("media");
   } else if (HasKind(rec->type, flatRemovable, ARRAYSIZE(flatRemovable))) {
      media = FLAT("media");
   }
   if (media != NULL && Tarn_Set(ctx, media, "removable") < 0) {
      return KILNOR_TARN_ERROR;
   }
   return KILNOR_OK;
}

/* Type slots. */

static KilnorError
GetConnected(KilnorHandleRecord *rec, Bool *out)
{
   static const int removable[] = {101, 102, 103, 104, 105, 106, 108, 109};
   *out = FALSE;
   if (!HasKind(rec->type, removable, ARRAYSIZE(removable))) {
      return KILNOR_INVALID_HANDLE;
   }
   if (rec->object == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *vmRec = rec->parent;
   if (rec->tarnCtx == NULL || vmRec == NULL || vmRec->tarnPath == NULL) {
      return KILNOR_FAIL;
   }
   char *key = NULL;
   KilnorError err = KilnorHandle_GetStringProperty(rec, KILNOR_PROPERTY_DEVICE_KEY, &key);
   if (err != KILNOR_OK) {
      free(key);
      return err;
   }
   TarnCtx *ctx = rec->tarnCtx;
   err = WalkArray(ctx, vmRec->tarnPath, REMDEV_ARRAY,
                   [&](const std::string &entry, Bool *stop) -> KilnorError {
      std::string entryKey;
      if (GetString(ctx, entry + "key", &entryKey) != KILNOR_OK) {
         return KILNOR_TARN_ERROR;
      }
      if (strcasecmp(entryKey.c_str(), key) != 0) {
         return KILNOR_OK;
      }
      std::string state;
      if (GetString(ctx, entry + "connectState/val", &state) != KILNOR_OK) {
         return KILNOR_TARN_ERROR;
      }
      *out = state == "connected";
      *stop = TRUE;
      return KILNOR_OK;
   });
   free(key);
   return err;
}

static KilnorError
DeviceGetBool(KilnorHandleRecord *rec, int id, Bool *out)
{
   if (id != KILNOR_PROPERTY_DEVICE_CONNECTED) {
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
   return GetConnected(rec, out);
}

static KilnorError
DeviceGetInt(KilnorHandleRecord *rec, int id, int32_t *out)
{
   KilnorDevice *dev = (KilnorDevice *)rec->object;
   if (dev == NULL) {
      return KILNOR_INVALID_ARG;
   }
   switch (id) {
   case KILNOR_PROPERTY_DEVICE_UNIQUE_ID:
      *out = dev->uniqueId;
      return KILNOR_OK;
   case KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE:
      *out = dev->adapterType;
      return KILNOR_OK;
   default:
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
}

/* The adapter type lives in the record only. */
static KilnorError
DeviceSetInt(KilnorHandleRecord *rec, int id, int32_t value)
{
   KilnorDevice *dev = (KilnorDevice *)rec->object;
   if (dev == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (id != KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE) {
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
   dev->adapterType = value;
   return KILNOR_OK;
}

static KilnorError
DeviceInitWorkingCopy(KilnorHandleRecord *source, KilnorHandleRecord *copy)
{
   KilnorHandleRecord *vmCopy = copy->parent;
   KilnorDevice *from = (KilnorDevice *)source->object;
   if (vmCopy == NULL || !vmCopy->isWorkingCopy || from == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorDevice *dev = (KilnorDevice *)Util_SafeCalloc(1, sizeof *dev);
   dev->handle = copy;
   dev->uniqueId = from->uniqueId;
   dev->adapterType = from->adapterType;
   dev->controllerIndex = from->controllerIndex;
   dev->slot = from->slot;
   copy->object = dev;
   copy->tarnCtx = vmCopy->tarnCtx;
   free(copy->tarnSetPath);
   copy->tarnSetPath = DupOrNull(vmCopy->tarnSetPath);
   /* A source loaded without a backing (an unknown host interface) gives a copy without one. */
   if (from->backing != 0) {
      return KilnorHandle_BeginEdit(from->backing, 0, &dev->backing);
   }
   return KILNOR_OK;
}

static KilnorError
DeviceDiscardWorkingCopy(KilnorHandleRecord *copy)
{
   KilnorDevice *dev = (KilnorDevice *)copy->object;
   if (dev != NULL && dev->backing != 0) {
      KilnorHandle backing = dev->backing;
      dev->backing = 0;
      if (KilnorHandle_IsWorkingCopy(backing)) {
         KilnorHandle_AbortEdit(backing);
      }
      KILNOR_RELEASE(backing);
   }
   return KILNOR_OK;
}

static void
DeviceFree(void *object)
{
   KilnorDevice *dev = (KilnorDevice *)object;
   KilnorHandle backing = dev->backing;
   dev->backing = 0;
   KilnorDevice_DropHandle(backing);
   free(dev);
}

static KilnorTypeOps
MakeDeviceOps()
{
   KilnorTypeOps ops = {};
   ops.GetIntProperty = DeviceGetInt;
   ops.SetIntProperty = DeviceSetInt;
   ops.GetBoolProperty = DeviceGetBool;
   ops.InitWorkingCopy = DeviceInitWorkingCopy;
   ops.DiscardWorkingCopy = DeviceDiscardWorkingCopy;
   ops.FreeObject = DeviceFree;
   return ops;
}

static const KilnorTypeOps deviceOps = MakeDeviceOps();

void
KilnorDevice_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_VM_DEVICE, &deviceOps, NULL);
      for (size_t i = 0; i < ARRAYSIZE(deviceTables); i++) {
         KilnorHandleType_Register(deviceTables[i].kind, &deviceOps, deviceTables[i].table);
         KilnorPropertyTables_Set(KILNOR_PROPTABLE_DEVICE0 + (int)i, deviceTables[i].table);
      }
      kilnorHandleHooks.deviceWrite = KilnorDevice_PrepareWrite;
   });
   KilnorBacking_Setup();
}
