/*
 * The host's device array dev/# and virtual-network state koblaState/,
 * filled from the host device library's lists at start-up (a population
 * on demand replaces them) and kept up to date by its HAL add and remove
 * notices.
 *
 * Every dev/# entry has name, path and class; the bus classes "scsiDev"
 * and "ideDev" carry class/CLASS/subclass ("cdrom", "disk" or "generic"),
 * the shape the auto-detection and the console's host model read.  Each
 * list received is freed here, whatever becomes of it.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dict/preference.h"
#include "hostdeviceinfo/hal.h"
#include "misc/panic.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsHostInt.h"
#include "vmhostsvcs/vmhsInt.h"

#define NUM_VNETS 10
#define VNET_HOSTONLY 1
#define VNET_NAT 8

static const VmhsHostDevFinders hostFinders = {
   HostDeviceInfo_FindHostCDROMs,       HostDeviceInfo_FindHostFloppies,
   HostDeviceInfo_FindHostSoundDevices, HostDeviceInfo_FindHostSerialPorts,
   HostDeviceInfo_FindHostParallelPorts, HostDeviceInfo_FindHostDisks,
   HostDeviceInfo_FindHostSCSIDevices,
};
static const VmhsHostDevFinders *finders = &hostFinders;

const VmhsHostDevFinders *
VmhsHostDev_SetFinders(const VmhsHostDevFinders *f)
{
   const VmhsHostDevFinders *old = finders;
   finders = f != NULL ? f : &hostFinders;
   return old;
}

typedef enum DevKind {
   KIND_CDROM, KIND_FLOPPY, KIND_SOUND, KIND_SERIAL, KIND_PARALLEL, KIND_DISK, KIND_SCSI,
} DevKind;

typedef struct DevKindInfo {
   const char *populateName;
   const char *addName;     /* NULL: written without an adder or transaction */
   const char *cls;         /* NULL: "scsiDev" or "ideDev" by the device's bus */
   const char *subclass;
} DevKindInfo;

static const DevKindInfo kinds[] = {
   { "VmhsHostDevPopulateCDROM", "VmhsHostDevAddCDROMs", NULL, "cdrom" },
   { "VmhsHostDevPopulateFloppy", "VmhsHostDevAddFloppies", "floppy", NULL },
   { "VmhsHostDevPopulateSound", NULL, "audio", NULL },
   { "VmhsHostDevPopulateSerialPort", "VmhsHostDevAddSerialPorts", "serial", NULL },
   { "VmhsHostDevPopulateParallelPort", NULL, "parallel", NULL },
   { "VmhsHostDevPopulateHardDisk", "VmhsHostDevAddDisks", NULL, "disk" },
   { "VmhsHostDevPopulateSCSI", "VmhsHostDevAddSCSIs", "scsiDev", "generic" },
};

static VmhsHostDevFindFn
Finder(DevKind kind)
{
   switch (kind) {
   case KIND_CDROM: return finders->cdroms;
   case KIND_FLOPPY: return finders->floppies;
   case KIND_SOUND: return finders->sound;
   case KIND_SERIAL: return finders->serial;
   case KIND_PARALLEL: return finders->parallel;
   case KIND_DISK: return finders->disks;
   case KIND_SCSI: return finders->scsi;
   }
   NOT_REACHED();
}

static const char *
DeviceClass(DevKind kind, const HostDeviceInfo *dev)
{
   if (kinds[kind].cls != NULL) {
      return kinds[kind].cls;
   }
   return HostDeviceInfo_IsSCSI(dev) ? "scsiDev" : "ideDev";
}

