/*
 * HAL 0.5 (libhal.so.1 over libdbus-1.so.1).  Every HAL call reports
 * D-Bus errors; an error while reading one device skips that device.
 */
#include "hostdeviceinfo/halInt.h"

#include <string.h>

#include "misc/util.h"
#include "user/log.h"

static const char *const halNames[] = {
   "libhal_ctx_new", "libhal_ctx_free", "libhal_ctx_init", "libhal_ctx_shutdown",
   "libhal_ctx_set_dbus_connection", "libhal_ctx_set_device_added",
   "libhal_ctx_set_device_removed", "libhal_ctx_set_cache", "libhal_get_all_devices",
   "libhal_device_property_exists", "libhal_device_get_property_string",
   "libhal_free_string_array", "libhal_free_string",
};
static struct {
   LibHalContext *(*ctxNew)(void);
   dbus_bool_t (*ctxFree)(LibHalContext *ctx);
   dbus_bool_t (*ctxInit)(LibHalContext *ctx, DBusError *err);
   dbus_bool_t (*ctxShutdown)(LibHalContext *ctx, DBusError *err);
   dbus_bool_t (*setDBusConnection)(LibHalContext *ctx, DBusConnection *conn);
   dbus_bool_t (*setDeviceAdded)(LibHalContext *ctx, LibHal05DeviceFn fn);
   dbus_bool_t (*setDeviceRemoved)(LibHalContext *ctx, LibHal05DeviceFn fn);
   dbus_bool_t (*setCache)(LibHalContext *ctx, dbus_bool_t useCache);
   char **(*getAllDevices)(LibHalContext *ctx, int *count, DBusError *err);
   dbus_bool_t (*propertyExists)(LibHalContext *ctx, const char *udi, const char *key,
                                 DBusError *err);
   char *(*getPropertyString)(LibHalContext *ctx, const char *udi, const char *key,
                              DBusError *err);
   void (*freeStringArray)(char **array);
   void (*freeString)(char *s);
} hal;
static_assert(sizeof hal == sizeof halNames / sizeof halNames[0] * sizeof(void *),
              "one pointer per HAL 0.5 symbol");

static HALDBus dbus;
static HALSetupWithGMainFn setupWithGMain;

static HALLibrary halLib = { "libhal.so.1", halNames, ARRAYSIZE(halNames), (void **)&hal,
                             NULL };
static HALLibrary dbusLib = { "libdbus-1.so.1", halDBusSymbols, ARRAYSIZE(halDBusSymbols),
                              (void **)&dbus, NULL };
static HALLibrary glibLib = { "libdbus-glib-1.so.1", halGlibSymbols, 1, (void **)&setupWithGMain,
                              NULL };
static LibHalContext *context;
static DBusConnection *connection;

/*
 * Reads a string property, first checking that it exists when check is
 * set (absent: NULL, no error).  A D-Bus error is logged behind fn and
 * answers FALSE.
 */
static Bool
GetString(const char *fn, const char *udi, const char *key, Bool check, char **value,
          DBusError *err)
{
   *value = NULL;
   if (check) {
      Bool exists = hal.propertyExists(context, udi, key, err);
      if (dbus.errorIsSet(err)) {
         Log("%s: Error checking for '%s' property: %s.\n", fn, key, err->message);
         return FALSE;
      }
      if (!exists) {
         return TRUE;
      }
   }
   *value = hal.getPropertyString(context, udi, key, err);
   if (dbus.errorIsSet(err)) {
      Log("%s: Error getting '%s' property: %s.\n", fn, key, err->message);
      if (*value != NULL) {
         hal.freeString(*value);
         *value = NULL;
      }
      return FALSE;
   }
   return TRUE;
}

static void
FreeString(char *s)
{
   if (s != NULL) {
      hal.freeString(s);
   }
}

/* TRUE when the device's parent is on the SCSI bus; FALSE also on errors. */
static Bool
HAL05CheckParentBus(const char *udi)
{
   DBusError err;
   dbus.errorInit(&err);
   char *parent = NULL;
   char *bus = NULL;
   Bool scsi = FALSE;
   if (GetString("HAL05CheckParentBus", udi, "info.parent", TRUE, &parent, &err) &&
       parent != NULL &&
       GetString("HAL05CheckParentBus", parent, "info.bus", TRUE, &bus, &err)) {
      scsi = HALSameText(bus, "scsi");
   }
   FreeString(bus);
   FreeString(parent);
   dbus.errorFree(&err);
   return scsi;
}

