/*
 * The parts of the HAL 0.4 / 0.5 and D-Bus interfaces the binding calls,
 * declared here because neither is installed: only these symbols and
 * layouts are relied on.  Also the two version starters.
 */
#ifndef QARSEN_HOSTDEVICEINFO_HALINT_H
#define QARSEN_HOSTDEVICEINFO_HALINT_H

#include <stdint.h>

#include "hostdeviceinfo/hal.h"

typedef uint32_t dbus_bool_t;
typedef struct DBusConnection DBusConnection;
typedef struct DBusMessage DBusMessage;
typedef struct LibHalContext LibHalContext;
typedef struct _GMainContext GMainContext;

typedef struct DBusError {
   const char *name;
   const char *message;
   unsigned int dummy1 : 1;
   unsigned int dummy2 : 1;
   unsigned int dummy3 : 1;
   unsigned int dummy4 : 1;
   unsigned int dummy5 : 1;
   void *padding1;
} DBusError;

enum { HAL_DBUS_BUS_SYSTEM = 1 };

/* HAL 0.4: callbacks handed to hal_initialize. */
typedef struct LibHal04Functions {
   void (*main_loop_integration)(LibHalContext *ctx, DBusConnection *conn);
   void (*device_added)(LibHalContext *ctx, const char *udi);
   void (*device_removed)(LibHalContext *ctx, const char *udi);
   void (*device_new_capability)(LibHalContext *ctx, const char *udi, const char *cap);
   void (*device_lost_capability)(LibHalContext *ctx, const char *udi, const char *cap);
   void (*device_property_modified)(LibHalContext *ctx, const char *udi, const char *key,
                                    dbus_bool_t isRemoved, dbus_bool_t isAdded);
   void (*device_condition)(LibHalContext *ctx, const char *udi, const char *name,
                            DBusMessage *message);
} LibHal04Functions;

typedef void (*LibHal05DeviceFn)(LibHalContext *ctx, const char *udi);

/*
 * The D-Bus calls, in the order of halDBusSymbols; HAL 0.4 resolves only
 * the first three.  Change notices also need the GLib binding's one call.
 */
typedef struct HALDBus {
   void (*setExitOnDisconnect)(DBusConnection *conn, dbus_bool_t exitOnDisconnect);
   void (*unref)(DBusConnection *conn);
   void (*disconnect)(DBusConnection *conn);
   DBusConnection *(*busGet)(int type, DBusError *err);
   void (*errorInit)(DBusError *err);
   void (*errorFree)(DBusError *err);
   dbus_bool_t (*errorIsSet)(const DBusError *err);
} HALDBus;
#define HAL_DBUS_04_COUNT 3
extern const char *const halDBusSymbols[7];
static_assert(sizeof(HALDBus) == 7 * sizeof(void *), "one pointer per D-Bus symbol");

typedef void (*HALSetupWithGMainFn)(DBusConnection *conn, GMainContext *ctx);
extern const char *const halGlibSymbols[1];

/* Each starter loads its libraries, classifies all devices, and on failure
 * leaves nothing loaded or connected. */
typedef struct HALVersion {
   Bool (*isClassSupported)(int deviceClass);
   Bool (*classifyAll)(void);
} HALVersion;

Bool HAL04Init(Bool notify, HALVersion *version);
Bool HAL05Init(Bool notify, HALVersion *version);

/* A library of one version and the symbols resolved from it. */
typedef struct HALLibrary {
   const char *name;
   const char *const *symbols;
   size_t count;
   void **fns;     /* count function pointers, filled in order */
   void *handle;   /* while loaded */
} HALLibrary;

/*
 * Loads lib with lazy binding and resolves all its symbols.  Logs
 * "<who>: Could not dlopen <name>.\n" or "HAL: Could not load <symbol>.\n"
 * and leaves nothing open on failure.
 */
Bool HALLoadLibrary(const char *who, HALLibrary *lib);
/* The version's HAL and D-Bus libraries: both or neither. */
Bool HALLoadLibraries(const char *who, HALLibrary *hal, HALLibrary *dbus);
void HALUnloadLibrary(HALLibrary *lib);

/*
 * What a failed start leaves: the connection (when one was stored)
 * disconnected and released, and the three libraries unloaded.
 */
void HALRelease(const HALDBus *dbus, DBusConnection **conn, HALLibrary *glib, HALLibrary *dbusLib,
                HALLibrary *hal);

/* Case-insensitive equality; NULL matches nothing. */
Bool HALSameText(const char *a, const char *b);

#endif