TarnRet
VmhsHostForEachElement(TarnCtx *ctx, const char *arrayPath,
                       const std::function<TarnRet(const char *elem)> &fn)
{
   char saved[TARN_PATH_SIZE];
   char at[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0 || (ret = Tarn_GetAbsPath(ctx, arrayPath, at)) < 0) {
      return ret;
   }
   /* At the root, navigation answers with absolute paths. */
   if ((ret = Tarn_SetCurrentPath(ctx, "/")) < 0) {
      return ret;
   }
   char next[TARN_PATH_SIZE];
   for (;;) {
      ret = Tarn_GetNextSibling(ctx, at, next);
      if (ret != TARN_S_OK) {
         ret = ret < 0 ? ret : TARN_S_OK;
         break;
      }
      memcpy(at, next, sizeof at);
      Tarn_SetCurrentPath(ctx, saved);
      ret = fn(at);
      if (ret != TARN_S_OK) {
         return ret;
      }
      if ((ret = Tarn_SetCurrentPath(ctx, "/")) < 0) {
         return ret;
      }
   }
   Tarn_SetCurrentPath(ctx, saved);
   return ret;
}

/* The path an entry carries: a disk's device path where it has one, else the name. */
static const char *
DevicePath(DevKind kind, const HostDeviceInfo *dev)
{
   if (kind == KIND_DISK && HostDeviceInfo_GetPath(dev) != NULL) {
      return HostDeviceInfo_GetPath(dev);
   }
   return HostDeviceInfo_GetName(dev);
}

