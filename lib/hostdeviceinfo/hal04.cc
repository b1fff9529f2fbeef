/*
 * HAL 0.4 (libhal.so.0 over libdbus-1.so.0).  Without change notices no
 * function table is handed to HAL, so no D-Bus connection is kept.
 */
#include "hostdeviceinfo/halInt.h"

#include <stdlib.h>
#include <string.h>

#include "misc/util.h"
#include "user/log.h"

static const char *const halNames[] = {
   "hal_initialize", "hal_shutdown", "hal_get_all_devices", "hal_device_property_exists",
   "hal_device_get_property_string", "hal_free_string_array", "hal_free_string",
   "hal_device_add_property_watch", "hal_device_remove_property_watch",
};
static struct {
   LibHalContext *(*initialize)(const LibHal04Functions *fns, dbus_bool_t useCache);
   int (*shutdown)(LibHalContext *ctx);
   char **(*getAllDevices)(LibHalContext *ctx, int *count);
   dbus_bool_t (*propertyExists)(LibHalContext *ctx, const char *udi, const char *key);
   char *(*getPropertyString)(LibHalContext *ctx, const char *udi, const char *key);
   void (*freeStringArray)(char **array);
   void (*freeString)(char *s);
   int (*addPropertyWatch)(LibHalContext *ctx, const char *udi);
   int (*removePropertyWatch)(LibHalContext *ctx, const char *udi);
} hal;
static_assert(sizeof hal == sizeof halNames / sizeof halNames[0] * sizeof(void *),
              "one pointer per HAL 0.4 symbol");

static HALDBus dbus;
static HALSetupWithGMainFn setupWithGMain;

static HALLibrary halLib = { "libhal.so.0", halNames, ARRAYSIZE(halNames), (void **)&hal,
                             NULL };
static HALLibrary dbusLib = { "libdbus-1.so.0", halDBusSymbols, HAL_DBUS_04_COUNT, (void **)&dbus,
                              NULL };
static HALLibrary glibLib = { "libdbus-glib-1.so.0", halGlibSymbols, 1, (void **)&setupWithGMain,
                              NULL };
static LibHalContext *context;
static DBusConnection *connection;

/* A string property, or NULL when absent. */
static char *
GetString(const char *udi, const char *key)
{
   return hal.propertyExists(context, udi, key) ? hal.getPropertyString(context, udi, key)
                                                : NULL;
}

static void
FreeString(char *s)
{
   if (s != NULL) {
      hal.freeString(s);
   }
}

static Bool
ParentIsSCSI(const char *udi)
{
   char *parent = GetString(udi, "info.parent");
   char *bus = parent != NULL ? GetString(parent, "info.bus") : NULL;
   Bool scsi = HALSameText(bus, "scsi");
   FreeString(bus);
   FreeString(parent);
   return scsi;
}

static void
HAL04ClassifyDevice(const char *udi)
{
   if (hal.propertyExists(context, udi, "storage.drive_type")) {
      char *type = hal.getPropertyString(context, udi, "storage.drive_type");
      char *dev = GetString(udi, "block.device");
      if (type == NULL || dev == NULL) {
         // A drive without its device file cannot be offered to a VM.
         Log("HAL04ClassifyDevice: device %s has no block device; skipped.\n", udi);
      } else if (strcmp(type, "cdrom") == 0) {
         HALDeviceAdded(HOSTDEVICEINFO_CDROM, dev, udi, ParentIsSCSI(udi));
      } else if (strcmp(type, "disk") == 0) {
         HALDeviceAdded(HOSTDEVICEINFO_DISK, dev, udi, ParentIsSCSI(udi));
      } else if (strcmp(type, "floppy") == 0) {
         HALDeviceAdded(HOSTDEVICEINFO_FLOPPY, dev, udi, FALSE);
      }
      FreeString(dev);
      FreeString(type);
   } else if (hal.propertyExists(context, udi, "scsi.generic_device")) {
      char *dev = hal.getPropertyString(context, udi, "scsi.generic_device");
      if (dev != NULL) {
         HALDeviceAdded(HOSTDEVICEINFO_SCSI, dev, udi, TRUE);
      }
      FreeString(dev);
   } else {
      // A SCSI device whose generic node is not known yet: look again
      // when a property appears.
      char *bus = GetString(udi, "info.bus");
      if (HALSameText(bus, "scsi")) {
         hal.addPropertyWatch(context, udi);
      }
      FreeString(bus);
   }
}

static Bool
HAL04ClassifyAllDevices(void)
{
   int count = 0;
   char **udis = hal.getAllDevices(context, &count);
   if (udis == NULL) {
      Log("HAL04ClassifyAllDevices: Problem classifying devices. No devices detected.\n");
      return FALSE;
   }
   for (int i = 0; i < count && udis[i] != NULL; i++) {
      HAL04ClassifyDevice(udis[i]);
   }
   hal.freeStringArray(udis);
   return TRUE;
}

static void
MainLoopIntegration(LibHalContext *, DBusConnection *conn)
{
   ASSERT(connection == NULL);
   connection = conn;
   dbus.setExitOnDisconnect(conn, FALSE);
   setupWithGMain(conn, NULL);
}

static void
DeviceAdded(LibHalContext *, const char *udi)
{
   HAL04ClassifyDevice(udi);
}

static void
DeviceRemoved(LibHalContext *, const char *udi)
{
   HALDeviceRemoved(udi);
}

static void
PropertyModified(LibHalContext *, const char *udi, const char *, dbus_bool_t, dbus_bool_t isAdded)
{
   if (isAdded) {
      hal.removePropertyWatch(context, udi);
      HAL04ClassifyDevice(udi);
   }
}

static const LibHal04Functions functions = {
   MainLoopIntegration, DeviceAdded, DeviceRemoved, NULL, NULL, PropertyModified, NULL,
};

static Bool
IsClassSupported(int deviceClass)
{
   return deviceClass >= HOSTDEVICEINFO_CDROM && deviceClass <= HOSTDEVICEINFO_SCSI;
}

Bool
HAL04Init(Bool notify, HALVersion *v)
{
   if (!HALLoadLibraries("HAL04LoadHALLibraries", &halLib, &dbusLib)) {
      return FALSE;
   }
   Bool withTable = notify && HALLoadLibrary("HAL04LoadGlibLibrary", &glibLib);
   context = hal.initialize(withTable ? &functions : NULL, TRUE);
   if (context != NULL && HAL04ClassifyAllDevices()) {
      Log("HAL04Init: HAL04 Initialized successfully.\n");
      v->isClassSupported = IsClassSupported;
      v->classifyAll = HAL04ClassifyAllDevices;
      return TRUE;
   }
   if (context != NULL) {
      Log("HAL04Init: HAL loaded succesfully, but not functioning, hald may not be running.\n");
      hal.shutdown(context);
      context = NULL;
   } else {
      Log("HAL04Init: HAL 0.4.x loaded, but call to HALInitialize failed.\n");
   }
   HALRelease(&dbus, &connection, &glibLib, &dbusLib, &halLib);
   return FALSE;
}
