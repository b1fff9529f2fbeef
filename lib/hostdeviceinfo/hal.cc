/*
 * The version-independent half of the HAL binding: the five class lists
 * (newest device first, so the copies handed out are in discovery order),
 * the registered callback sets and the choice of version.
 */
#include "hostdeviceinfo/halInt.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "misc/util.h"
#include "user/log.h"

static Bool running;
static HALVersion version;
static Bool notifying;

static HostDeviceInfo *classLists[5];
static std::vector<HALCallbacks *> callbackSets;   // newest first

static HostDeviceInfo **
ClassList(int deviceClass)
{
   ASSERT(deviceClass >= HOSTDEVICEINFO_CDROM && deviceClass <= HOSTDEVICEINFO_SERIAL);
   return &classLists[deviceClass - HOSTDEVICEINFO_CDROM];
}

Bool
HALSameText(const char *a, const char *b)
{
   return a != NULL && b != NULL && strcasecmp(a, b) == 0;
}

const char *const halDBusSymbols[7] = {
   "dbus_connection_set_exit_on_disconnect", "dbus_connection_unref",
   "dbus_connection_disconnect", "dbus_bus_get", "dbus_error_init", "dbus_error_free",
   "dbus_error_is_set",
};
const char *const halGlibSymbols[1] = { "dbus_connection_setup_with_g_main" };

Bool
HALLoadLibrary(const char *who, HALLibrary *lib)
{
   lib->handle = dlopen(lib->name, RTLD_LAZY);
   if (lib->handle == NULL) {
      Log("%s: Could not dlopen %s.\n", who, lib->name);
      return FALSE;
   }
   for (size_t i = 0; i < lib->count; i++) {
      lib->fns[i] = dlsym(lib->handle, lib->symbols[i]);
      if (lib->fns[i] == NULL) {
         Log("HAL: Could not load %s.\n", lib->symbols[i]);
         HALUnloadLibrary(lib);
         return FALSE;
      }
   }
   return TRUE;
}

Bool
HALLoadLibraries(const char *who, HALLibrary *hal, HALLibrary *dbus)
{
   if (!HALLoadLibrary(who, hal)) {
      return FALSE;
   }
   if (!HALLoadLibrary(who, dbus)) {
      HALUnloadLibrary(hal);
      return FALSE;
   }
   return TRUE;
}

void
HALUnloadLibrary(HALLibrary *lib)
{
   if (lib->handle != NULL) {
      dlclose(lib->handle);
      lib->handle = NULL;
   }
}

void
HALRelease(const HALDBus *dbus, DBusConnection **conn, HALLibrary *glib, HALLibrary *dbusLib,
           HALLibrary *hal)
{
   if (*conn != NULL) {
      dbus->disconnect(*conn);
      dbus->unref(*conn);
      *conn = NULL;
   }
   HALUnloadLibrary(glib);
   HALUnloadLibrary(dbusLib);
   HALUnloadLibrary(hal);
}

Bool
HostDeviceInfo_Init(int mode)
{
   switch (mode) {
   case 0:
      ASSERT(!running);
      return TRUE;
   case 1:
   case 2:
      return running || HAL_Init(mode == 2);
   default:
      NOT_REACHED();
   }
}

Bool
HAL_Init(Bool notify)
{
   ASSERT(!running);
   HALVersion v = { NULL, NULL };
   if (!HAL04Init(notify, &v) && !HAL05Init(notify, &v)) {
      return FALSE;
   }
   version.isClassSupported = v.isClassSupported;
   version.classifyAll = notify ? NULL : v.classifyAll;
   notifying = notify;
   running = TRUE;
   return TRUE;
}

Bool
HAL_IsRunning(void)
{
   return running;
}

Bool
HAL_IsClassSupported(int deviceClass)
{
   ASSERT(running);
   return version.isClassSupported(deviceClass);
}

static HostDeviceInfo *
CopyClass(int deviceClass)
{
   ASSERT(running && version.isClassSupported(deviceClass));
   return HostDeviceInfo_CopyList(*ClassList(deviceClass));
}

HostDeviceInfo *
HAL_GetCDROMs(void)
{
   return CopyClass(HOSTDEVICEINFO_CDROM);
}

