/*
 * Device edits of a VM working copy (see kilnorDeviceEdit.h).
 *
 * An added device is a node written below the copy's edit entry
 * ("in/val/dev/#_<class><suffix>/") and a device working copy without a
 * source whose read path is that node; a removal marks the configuration's
 * node absent there; a connection appends an "in/remDev/#" element.  The
 * controller, limit and slot rules count the devices of the copy's list:
 * the copies of the VM's devices and those added in this edit.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "disklib/diskLib.h"
#include "file/file.h"
#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorDeviceEdit.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"

/* Node keys of "in/val/dev/#_…" are at most this long (with the terminator). */
#define NODE_PATH_SIZE 255
/* Room for "%d:%d" of any two ints. */
#define SUFFIX_SIZE 24

static Bool
IsDiskFamily(int kind)
{
   return kind == KILNOR_HANDLETYPE_DISK || kind == KILNOR_HANDLETYPE_CDROM ||
          kind == KILNOR_HANDLETYPE_SCSI_GENERIC;
}

/* Kinds whose node gets a device index. */
static Bool
HasIndex(int kind)
{
   return kind == KILNOR_HANDLETYPE_FLOPPY || kind == KILNOR_HANDLETYPE_NIC ||
          kind == KILNOR_HANDLETYPE_SERIAL_PORT || kind == KILNOR_HANDLETYPE_PARALLEL_PORT;
}

/*
 * The VM working copy behind vm, locked by the caller afterwards: 3 for
 * anything but a VM with its record, 7004 for a VM that is not a copy.
 */
static KilnorError
FindVMCopy(KilnorHandle vm, KilnorHandleRecord **outRec, KilnorVM **outVm)
{
   KilnorVM *record = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, (void **)&record);
   if (rec == NULL || record == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (!rec->isWorkingCopy) {
      return KILNOR_HANDLE_NOT_WORKING_COPY;
   }
   *outRec = rec;
   *outVm = record;
   return KILNOR_OK;
}

/* A required list value: 6003 when the list does not hold it. */
static KilnorError
RequireInt(KilnorHandle list, int id, int32_t *out)
{
   if (KilnorPropertyList_Count(list, id) == 0) {
      return KILNOR_MISSING_REQUIRED_PROPERTY;
   }
   return KilnorPropertyList_GetValues(list, id, out, 0);
}

static KilnorError
RequireString(KilnorHandle list, int id, std::string *out)
{
   if (KilnorPropertyList_Count(list, id) == 0) {
      return KILNOR_MISSING_REQUIRED_PROPERTY;
   }
   char *value = NULL;
   KilnorError err = KilnorPropertyList_GetValues(list, id, &value, 0);
   *out = value != NULL ? value : "";
   free(value);
   return err;
}

/* An optional value: FALSE (nothing read) when the list does not hold it. */
static Bool
OptionalBool(KilnorHandle list, int id, Bool *out)
{
   return KilnorPropertyList_Count(list, id) > 0 &&
          KilnorPropertyList_GetValues(list, id, out, 0) == KILNOR_OK;
}

static std::string
StringOr(KilnorHandle list, int id, const char *fallback)
{
   char *value = NULL;
   std::string s = fallback;
   if (KilnorPropertyList_Count(list, id) > 0 &&
       KilnorPropertyList_GetValues(list, id, &value, 0) == KILNOR_OK && value != NULL) {
      s = value;
   }
   free(value);
   return s;
}

static int32_t
IntOr(KilnorHandle list, int id, int32_t fallback)
{
   int32_t value = fallback;
   KilnorPropertyList_GetValues(list, id, &value, 0);
   return value;
}


/* Rules. */

struct LimitRow {
   int kind;
   int adapter;        /* required; -1: SCSI or IDE */
   int counted;        /* kind counted, 71 any */
   int limit;          /* -1: 15 on SCSI, 2 on IDE */
};

static const LimitRow limitRows[] = {
   {KILNOR_HANDLETYPE_SCSI_CONTROLLER, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_SCSI_CONTROLLER, 4},
   {KILNOR_HANDLETYPE_USB_CONTROLLER, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_USB_CONTROLLER, 1},
   {KILNOR_HANDLETYPE_DISK, -1, KILNOR_DEVICEKIND_ANY, -1},
   {KILNOR_HANDLETYPE_CDROM, -1, KILNOR_DEVICEKIND_ANY, -1},
   {KILNOR_HANDLETYPE_FLOPPY, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_FLOPPY, 2},
   {KILNOR_HANDLETYPE_SCSI_GENERIC, KILNOR_ADAPTER_SCSI, KILNOR_DEVICEKIND_ANY, 15},
   {KILNOR_HANDLETYPE_NIC, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_NIC, 4},
   {KILNOR_HANDLETYPE_SERIAL_PORT, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_SERIAL_PORT, 4},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_PARALLEL_PORT, 3},
   {KILNOR_HANDLETYPE_SOUND_ES1371, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_SOUND_ES1371, 1},
   {KILNOR_HANDLETYPE_SOUND_SB16, KILNOR_ADAPTER_NONE, KILNOR_HANDLETYPE_SOUND_SB16, 1},
};

