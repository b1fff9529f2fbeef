// Stand-in for the D-Bus library (and, with HALFAKE_GLIB, its GLib
// binding): a connection that does nothing and the error record.
#include <string.h>

#include "hostdeviceinfo/halInt.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef HALFAKE_GLIB

FAKE_EXPORT void
dbus_connection_setup_with_g_main(DBusConnection *, GMainContext *)
{
}

#else

static int systemBus;

FAKE_EXPORT DBusConnection *
dbus_bus_get(int type, DBusError *)
{
   return type == HAL_DBUS_BUS_SYSTEM ? (DBusConnection *)&systemBus : nullptr;
}

FAKE_EXPORT void
dbus_connection_set_exit_on_disconnect(DBusConnection *, dbus_bool_t)
{
}

FAKE_EXPORT void
dbus_connection_unref(DBusConnection *)
{
}

FAKE_EXPORT void
dbus_connection_disconnect(DBusConnection *)
{
}

FAKE_EXPORT void
dbus_error_init(DBusError *err)
{
   memset(err, 0, sizeof *err);
}

FAKE_EXPORT void
dbus_error_free(DBusError *err)
{
   // The fake HAL sets only constant texts.
   memset(err, 0, sizeof *err);
}

FAKE_EXPORT dbus_bool_t
dbus_error_is_set(const DBusError *err)
{
   return err->name != nullptr;
}

#endif