static void
HAL05DeviceAdded(LibHalContext *, const char *udi)
{
   static const char fn[] = "HAL05DeviceAdded";
   DBusError err;
   dbus.errorInit(&err);
   char *type = NULL;
   char *dev = NULL;

   if (!GetString(fn, udi, "storage.drive_type", TRUE, &type, &err)) {
      goto dbusError;
   }
   if (type != NULL) {
      if (!GetString(fn, udi, "block.device", FALSE, &dev, &err)) {
         goto dbusError;
      }
      if (dev == NULL) {
         // A drive without its device file cannot be offered to a VM.
         Log("%s: device %s has no block device; skipped.\n", fn, udi);
      } else if (strcmp(type, "cdrom") == 0) {
         HALDeviceAdded(HOSTDEVICEINFO_CDROM, dev, udi, HAL05CheckParentBus(udi));
      } else if (strcmp(type, "disk") == 0) {
         HALDeviceAdded(HOSTDEVICEINFO_DISK, dev, udi, HAL05CheckParentBus(udi));
      } else if (strcmp(type, "floppy") == 0) {
         HALDeviceAdded(HOSTDEVICEINFO_FLOPPY, dev, udi, FALSE);
      }
   } else {
      if (!GetString(fn, udi, "serial.device", TRUE, &dev, &err)) {
         goto dbusError;
      }
      if (dev != NULL) {
         HALDeviceAdded(HOSTDEVICEINFO_SERIAL, dev, udi, TRUE);
      }
   }
   goto done;

dbusError:
   Log("HAL05DeviceAdded: DBus Error getting device information: %s\n", err.message);
done:
   FreeString(dev);
   FreeString(type);
   dbus.errorFree(&err);
}

static void
DeviceRemoved(LibHalContext *, const char *udi)
{
   HALDeviceRemoved(udi);
}

static Bool
HAL05ClassifyAllDevices(void)
{
   DBusError err;
   dbus.errorInit(&err);
   int count = 0;
   char **udis = hal.getAllDevices(context, &count, &err);
   Bool ok = FALSE;
   if (dbus.errorIsSet(&err)) {
      Log("HAL05ClassifyAllDevices: Cannot classify devices. DBus Error: %s.\n", err.message);
   } else if (udis == NULL) {
      Log("HAL05ClassifyAllDevices: Problem classifying devices. No devices detected.\n");
   } else {
      for (int i = 0; i < count && udis[i] != NULL; i++) {
         HAL05DeviceAdded(context, udis[i]);
      }
      ok = TRUE;
   }
   if (udis != NULL) {
      hal.freeStringArray(udis);
   }
   dbus.errorFree(&err);
   return ok;
}

static Bool
IsClassSupported(int deviceClass)
{
   return deviceClass >= HOSTDEVICEINFO_CDROM && deviceClass <= HOSTDEVICEINFO_FLOPPY;
}

Bool
HAL05Init(Bool notify, HALVersion *v)
{
   if (!HALLoadLibraries("HAL05LoadHALLibraries", &halLib, &dbusLib)) {
      return FALSE;
   }
   DBusError err;
   dbus.errorInit(&err);
   Bool ok = FALSE;

   connection = dbus.busGet(HAL_DBUS_BUS_SYSTEM, &err);
   if (dbus.errorIsSet(&err) || connection == NULL) {
      Log("HAL05Init: Error getting DBus connection: %s.\n",
          err.message != NULL ? err.message : "");
      goto out;
   }
   context = hal.ctxNew();
   if (context == NULL) {
      goto out;
   }
   if (notify && HALLoadLibrary("HAL05LoadGlibLibrary", &glibLib)) {
      hal.setDeviceAdded(context, HAL05DeviceAdded);
      hal.setDeviceRemoved(context, DeviceRemoved);
      dbus.setExitOnDisconnect(connection, FALSE);
      setupWithGMain(connection, NULL);
   }
   hal.setCache(context, TRUE);
   hal.setDBusConnection(context, connection);
   if (!hal.ctxInit(context, &err)) {
      if (dbus.errorIsSet(&err)) {
         Log("HAL05Init: Error initializing HAL conext: %s.\n", err.message);
      } else {
         Log("HAL05Init: HAL context initialization failed.\n");
      }
      goto out;
   }
   ok = HAL05ClassifyAllDevices();
   if (ok) {
      Log("HAL05Init: HAL05 Initialized successfully.\n");
      v->isClassSupported = IsClassSupported;
      v->classifyAll = HAL05ClassifyAllDevices;
   } else {
      Log("HAL05Init: HAL loaded succesfully, but not functioning, hald may not be running.\n");
   }

out:
   dbus.errorFree(&err);
   if (!ok) {
      if (context != NULL) {
         DBusError shutdownErr;
         dbus.errorInit(&shutdownErr);
         hal.ctxShutdown(context, &shutdownErr);
         dbus.errorFree(&shutdownErr);
         hal.ctxFree(context);
         context = NULL;
      }
      HALRelease(&dbus, &connection, &glibLib, &dbusLib, &halLib);
   }
   return ok;
}