/* Devices and slots per adapter type and controller: SCSI 15 of 16 slots, IDE 2, others 50. */
static void
SlotRules(int adapterType, int32_t *outLimit, int32_t *outSlots)
{
   if (adapterType == KILNOR_ADAPTER_SCSI) {
      *outLimit = 15, *outSlots = 16;
   } else if (adapterType == KILNOR_ADAPTER_IDE) {
      *outLimit = 2, *outSlots = 2;
   } else {
      *outLimit = 50, *outSlots = 50;
   }
}

/* Whether a listed device of the copy uses index candidate ("ix" below its read path). */
static KilnorError
IndexUsed(KilnorVM *vm, int adapterType, int controllerIndex, int counted, int32_t candidate,
          Bool *outUsed)
{
   *outUsed = FALSE;
   for (int32_t i = 0; i < vm->deviceCount; i++) {
      void *object = NULL;
      KilnorHandleRecord *dev =
         KilnorHandle_Find(vm->deviceHandles[i], KILNOR_HANDLETYPE_VM_DEVICE, &object);
      if (dev == NULL || object == NULL) {
         return KILNOR_INVALID_HANDLE;
      }
      KilnorDevice *d = (KilnorDevice *)object;
      if ((counted != KILNOR_DEVICEKIND_ANY && !KilnorHandleType_IsA(dev->type, counted)) ||
          d->adapterType != adapterType || d->controllerIndex != controllerIndex) {
         continue;
      }
      int32_t ix = -1;
      if (dev->tarnCtx == NULL || dev->tarnPath == NULL ||
          Tarn_SetCurrentPath(dev->tarnCtx, dev->tarnPath) < 0 ||
          Tarn_GetInt(dev->tarnCtx, "ix", &ix) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (ix == candidate) {
         *outUsed = TRUE;
         return KILNOR_OK;
      }
   }
   return KILNOR_OK;
}

KilnorError
KilnorVM_CheckDeviceLimit(KilnorHandle vm, int adapterType, int controllerIndex, int kind,
                          int32_t *outIndex)
{
   if (outIndex != NULL) {
      *outIndex = -1;
   }
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   const LimitRow *row = NULL;
   for (const LimitRow &r : limitRows) {
      if (r.kind == kind) {
         row = &r;
      }
   }
   if (row == NULL || controllerIndex < 0) {
      return KILNOR_INVALID_ARG;
   }
   int32_t limit = row->limit;
   if (row->adapter == -1) {
      if (adapterType != KILNOR_ADAPTER_SCSI && adapterType != KILNOR_ADAPTER_IDE) {
         return KILNOR_INVALID_ARG;
      }
      limit = adapterType == KILNOR_ADAPTER_SCSI ? 15 : 2;
   } else if (adapterType != row->adapter) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   int count = 0;
   err = Kilnor_GetNumDevices(vm, adapterType, controllerIndex, row->counted, &count);
   if (err != KILNOR_OK) {
      return err;
   }
   if (count >= limit) {
      return KILNOR_ERROR_NO_FREE_SLOT;
   }
   if (!HasIndex(kind)) {
      return KILNOR_OK;
   }
   for (int32_t candidate = 0; candidate < limit; candidate++) {
      Bool used = FALSE;
      err = IndexUsed(record, adapterType, controllerIndex, row->counted, candidate, &used);
      if (err != KILNOR_OK) {
         return err;
      }
      if (!used) {
         if (outIndex != NULL) {
            *outIndex = candidate;
         }
         return KILNOR_OK;
      }
   }
   return KILNOR_ERROR_NO_FREE_SLOT;
}

KilnorError
KilnorVM_IsSlotFree(KilnorHandle vm, int adapterType, int controllerIndex, int32_t slot,
                    Bool *outFree)
{
   if (outFree == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outFree = FALSE;
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorRecordLock lock(rec);
   int count = 0;
   err = Kilnor_GetNumDevices(vm, adapterType, controllerIndex, KILNOR_DEVICEKIND_ANY, &count);
   for (int i = 0; err == KILNOR_OK && i < count; i++) {
      KilnorHandle device = 0;
      err = Kilnor_GetDevice(vm, adapterType, controllerIndex, KILNOR_DEVICEKIND_ANY, i, &device);
      int32_t used = -1;
      /* A device whose slot cannot be read takes none. */
      if (err == KILNOR_OK &&
          Kilnor_GetProperties(device, KILNOR_PROPERTY_DEVICE_SLOT, &used, 0) == KILNOR_OK &&
          used == slot) {
         KILNOR_RELEASE(device);
         return KILNOR_OK;
      }
      KILNOR_RELEASE(device);
   }
   if (err == KILNOR_OK) {
      *outFree = TRUE;
   }
   return err;
}

KilnorError
KilnorVM_ChooseSlot(KilnorHandle vm, int adapterType, int controllerIndex, KilnorHandle list,
                    int32_t *outSlot)
{
   if (outSlot == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outSlot = -1;
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorRecordLock lock(rec);
   int32_t limit, slots;
   SlotRules(adapterType, &limit, &slots);
   int count = 0;
   err = Kilnor_GetNumDevices(vm, adapterType, controllerIndex, KILNOR_DEVICEKIND_ANY, &count);
   if (err != KILNOR_OK) {
      return err;
   }
   if (count >= limit) {
      return KILNOR_ERROR_NO_FREE_SLOT;
   }
   int32_t requested = IntOr(list, KILNOR_PROPERTY_DEVICE_SLOT, -1);
   if (requested < -1 || requested >= slots) {
      return KILNOR_INVALID_ARG;
   }
   int32_t chosen = -1;
   for (int32_t slot = requested >= 0 ? requested : 0; slot < slots && chosen < 0; slot++) {
      /* Slot 7 of a SCSI controller is taken only when asked for. */
      if (requested < 0 && adapterType == KILNOR_ADAPTER_SCSI && slot == 7) {
         continue;
      }
      Bool isFree = FALSE;
      err = KilnorVM_IsSlotFree(vm, adapterType, controllerIndex, slot, &isFree);
      if (err != KILNOR_OK) {
         return err;
      }
      if (isFree) {
         chosen = slot;
      } else if (requested >= 0) {
         break;
      }
   }
   if (chosen < 0) {
      return KILNOR_ERROR_NO_FREE_SLOT;
   }
   err = Kilnor_SetProperties(list, KILNOR_PROPERTY_DEVICE_SLOT, chosen, 0);
   if (err == KILNOR_OK) {
      *outSlot = chosen;
   }
   return err;
}

/* Whether the VM copy lists a SCSI controller of that index; the caller holds the copy's lock. */
static KilnorError
FindScsiController(KilnorHandle vm, int32_t controller, Bool *outFound)
{
   *outFound = FALSE;
   int count = 0;
   KilnorError err = Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_NONE, 0,
                                          KILNOR_HANDLETYPE_SCSI_CONTROLLER, &count);
   for (int i = 0; err == KILNOR_OK && i < count; i++) {
      KilnorHandle ctlr = 0;
      err = Kilnor_GetDevice(vm, KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_SCSI_CONTROLLER, i,
                             &ctlr);
      int32_t index = -1;
      if (err == KILNOR_OK) {
         err = Kilnor_GetProperties(ctlr, KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, &index, 0);
      }
      KILNOR_RELEASE(ctlr);
      if (err == KILNOR_OK && index == controller) {
         *outFound = TRUE;
         return KILNOR_OK;
      }
   }
   return err;
}

KilnorError
KilnorVM_CheckController(KilnorHandle vm, int kind, KilnorHandle list, Bool *outOk)
{
   if (outOk == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outOk = FALSE;
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   if (!IsDiskFamily(kind)) {
      *outOk = TRUE;
      return KILNOR_OK;
   }
   int32_t adapter = -1;
   int32_t controller = -1;
   if ((err = RequireInt(list, KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE, &adapter)) != KILNOR_OK) {
      return err;
   }
   if (adapter == KILNOR_ADAPTER_IDE) {
      *outOk = TRUE;
      return KILNOR_OK;
   }
   if (adapter != KILNOR_ADAPTER_SCSI) {
      return KILNOR_ERROR_NO_CONTROLLER;
   }
   if ((err = RequireInt(list, KILNOR_PROPERTY_DEVICE_CONTROLLER_INDEX, &controller)) !=
       KILNOR_OK) {
      return err;
   }
   if (controller < 0) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   Bool found = FALSE;
   if ((err = FindScsiController(vm, controller, &found)) != KILNOR_OK) {
      return err;
   }
   if (!found) {
      return KILNOR_ERROR_NO_CONTROLLER;
   }
   *outOk = TRUE;
   return KILNOR_OK;
}

KilnorError
KilnorDevice_ClassName(int kind, KilnorHandle list, const char **outName)
{
   if (outName == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outName = NULL;
   if (IsDiskFamily(kind)) {
      int32_t adapter = IntOr(list, KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE, KILNOR_ADAPTER_NONE);
      if (adapter == KILNOR_ADAPTER_SCSI) {
         *outName = "scsiDev";
      } else if (adapter == KILNOR_ADAPTER_IDE && kind != KILNOR_HANDLETYPE_SCSI_GENERIC) {
         *outName = "ideDev";
      } else {
         return KILNOR_INVALID_ARG;
      }
      return KILNOR_OK;
   }
   static const struct {
      int kind;
      const char *name;
   } names[] = {
      {KILNOR_HANDLETYPE_FLOPPY, "floppy"},        {KILNOR_HANDLETYPE_NIC, "nic"},
      {KILNOR_HANDLETYPE_USB_CONTROLLER, "usbCtlr"}, {KILNOR_HANDLETYPE_SOUND_ES1371, "audio"},
      {KILNOR_HANDLETYPE_SOUND_SB16, "audio"},     {KILNOR_HANDLETYPE_SERIAL_PORT, "serial"},
      {KILNOR_HANDLETYPE_PARALLEL_PORT, "parallel"},
      {KILNOR_HANDLETYPE_SCSI_CONTROLLER, "scsiCtlr"},
   };
   for (const auto &n : names) {
      if (n.kind == kind) {
         *outName = n.name;
         return KILNOR_OK;
      }
   }
   return KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE;
}


/* Nodes. */

KilnorError
KilnorDeviceTarn_NewNode(KilnorHandle vm, const char *className, const char *suffix,
                         char **outPath)
{
   if (outPath == NULL || className == NULL || suffix == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outPath = NULL;
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   char node[NODE_PATH_SIZE];
   int n = snprintf(node, sizeof node, "in/val/dev/#_%s%s/class/%s/", className, suffix,
                    className);
   if (n < 0 || n >= (int)sizeof node) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   char abs[TARN_PATH_SIZE];
   if (rec->tarnCtx == NULL || rec->tarnSetPath == NULL ||
       Tarn_SetCurrentPath(rec->tarnCtx, rec->tarnSetPath) < 0 ||
       Tarn_GetAbsPath(rec->tarnCtx, node, abs) < 0 || Tarn_SetCurrentPath(rec->tarnCtx, abs) < 0) {
      return KILNOR_TARN_ERROR;
   }
   *outPath = Util_SafeStrdup(abs);
   return KILNOR_OK;
}

KilnorError
KilnorDeviceTarn_SetSubclass(KilnorHandle vm, const char *subKind, char **inOutPath)
{
   if (subKind == NULL || inOutPath == NULL || *inOutPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorRecordLock lock(rec);
   std::string node = std::string(*inOutPath) + "subclass/" + subKind + "/";
   if (rec->tarnCtx == NULL || Tarn_SetCurrentPath(rec->tarnCtx, *inOutPath) < 0 ||
       Tarn_Set(rec->tarnCtx, "subclass", subKind) < 0 ||
       Tarn_SetCurrentPath(rec->tarnCtx, node.c_str()) < 0) {
      return KILNOR_TARN_ERROR;
   }
   free(*inOutPath);
   *inOutPath = Util_SafeStrdup(node.c_str());
   return KILNOR_OK;
}

/*
 * The "present" key, relative to the edit entry, that marks a configured
 * device absent; the caller holds the VM copy's lock.
 */
static KilnorError
PresentKey(KilnorHandleRecord *rec, const char *devicePath, std::string *outKey)
{
   char prefix[TARN_PATH_SIZE];
   char rel[TARN_PATH_SIZE];
   if (rec->tarnCtx == NULL || rec->tarnSetPath == NULL ||
       TarnUtil_GetPrefixPath(devicePath, "/vm/#", prefix) < 0) {
      return KILNOR_TARN_ERROR;
   }
   std::string state = prefix;
   if (state.empty() || state.back() != '/') {
      state += '/';
   }
   state += "ryx/cfgState/";
   /* A node outside the configuration (one added in this edit) is no configured device: refused. */
   if (strncmp(devicePath, state.c_str(), state.size()) != 0 ||
       TarnUtil_GetRelPath(devicePath, state.c_str(), rel) < 0) {
      return KILNOR_TARN_ERROR;
   }
   std::string node = rel;
   size_t cls = node.find("/class");
   if (cls == std::string::npos) {
      return KILNOR_TARN_ERROR;
   }
   *outKey = "in/" + node.substr(0, cls) + "/present";
   return KILNOR_OK;
}

KilnorError
KilnorDeviceTarn_MarkAbsent(KilnorHandle vm, const char *devicePath)
{
   if (devicePath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorRecordLock lock(rec);
   std::string present;
   if ((err = PresentKey(rec, devicePath, &present)) != KILNOR_OK) {
      return err;
   }
   if (Tarn_SetCurrentPath(rec->tarnCtx, rec->tarnSetPath) < 0 ||
       Tarn_SetBool(rec->tarnCtx, present.c_str(), FALSE) < 0) {
      return KILNOR_TARN_ERROR;
   }
   return KILNOR_OK;
}


/* Node writers. */

/* What a writer needs of the new device. */
struct NodePlan {
   int kind;
   int32_t adapter;
   int32_t controller;
   int32_t index;      /* floppy, NIC, serial, parallel */
   int32_t slot;
};

static KilnorError
Set(TarnCtx *ctx, const char *path, const std::string &value)
{
   return Tarn_Set(ctx, path, value.c_str()) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}

static KilnorError
SetInt(TarnCtx *ctx, const char *path, int32_t value)
{
   return Tarn_SetInt(ctx, path, value) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}

static KilnorError
SetBool(TarnCtx *ctx, const char *path, Bool value)
{
   return Tarn_SetBool(ctx, path, value) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}

/* The keys every node gets, relative to its class node. */
static KilnorError
WriteCommon(TarnCtx *ctx, const NodePlan &plan, const char *className, KilnorHandle list)
{
   Bool fixed = plan.kind == KILNOR_HANDLETYPE_DISK || plan.kind == KILNOR_HANDLETYPE_SCSI_CONTROLLER ||
                plan.kind == KILNOR_HANDLETYPE_USB_CONTROLLER;
   KilnorError err = SetBool(ctx, "../../present", TRUE);
   if (err == KILNOR_OK) {
      err = Set(ctx, "../../class", className);
   }
   if (err == KILNOR_OK) {
      err = Set(ctx, "../../media", fixed ? "fixed" : "removable");
   }
   if (err == KILNOR_OK && !fixed) {
      Bool startConnected = TRUE;
      Bool guestControl = TRUE;
      OptionalBool(list, KILNOR_PROPERTY_DEVICE_START_CONNECTED, &startConnected);
      OptionalBool(list, KILNOR_PROPERTY_DEVICE_ALLOW_GUEST_CONNECTION_CONTROL, &guestControl);
      err = SetBool(ctx, "../../media/removable/startConnected", startConnected);
      if (err == KILNOR_OK) {
         err = SetBool(ctx, "../../media/removable/allowGuestConnectionControl", guestControl);
      }
   }
   return err;
}

/* The kind's own keys, relative to its class node. */
static KilnorError
WriteOwnKeys(TarnCtx *ctx, const NodePlan &plan, KilnorHandle list)
{
   KilnorError err = KILNOR_OK;
   switch (plan.kind) {
   case KILNOR_HANDLETYPE_DISK:
   case KILNOR_HANDLETYPE_CDROM:
   case KILNOR_HANDLETYPE_SCSI_GENERIC:
      if ((err = SetInt(ctx, "ix", plan.slot)) == KILNOR_OK &&
          (err = SetInt(ctx, "../../slotNum", plan.slot)) == KILNOR_OK) {
         err = SetInt(ctx, "ctlrIx", plan.controller);
      }
      return err;
   case KILNOR_HANDLETYPE_FLOPPY:
   case KILNOR_HANDLETYPE_PARALLEL_PORT:
   case KILNOR_HANDLETYPE_SERIAL_PORT:
   case KILNOR_HANDLETYPE_NIC:
      if ((err = SetInt(ctx, "ix", plan.index)) != KILNOR_OK ||
          (err = SetInt(ctx, "../../slotNum", plan.slot)) != KILNOR_OK) {
         return err;
      }
      if (plan.kind == KILNOR_HANDLETYPE_SERIAL_PORT) {
         Bool yield = FALSE;
         if (OptionalBool(list, KILNOR_PROPERTY_SERIAL_YIELD_CPU_ON_POLL, &yield)) {
            err = SetBool(ctx, "yieldCpuOnPoll", yield);
         }
      } else if (plan.kind == KILNOR_HANDLETYPE_NIC) {
         std::string addressType = StringOr(list, KILNOR_PROPERTY_NIC_ADDRESS_TYPE, "generated");
         if ((err = Set(ctx, "emulation", StringOr(list, KILNOR_PROPERTY_NIC_EMULATION,
                                                   "vlance"))) == KILNOR_OK &&
             (err = Set(ctx, "addressType", addressType)) == KILNOR_OK &&
             KilnorPropertyList_Count(list, KILNOR_PROPERTY_NIC_ADDRESS) > 0) {
            err = Set(ctx, "address", StringOr(list, KILNOR_PROPERTY_NIC_ADDRESS, ""));
         }
      }
      return err;
   case KILNOR_HANDLETYPE_SOUND_ES1371:
   case KILNOR_HANDLETYPE_SOUND_SB16: {
      const char *emulation = plan.kind == KILNOR_HANDLETYPE_SOUND_ES1371 ? "es1371" : "sb16";
      std::string hostDev = std::string("emulation/") + emulation + "/hostdev";
      if ((err = SetInt(ctx, "../../slotNum", plan.slot)) == KILNOR_OK &&
          (err = Set(ctx, "emulation", emulation)) == KILNOR_OK &&
          KilnorPropertyList_Count(list, KILNOR_PROPERTY_BACKING_HOST_DEVICE) > 0) {
         /* Without a host device in the list the VM's own choice stays. */
         err = Set(ctx, hostDev.c_str(), StringOr(list, KILNOR_PROPERTY_BACKING_HOST_DEVICE, ""));
      }
      return err;
   }
   case KILNOR_HANDLETYPE_USB_CONTROLLER: {
      Bool autoconnect = FALSE;
      if (OptionalBool(list, KILNOR_PROPERTY_USB_AUTOCONNECT_DEVICES, &autoconnect)) {
         err = SetBool(ctx, "autoconnectDevices", autoconnect);
      }
      return err;
   }
   case KILNOR_HANDLETYPE_SCSI_CONTROLLER: {
      int32_t index = -1;
      std::string virtualDev, sharedBus;
      if ((err = RequireInt(list, KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, &index)) != KILNOR_OK ||
          (err = RequireString(list, KILNOR_PROPERTY_SCSI_CONTROLLER_VIRTUAL_DEV, &virtualDev)) !=
             KILNOR_OK ||
          (err = RequireString(list, KILNOR_PROPERTY_SCSI_CONTROLLER_SHARED_BUS, &sharedBus)) !=
             KILNOR_OK) {
         return err;
      }
      if ((err = SetInt(ctx, "../../slotNum", plan.slot)) == KILNOR_OK &&
          (err = SetInt(ctx, "ix", index)) == KILNOR_OK &&
          (err = Set(ctx, "virtualDev", virtualDev)) == KILNOR_OK) {
         err = Set(ctx, "sharedBus", sharedBus);
      }
      return err;
   }
   default:
      return KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE;
   }
}

/* The kind's required values, checked before anything is written. */
static KilnorError
CheckRequired(const NodePlan &plan, KilnorHandle list)
{
   int32_t value = 0;
   std::string text;
   KilnorError err = KILNOR_OK;
   switch (plan.kind) {
   case KILNOR_HANDLETYPE_SCSI_GENERIC:
      return plan.adapter != KILNOR_ADAPTER_SCSI ? KILNOR_INVALID_PROPERTY_VALUE : KILNOR_OK;
   case KILNOR_HANDLETYPE_NIC:
      if (StringOr(list, KILNOR_PROPERTY_NIC_ADDRESS_TYPE, "generated") == "static") {
         err = RequireString(list, KILNOR_PROPERTY_NIC_ADDRESS, &text);
      }
      return err;
   case KILNOR_HANDLETYPE_SCSI_CONTROLLER:
      if ((err = RequireInt(list, KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, &value)) == KILNOR_OK &&
          (err = RequireString(list, KILNOR_PROPERTY_SCSI_CONTROLLER_VIRTUAL_DEV, &text)) ==
             KILNOR_OK &&
          (err = RequireString(list, KILNOR_PROPERTY_SCSI_CONTROLLER_SHARED_BUS, &text)) ==
             KILNOR_OK &&
          value == -1) {
         err = KILNOR_MISSING_REQUIRED_PROPERTY;
      }
      return err;
   default:
      return KILNOR_OK;
   }
}

/* Kinds a device can be added as. */
static Bool
IsCreatableKind(int kind)
{
   static const int kinds[] = {80, 82, 100, 101, 102, 103, 104, 105, 106, 108, 109};
   for (int k : kinds) {
      if (k == kind) {
         return (kilnorHandleTypes[kind].flags & KILNOR_TYPEFLAG_CREATABLE) != 0;
      }
   }
   return FALSE;
}

/* Drops the node a failed add made; node is empty when the add made none. */
static void
DropNewNode(TarnCtx *ctx, const std::string &node)
{
   if (ctx != NULL && !node.empty()) {
      Tarn_Unset(ctx, node.c_str());
   }
}

/*
 * Writes the node of a new device; *outPath its class node (disk family:
 * sub-kind node), *outNode the device's own node when this add made it.
 * A failure leaves no node behind.
 */
static KilnorError
WriteNode(KilnorHandle vm, KilnorHandleRecord *rec, NodePlan *plan, KilnorHandle list,
          char **outPath, std::string *outNode)
{
   *outPath = NULL;
   outNode->clear();
   if (!IsCreatableKind(plan->kind)) {
      return KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE;
   }
   KilnorError err;
   if (IsDiskFamily(plan->kind)) {
      if ((err = RequireInt(list, KILNOR_PROPERTY_DEVICE_CONTROLLER_INDEX, &plan->controller)) !=
             KILNOR_OK ||
          (err = RequireInt(list, KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE, &plan->adapter)) !=
             KILNOR_OK) {
         return err;
      }
   } else {
      plan->adapter = KILNOR_ADAPTER_NONE;
      plan->controller = 0;
   }
   if ((err = CheckRequired(*plan, list)) != KILNOR_OK ||
       (err = KilnorVM_CheckDeviceLimit(vm, plan->adapter, plan->controller, plan->kind,
                                        &plan->index)) != KILNOR_OK) {
      return err;
   }
   if (plan->kind != KILNOR_HANDLETYPE_USB_CONTROLLER &&
       (err = KilnorVM_ChooseSlot(vm, plan->adapter, plan->controller, list, &plan->slot)) !=
          KILNOR_OK) {
      return err;
   }
   const char *className = NULL;
   if ((err = KilnorDevice_ClassName(plan->kind, list, &className)) != KILNOR_OK) {
      return err;
   }
   char suffix[SUFFIX_SIZE] = "";
   if (IsDiskFamily(plan->kind)) {
      snprintf(suffix, sizeof suffix, "%d:%d", plan->controller, plan->slot);
   } else if (HasIndex(plan->kind)) {
      snprintf(suffix, sizeof suffix, "%d", plan->index);
   } else if (plan->kind == KILNOR_HANDLETYPE_SCSI_CONTROLLER) {
      /* A second controller of one index would write over the first one's node. */
      int32_t index = IntOr(list, KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, 0);
      Bool inUse = FALSE;
      if (index < 0) {
         return KILNOR_INVALID_ARG;
      }
      if ((err = FindScsiController(vm, index, &inUse)) != KILNOR_OK) {
         return err;
      }
      if (inUse) {
         return KILNOR_INVALID_ARG;
      }
      snprintf(suffix, sizeof suffix, "%d", index);
   }
   char *path = NULL;
   if ((err = KilnorDeviceTarn_NewNode(vm, className, suffix, &path)) != KILNOR_OK) {
      return err;
   }
   TarnCtx *ctx = rec->tarnCtx;
   /* The device's node: the class node less its "class/<name>/". */
   std::string node = path;
   size_t cls = node.rfind("/class/");
   node = cls != std::string::npos ? node.substr(0, cls + 1) : std::string();
   if (!node.empty() && Tarn_IsSet(ctx, node.c_str()) == TARN_S_OK) {
      node.clear();
   }
   err = WriteCommon(ctx, *plan, className, list);
   if (err == KILNOR_OK) {
      err = WriteOwnKeys(ctx, *plan, list);
   }
   if (err == KILNOR_OK && IsDiskFamily(plan->kind)) {
      const char *subKind = plan->kind == KILNOR_HANDLETYPE_DISK    ? "disk"
                            : plan->kind == KILNOR_HANDLETYPE_CDROM ? "cdrom"
                                                                    : "passthru";
      err = KilnorDeviceTarn_SetSubclass(vm, subKind, &path);
      Bool writethru = FALSE;
      if (err == KILNOR_OK && plan->kind == KILNOR_HANDLETYPE_DISK &&
          OptionalBool(list, KILNOR_PROPERTY_DISK_WRITETHRU, &writethru)) {
         err = SetBool(ctx, "writethru", writethru);
      }
   }
   if (err != KILNOR_OK) {
      DropNewNode(ctx, node);
      free(path);
      return err;
   }
   *outPath = path;
   *outNode = node;
   return KILNOR_OK;
}

/* The handle of a new device: a working copy without a source, listed in the VM copy. */
static KilnorError
CreateForWorkingCopy(KilnorHandleRecord *vmRec, KilnorVM *vm, const NodePlan &plan,
                     const char *path, KilnorHandle list, int backingKind,
                     KilnorHandle backingList, KilnorHandle *outDevice)
{
   int kind = plan.kind;
   int32_t slot = IntOr(list, KILNOR_PROPERTY_DEVICE_SLOT, -1);
   /* Outside the disk family a device sits on no controller, whatever the list says. */
   int32_t controller = plan.controller;
   int32_t adapter = plan.adapter;
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(kind, vmRec->objectFile, vmRec, &handle);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   handle = rec->id;
   KilnorDevice *dev = (KilnorDevice *)Util_SafeCalloc(1, sizeof *dev);
   dev->handle = rec;
   dev->uniqueId = -1;
   dev->adapterType = adapter;
   dev->controllerIndex = controller;
   dev->slot = slot;
   KILNOR_LOCK(rec);
   rec->object = dev;
   rec->tarnCtx = vmRec->tarnCtx;
   rec->tarnPath = Util_SafeStrdup(path);
   rec->tarnSetPath = Util_SafeStrdup(vmRec->tarnSetPath);
   KilnorError err = KilnorDevice_ComputeUniqueId(rec, dev);
   KILNOR_UNLOCK(rec);
   if (err == KILNOR_OK) {
      err = KilnorHandle_AttachWorkingCopy(0, handle);
   }
   Bool hasBacking = FALSE;
   if (err == KILNOR_OK && KilnorDevice_HasBacking(kind, &hasBacking) == KILNOR_OK &&
       hasBacking) {
      KilnorHandle backing = 0;
      err = KilnorDevice_CreateBacking(rec, backingKind, backingList, &backing);
      dev->backing = backing;
   }
   if (err != KILNOR_OK) {
      KilnorDevice_DropHandle(handle);
      return err;
   }
   vm->deviceHandles = (KilnorHandle *)Util_SafeRealloc(
      vm->deviceHandles, (size_t)(vm->deviceCount + 1) * sizeof *vm->deviceHandles);
   vm->deviceHandles[vm->deviceCount++] = handle;
   *outDevice = handle;
   return KILNOR_OK;
}

KilnorError
Kilnor_AddDevice(KilnorHandle vm, int kind, KilnorHandle deviceList, int backingKind,
                 KilnorHandle backingList, KilnorHandle *outDevice)
{
   KilnorDevice_Setup();
   if (outDevice != NULL) {
      *outDevice = 0;
   }
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   if (KilnorHandle_Find(deviceList, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL) == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   Bool ok = FALSE;
   if ((err = KilnorVM_CheckController(vm, kind, deviceList, &ok)) != KILNOR_OK) {
      return err;
   }
   NodePlan plan = {kind, KILNOR_ADAPTER_NONE, 0, -1, -1};
   char *path = NULL;
   std::string node;
   if ((err = WriteNode(vm, rec, &plan, deviceList, &path, &node)) != KILNOR_OK) {
      return err;
   }
   KilnorHandle device = 0;
   err = CreateForWorkingCopy(rec, record, plan, path, deviceList, backingKind, backingList,
                              &device);
   free(path);
   if (err != KILNOR_OK) {
      DropNewNode(rec->tarnCtx, node);
      return err;
   }
   if (outDevice != NULL) {
      KILNOR_ADDREF(device);
      *outDevice = device;
   }
   return KILNOR_OK;
}


/* Removal, files and connections. */

/* The device's listed position in the VM copy, -1 when it is not there. */
static int32_t
ListedAt(KilnorVM *vm, KilnorHandle device)
{
   for (int32_t i = 0; i < vm->deviceCount; i++) {
      if (vm->deviceHandles[i] == device) {
         return i;
      }
   }
   return -1;
}

/* Kinds whose backing names a file of their own. */
static Bool
HasOwnFile(int kind)
{
   static const int kinds[] = {100, 101, 102, 105, 106};
   for (int k : kinds) {
      if (KilnorHandleType_IsA(kind, k)) {
         return TRUE;
      }
   }
   return FALSE;
}

/* A backing file name is relative to its VM's configuration directory. */
static std::string
ResolveBackingFile(KilnorHandleRecord *device, const char *file)
{
   if (file[0] == '/') {
      return file;
   }
   KilnorHandleRecord *vmRec = device->parent;
   KilnorVM *vm = vmRec != NULL ? (KilnorVM *)vmRec->object : NULL;
   const char *config = vm != NULL ? vm->configPath : NULL;
   const char *slash = config != NULL ? strrchr(config, '/') : NULL;
   if (slash == NULL) {
      return std::string();
   }
   return std::string(config, (size_t)(slash - config + 1)) + file;
}

KilnorError
KilnorDevice_DeleteFiles(KilnorHandle device)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(device, KILNOR_HANDLETYPE_VM_DEVICE, &object);
   if (rec == NULL || object == NULL || !HasOwnFile(rec->type)) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorHandle backing = ((KilnorDevice *)object)->backing;
   if (backing == 0) {
      return KILNOR_OK;
   }
   KILNOR_ADDREF(backing);
   char *file = NULL;
   KilnorError err = KILNOR_OK;
   if (Kilnor_GetProperties(backing, KILNOR_PROPERTY_BACKING_FILE, &file, 0) == KILNOR_OK &&
       file != NULL && file[0] != '\0') {
      std::string path = ResolveBackingFile(rec, file);
      if (path.empty()) {
         err = KILNOR_FAIL;
      } else if (rec->type == KILNOR_HANDLETYPE_DISK) {
         err = DiskLib_IsSuccess(DiskLib_Unlink(path.c_str(), NULL)) ? KILNOR_OK : KILNOR_FAIL;
      } else {
         /* Images and port files are plain files, not disks. */
         err = File_Unlink(path.c_str()) == 0 ? KILNOR_OK : KILNOR_FAIL;
      }
   }
   free(file);
   KILNOR_RELEASE(backing);
   return err;
}

KilnorError
Kilnor_RemoveDevice(KilnorHandle vm, KilnorHandle device, Bool deleteFiles)
{
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandleRecord *devRec = KilnorHandle_Find(device, KILNOR_HANDLETYPE_VM_DEVICE, NULL);
   if (devRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   int32_t at = ListedAt(record, device);
   if (at < 0) {
      return KILNOR_ERROR_DEVICE_NOT_FOUND;
   }
   std::string path = devRec->tarnPath != NULL ? devRec->tarnPath : "";
   /* Files go only once the device can be marked absent: a refusal keeps them. */
   std::string present;
   if ((err = PresentKey(rec, path.c_str(), &present)) != KILNOR_OK) {
      return err;
   }
   if (deleteFiles && (err = KilnorDevice_DeleteFiles(device)) != KILNOR_OK) {
      return err;
   }
   if ((err = KilnorDeviceTarn_MarkAbsent(vm, path.c_str())) != KILNOR_OK) {
      return err;
   }
   KilnorDevice_ReleaseBacking(devRec);
   record->deviceHandles[at] = record->deviceHandles[record->deviceCount - 1];
   record->deviceCount--;
   KilnorDevice_DropHandle(device);
   return KILNOR_OK;
}

KilnorError
Kilnor_ConnectDevice(KilnorHandle vm, KilnorHandle device, Bool connect)
{
   KilnorHandleRecord *rec;
   KilnorVM *record;
   KilnorError err = FindVMCopy(vm, &rec, &record);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandleRecord *devRec = KilnorHandle_Find(device, KILNOR_HANDLETYPE_VM_DEVICE, NULL);
   if (devRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   {
      KilnorRecordLock listed(rec);
      if (ListedAt(record, device) < 0) {
         return KILNOR_ERROR_DEVICE_NOT_FOUND;
      }
   }
   if (devRec->tarnCtx == NULL) {
      return KILNOR_FAIL;
   }
   /* A device added in this edit is not in the VM yet: its start state is what counts. */
   KilnorHandle source = KilnorHandle_GetOriginal(device);
   if (source == 0) {
      return KILNOR_INVALID_ARG;
   }
   /* The committed key, read before the copy's lock: the original's lock comes first. */
   char *key = NULL;
   err = Kilnor_GetProperties(source, KILNOR_PROPERTY_DEVICE_KEY, &key, 0);
   KILNOR_RELEASE(source);
   if (err != KILNOR_OK) {
      free(key);
      return err;
   }
   KilnorRecordLock lock(rec);
   /* Removed while the key was read. */
   if (ListedAt(record, device) < 0) {
      free(key);
      return KILNOR_ERROR_DEVICE_NOT_FOUND;
   }
   TarnCtx *ctx = rec->tarnCtx;
   char rel[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   Bool ok = ctx != NULL && rec->tarnPath != NULL && rec->tarnSetPath != NULL &&
             Tarn_SetCurrentPath(ctx, rec->tarnSetPath) >= 0 &&
             Tarn_NewArrayIndex(ctx, "in/remDev/#", rel) >= 0 &&
             Tarn_GetAbsPath(ctx, rel, abs) >= 0 && Tarn_SetCurrentPath(ctx, abs) >= 0 &&
             Tarn_Set(ctx, "key", key != NULL ? key : "") >= 0 &&
             Tarn_SetBool(ctx, "connected", connect) >= 0;
   free(key);
   return ok ? KILNOR_OK : KILNOR_TARN_ERROR;
}