/* One dev/# entry below root. */
static TarnRet
WriteDevice(TarnCtx *ctx, const char *root, DevKind kind, const HostDeviceInfo *dev)
{
   const char *name = HostDeviceInfo_GetName(dev);
   const char *path = DevicePath(kind, dev);
   const char *cls = DeviceClass(kind, dev);
   const char *subclass = kinds[kind].subclass;
   char idx[TARN_PATH_SIZE];
   TarnRet ret;
   if ((ret = Tarn_SetCurrentPath(ctx, root)) < 0 ||
       (ret = Tarn_NewArrayIndex(ctx, "dev/#", idx)) < 0 ||
       (ret = Tarn_SetCurrentPath(ctx, idx)) < 0 || (ret = Tarn_Set(ctx, "name", name)) < 0 ||
       (ret = Tarn_Set(ctx, "path", path)) < 0 || (ret = Tarn_Set(ctx, "class", cls)) < 0) {
      return ret;
   }
   if (subclass != NULL) {
      std::string clsPath = std::string("class/") + cls;
      if ((ret = Tarn_SetCurrentPath(ctx, clsPath.c_str())) < 0 ||
          (ret = Tarn_Set(ctx, "subclass", subclass)) < 0) {
         return ret;
      }
   }
   const char *longName = HostDeviceInfo_GetLongName(dev);
   if (kind == KIND_SCSI && longName != NULL) {
      if ((ret = Tarn_SetCurrentPath(ctx, "subclass/generic")) < 0 ||
          (ret = Tarn_Set(ctx, "longName", longName)) < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}

/*
 * The adders: every device of list as one commit (sound and parallel
 * entries are written one by one), or as part of the caller's transaction
 * when one is open.  A failure discards the whole list.
 */
static TarnRet
AddDevices(TarnCtx *ctx, const char *root, DevKind kind, const HostDeviceInfo *list)
{
   const DevKindInfo *k = &kinds[kind];
   Bool transaction = k->addName != NULL && Tarn_InTransaction(ctx) != TARN_S_OK;
   char saved[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret >= 0 && transaction) {
      ret = Tarn_BeginTransaction(ctx);
   }
   if (ret < 0) {
      transaction = FALSE;
   }
   for (const HostDeviceInfo *d = list; ret >= 0 && d != NULL; d = HostDeviceInfo_GetNext(d)) {
      ret = WriteDevice(ctx, root, kind, d);
   }
   Tarn_SetCurrentPath(ctx, saved);
   if (transaction) {
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   if (ret < 0 && k->addName != NULL) {
      Warning("%s: %s\n", k->addName, Tarn_GetErrorText(ret));
   }
   return ret;
}

static TarnRet
PopulateKind(TarnCtx *ctx, const char *root, DevKind kind)
{
   HostDeviceInfo *list = NULL;
   if (!Finder(kind)(FALSE, &list)) {
      return TARN_S_OK;   /* the class cannot be enumerated here */
   }
   TarnRet ret = AddDevices(ctx, root, kind, list);
   if (ret < 0) {
      Warning("%s: %s\n", kinds[kind].populateName, Tarn_GetErrorText(ret));
   }
   HostDeviceInfo_FreeList(list);
   return ret;
}

/* The ten virtual networks: 1 has the host adapter, 8 the NAT service. */
static TarnRet
PopulateKoblaStateKobla(TarnCtx *ctx, const char *root)
{
   TarnRet ret = TARN_S_OK;
   for (int n = 0; n < NUM_VNETS && ret >= 0; n++) {
      char idx[TARN_PATH_SIZE];
      char name[32];
      snprintf(name, sizeof name, "/dev/kobla%d", n);
      if ((ret = Tarn_SetCurrentPath(ctx, root)) < 0 ||
          (ret = Tarn_NewArrayIndex(ctx, "koblaState/val/kobla/#", idx)) < 0 ||
          (ret = Tarn_SetCurrentPath(ctx, idx)) < 0 ||
          (ret = Tarn_SetBool(ctx, "present", TRUE)) < 0 ||
          (ret = Tarn_SetInt(ctx, "vnet", n)) < 0 || (ret = Tarn_Set(ctx, "name", name)) < 0) {
         break;
      }
      if (n == VNET_HOSTONLY) {
         ret = Tarn_SetBool(ctx, "adapter/present", TRUE);
      } else if (n == VNET_NAT) {
         ret = Tarn_SetBool(ctx, "nat/present", TRUE);
      }
   }
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, root)) >= 0) {
      ret = Tarn_Set(ctx, "koblaState/val/services/nat", "start");
   }
   if (ret < 0) {
      Warning("VmhsHostDevPopulateKoblaStateKobla: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/*
 * One physical NIC per net/dev line holding "eth": the name runs from the
 * first "eth" to the ':' (so veth0 is listed as eth0; enp and ens names
 * are not listed).
 */
static TarnRet
PopulateKoblaStateNic(TarnCtx *ctx, const char *root)
{
   std::string file;
   FILE *f = VmhsHostOpenProc("net/dev", &file);
   if (f == NULL) {
      Warning("Could not open %s\n", file.c_str());
      return TARN_S_OK;
   }
   TarnRet ret = TARN_S_OK;
   char line[128];
   while (ret >= 0 && fgets(line, sizeof line, f) != NULL) {
      const char *eth = strstr(line, "eth");
      if (eth == NULL) {
         continue;
      }
      std::string name(eth, strcspn(eth, ":\n"));
      char idx[TARN_PATH_SIZE];
      if ((ret = Tarn_SetCurrentPath(ctx, root)) < 0 ||
          (ret = Tarn_NewArrayIndex(ctx, "koblaState/val/nic/#", idx)) < 0 ||
          (ret = Tarn_SetCurrentPath(ctx, idx)) < 0 ||
          (ret = Tarn_Set(ctx, "name", name.c_str())) < 0) {
         break;
      }
      ret = Tarn_Set(ctx, "type", "physical");
   }
   fclose(f);
   if (ret < 0) {
      Warning("VmhsHostDevPopulateKoblaStateNic: Failed %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/* The lists a population writes, emptied first so that it replaces them. */
static TarnRet
ClearPopulated(TarnCtx *ctx, const char *root)
{
   static const char *const lists[] = { "dev", "koblaState/val/kobla", "koblaState/val/nic" };
   TarnRet ret = Tarn_SetCurrentPath(ctx, root);
   for (size_t i = 0; i < ARRAYSIZE(lists) && ret >= 0; i++) {
      ret = Tarn_Unset(ctx, lists[i]);
      if (ret == TARN_E_NOT_FOUND) {
         ret = TARN_S_OK;
      }
   }
   return ret;
}

/*
 * The whole population is one commit that replaces the previous one:
 * readers never see the lists emptied or doubled, and a failed population
 * leaves the previous lists as they were.
 */
TarnRet
VmhsHostDev_Populate(TarnCtx *ctx)
{
   char cur[TARN_PATH_SIZE];
   char root[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, cur);
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, cur, root);
   }
   Bool own = FALSE;
   if (ret >= 0 && Tarn_InTransaction(ctx) != TARN_S_OK) {
      ret = Tarn_BeginTransaction(ctx);
      own = ret >= 0;
   }
   if (ret < 0) {
      Warning("VmhsHostDev_Populate: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   ret = ClearPopulated(ctx, root);
   static const DevKind before[] = { KIND_CDROM, KIND_FLOPPY, KIND_SOUND,
                                     KIND_SERIAL, KIND_PARALLEL, KIND_DISK };
   for (size_t i = 0; i < ARRAYSIZE(before) && ret >= 0; i++) {
      ret = PopulateKind(ctx, root, before[i]);
   }
   if (ret >= 0 && (ret = PopulateKoblaStateKobla(ctx, root)) >= 0) {
      ret = PopulateKoblaStateNic(ctx, root);
   }
   if (ret >= 0) {
      if (Preference_GetBool(FALSE, "scsi.skipProbing")) {
         Log("scsi.skipProbing = TRUE. Skipping scsi device probing.\n");
      } else {
         ret = PopulateKind(ctx, root, KIND_SCSI);
      }
   }
   Tarn_SetCurrentPath(ctx, root);
   if (own) {
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   if (ret < 0) {
      Warning("VmhsHostDev_Populate: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/* Whether the dev/# entry at elem has class, name, (subclass) and path. */
static TarnRet
EntryMatches(TarnCtx *ctx, const char *elem, const char *cls, const char *subclass,
             const char *name, const char *path, Bool *match)
{
   char value[TARN_PATH_SIZE];
   char entryClass[TARN_PATH_SIZE];
   std::string e = elem;
   *match = FALSE;
   TarnRet ret = Tarn_Get(ctx, (e + "class/").c_str(), entryClass, sizeof entryClass);
   if (ret < 0 || (ret = Tarn_Get(ctx, (e + "name/").c_str(), value, sizeof value)) < 0) {
      return ret;
   }
   if (strcasecmp(entryClass, cls) != 0 || strcasecmp(value, name) != 0) {
      return TARN_S_OK;
   }
   if (subclass != NULL) {
      std::string sub = e + "class/" + entryClass + "/subclass/";
      if ((ret = Tarn_Get(ctx, sub.c_str(), value, sizeof value)) < 0) {
         return ret;
      }
      if (strcasecmp(value, subclass) != 0) {
         return TARN_S_OK;
      }
   }
   if ((ret = Tarn_Get(ctx, (e + "path/").c_str(), value, sizeof value)) < 0) {
      return ret;
   }
   *match = strcmp(value, path) == 0;
   return TARN_S_OK;
}

/* Removes the first entry (in key order) that matches; none matching is no error. */
static TarnRet
VmhsHostDevRemoveDevice(TarnCtx *ctx, const char *root, const char *cls, const char *subclass,
                        const char *name, const char *path)
{
   ASSERT(ctx != NULL && cls != NULL && name != NULL && path != NULL);
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      std::string array = std::string(root) + "dev/#/";
      ret = VmhsHostForEachElement(ctx, array.c_str(), [&](const char *elem) -> TarnRet {
         Bool match;
         TarnRet r = EntryMatches(ctx, elem, cls, subclass, name, path, &match);
         if (r < 0 || !match) {
            return r;
         }
         r = Tarn_Unset(ctx, elem);
         return r < 0 ? r : TARN_S_FALSE;   /* stop at the first */
      });
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   if (ret < 0) {
      Warning("VmhsHostDevRemoveDevice: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

typedef struct VmhsHostDevHALContext {
   TarnCtx *ctx;
   char *root;
} VmhsHostDevHALContext;

/* A notice's failure is logged; the list is freed either way. */
static void
OnAdd(void *data, HostDeviceInfo *list, DevKind kind, const char *cbName)
{
   VmhsHostDevHALContext *c = (VmhsHostDevHALContext *)data;
   TarnRet ret = AddDevices(c->ctx, c->root, kind, list);
   if (ret < 0) {
      Warning("%s: %s\n", cbName, Tarn_GetErrorText(ret));
   }
   HostDeviceInfo_FreeList(list);
}

static void
OnRemove(void *data, HostDeviceInfo *list, DevKind kind, const char *cbName)
{
   VmhsHostDevHALContext *c = (VmhsHostDevHALContext *)data;
   for (const HostDeviceInfo *d = list; d != NULL; d = HostDeviceInfo_GetNext(d)) {
      /* The notice carries what the matching "added" notice did: the same path. */
      TarnRet ret = VmhsHostDevRemoveDevice(c->ctx, c->root, DeviceClass(kind, d),
                                            kinds[kind].subclass, HostDeviceInfo_GetName(d),
                                            DevicePath(kind, d));
      if (ret < 0) {
         Warning("%s: %s\n", cbName, Tarn_GetErrorText(ret));
         break;
      }
   }
   HostDeviceInfo_FreeList(list);
}

#define HAL_CB(fn, op, kind) \
   static void fn(void *data, HostDeviceInfo *list) { op(data, list, kind, #fn); }

HAL_CB(VmhsHostDevOnDiskAdd, OnAdd, KIND_DISK)
HAL_CB(VmhsHostDevOnDiskRemove, OnRemove, KIND_DISK)
HAL_CB(VmhsHostDevOnCDROMAdd, OnAdd, KIND_CDROM)
HAL_CB(VmhsHostDevOnCDROMRemove, OnRemove, KIND_CDROM)
HAL_CB(VmhsHostDevOnFloppyAdd, OnAdd, KIND_FLOPPY)
HAL_CB(VmhsHostDevOnFloppyRemove, OnRemove, KIND_FLOPPY)
HAL_CB(VmhsHostDevOnGenericSCSIAdd, OnAdd, KIND_SCSI)
HAL_CB(VmhsHostDevOnGenericSCSIRemove, OnRemove, KIND_SCSI)
HAL_CB(VmhsHostDevOnSerialPortAdd, OnAdd, KIND_SERIAL)
HAL_CB(VmhsHostDevOnSerialPortRemove, OnRemove, KIND_SERIAL)

struct HALCallbacks *
VmhsHostDev_RegisterHAL(TarnCtx *ctx, const char *rootPath)
{
   HALCallbacks *table = (HALCallbacks *)calloc(1, sizeof *table);
   VmhsHostDevHALContext *c = (VmhsHostDevHALContext *)calloc(1, sizeof *c);
   char *root = strdup(rootPath);
   if (table == NULL || c == NULL || root == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   c->ctx = ctx;
   c->root = root;
   table->diskAdded = VmhsHostDevOnDiskAdd;
   table->diskRemoved = VmhsHostDevOnDiskRemove;
   table->cdromAdded = VmhsHostDevOnCDROMAdd;
   table->cdromRemoved = VmhsHostDevOnCDROMRemove;
   table->floppyAdded = VmhsHostDevOnFloppyAdd;
   table->floppyRemoved = VmhsHostDevOnFloppyRemove;
   table->scsiAdded = VmhsHostDevOnGenericSCSIAdd;
   table->scsiRemoved = VmhsHostDevOnGenericSCSIRemove;
   table->serialAdded = VmhsHostDevOnSerialPortAdd;
   table->serialRemoved = VmhsHostDevOnSerialPortRemove;
   table->data = c;
   HALAddCallbacks(table);
   return table;
}

void
VmhsHostDev_UnregisterHAL(struct HALCallbacks *table)
{
   ASSERT(table != NULL && table->data != NULL);
   VmhsHostDevHALContext *c = (VmhsHostDevHALContext *)table->data;
   HALRemoveCallbacks(table);
   free(c->root);
   free(c);
   free(table);
}