HostDeviceInfo *
HAL_GetDisks(void)
{
   return CopyClass(HOSTDEVICEINFO_DISK);
}

HostDeviceInfo *
HAL_GetFloppies(void)
{
   return CopyClass(HOSTDEVICEINFO_FLOPPY);
}

HostDeviceInfo *
HAL_GetSCSIDevices(void)
{
   return CopyClass(HOSTDEVICEINFO_SCSI);
}

HostDeviceInfo *
HAL_GetSerialPorts(void)
{
   return CopyClass(HOSTDEVICEINFO_SERIAL);
}

void
HAL_Refresh(void)
{
   ASSERT(running);
   if (notifying) {
      return;   // the lists follow HAL's notices already
   }
   for (HostDeviceInfo *&l : classLists) {
      HostDeviceInfo_FreeList(l);
      l = NULL;
   }
   version.classifyAll();
}

void
HALAddCallbacks(HALCallbacks *set)
{
   ASSERT(set != NULL);
   callbackSets.insert(callbackSets.begin(), set);
}

void
HALRemoveCallbacks(HALCallbacks *set)
{
   auto it = std::find(callbackSets.begin(), callbackSets.end(), set);
   if (it == callbackSets.end()) {
      Warning("HALRemoveCallbacks: Attempted to remvoe a callback that wasn't set.\n");
      NOT_REACHED();
   }
   callbackSets.erase(it);
}

/* The set's added (or removed) function for the class. */
static HALDeviceFn
SetFunction(const HALCallbacks *set, int deviceClass, Bool added)
{
   switch (deviceClass) {
   case HOSTDEVICEINFO_CDROM:
      return added ? set->cdromAdded : set->cdromRemoved;
   case HOSTDEVICEINFO_DISK:
      return added ? set->diskAdded : set->diskRemoved;
   case HOSTDEVICEINFO_FLOPPY:
      return added ? set->floppyAdded : set->floppyRemoved;
   case HOSTDEVICEINFO_SCSI:
      return added ? set->scsiAdded : set->scsiRemoved;
   default:
      return added ? set->serialAdded : set->serialRemoved;
   }
}

/* Each interested set gets its own one-node copy of dev. */
static void
Announce(int deviceClass, const HostDeviceInfo *dev, Bool added)
{
   const HostDeviceInfo one = { dev->name, dev->path, dev->longName, dev->udi, dev->isSCSI,
                                dev->id, NULL };
   // A callee may unregister its set: walk a snapshot.
   std::vector<HALCallbacks *> sets = callbackSets;
   for (HALCallbacks *set : sets) {
      HALDeviceFn fn = SetFunction(set, deviceClass, added);
      if (fn != NULL) {
         fn(set->data, HostDeviceInfo_CopyList(&one));
      }
   }
}

void
HALDeviceAdded(int deviceClass, const char *devicePath, const char *udi, Bool isSCSI)
{
   HostDeviceInfo **list = ClassList(deviceClass);
   for (HostDeviceInfo *d = *list; d != NULL; d = d->next) {
      if (HALSameText(d->udi, udi)) {
         return;
      }
   }
   *list = HostDeviceInfo_New(devicePath, *list);
   (*list)->udi = Util_SafeStrdup(udi);
   (*list)->isSCSI = isSCSI;
   Announce(deviceClass, *list, TRUE);
}

void
HALDeviceRemoved(const char *udi)
{
   static const int order[] = { HOSTDEVICEINFO_CDROM, HOSTDEVICEINFO_FLOPPY, HOSTDEVICEINFO_DISK,
                                HOSTDEVICEINFO_SCSI, HOSTDEVICEINFO_SERIAL };
   for (int deviceClass : order) {
      for (HostDeviceInfo **link = ClassList(deviceClass); *link != NULL; link = &(*link)->next) {
         if (HALSameText((*link)->udi, udi)) {
            HostDeviceInfo *dev = *link;
            *link = dev->next;
            dev->next = NULL;
            Announce(deviceClass, dev, FALSE);
            HostDeviceInfo_FreeList(dev);
            return;
         }
      }
   }
}
