// Stand-in for the HAL client library, interface 0.4 (HALFAKE_VERSION 4)
// or 0.5 (5), over the device table in the file $QARSEN_HALFAKE_TABLE:
//   dev <udi> [key=value ...]   a device, announced in line order; a udi
//                               given twice is announced twice, its
//                               properties merged
//   later <udi> [key=value ...] properties of a device announced only
//                               through HalFake_Emit
//   error <udi> <key>           reading that property raises a D-Bus error
//   nodevices                   the device list cannot be had
// HalFake_Emit lets the child play a notice: "add" (with an optional
// property), "remove", or "prop" (a property appears).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostdeviceinfo/halInt.h"

// Answers the HAL client calls of one interface, chosen at compile time, from a scripted device
// table. T loads the table on first use, AllDevices and Find read it, and the exported query
// functions wrap those two. The binding's callbacks are stored in file-level pointers during its
// set-up, HalFake_Emit calls through them, and shutdown clears them.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// order lists the announced devices and may repeat a udi, while props has one merged entry per
// udi. A udi found only in props is readable but not part of the device list.
struct Table {
   std::vector<std::string> order;
   std::map<std::string, std::map<std::string, std::string>> props;
   std::set<std::pair<std::string, std::string>> errors;
   std::set<std::string> watched;
   bool noDevices = false;
   bool loaded = false;
};

Table &
T()
{
   static Table t;
   if (!t.loaded) {
      // Set before reading, so the file is read once per process and later changes to it or to the
      // variable have no effect.
      t.loaded = true;
      const char *file = getenv("QARSEN_HALFAKE_TABLE");
      std::ifstream in(file != nullptr ? file : "");
      std::string line;
      while (std::getline(in, line)) {
         std::istringstream words(line);
         std::string kind, udi, word;
         // Words are split at white space, so a value cannot contain blanks.
         words >> kind >> udi;
         if (kind == "dev" || kind == "later") {
            if (kind == "dev") {
               t.order.push_back(udi);
            }
            auto &p = t.props[udi];
            while (words >> word) {
               // Splits at the first '=': "k=a=b" stores "a=b" under k. A word without '=' becomes
               // a key with an empty value, and a later line overwrites an earlier value.
               size_t eq = word.find('=');
               p[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
            }
         } else if (kind == "error") {
            words >> word;
            t.errors.insert({ udi, word });
         } else if (kind == "nodevices") {
            t.noDevices = true;
         }
      }
   }
   return t;
}

// Only the address is used, as an opaque handle; the integer itself is not read.
int context;
LibHalContext *const ctx = (LibHalContext *)&context;

char **
AllDevices(int *count)
{
   if (T().noDevices) {
      *count = 0;
      return nullptr;
   }
   const std::vector<std::string> &o = T().order;
   // The extra zeroed slot ends the array with a null pointer, which FreeArray relies on. A table
   // without devices still gives an array, so a null result stands for "nodevices" alone.
   char **a = (char **)calloc(o.size() + 1, sizeof *a);
   for (size_t i = 0; i < o.size(); i++) {
      a[i] = strdup(o[i].c_str());
   }
   *count = (int)o.size();
   return a;
}

void
FreeArray(char **a)
{
   // Needs a non-null array; the null that AllDevices returns for "nodevices" must not be passed
   // in.
   for (char **p = a; *p != nullptr; p++) {
      free(*p);
   }
   free(a);
}

// Returns null for a missing property and a pointer to the stored text otherwise, so an empty
// value still counts as present. The text belongs to the table, and callers hand out copies.
const std::string *
Find(const char *udi, const char *key)
{
   auto d = T().props.find(udi);
   if (d == T().props.end()) {
      return nullptr;
   }
   auto p = d->second.find(key);
   return p == d->second.end() ? nullptr : &p->second;
}

#if HALFAKE_VERSION == 5
bool
Fails(const char *udi, const char *key, DBusError *err)
{
   if (T().errors.count({ udi, key }) == 0) {
      return false;
   }
   if (err != nullptr) {
      // Both texts are constants, so clearing the error record has nothing to free.
      err->name = "fake.Error";
      err->message = "scripted failure";
   }
   return true;
}
#endif

#if HALFAKE_VERSION == 4
// Points at the caller's own table, not a copy, so that table has to stay valid until shutdown.
const LibHal04Functions *functions;
int connection;
#else
LibHal05DeviceFn deviceAdded;
LibHal05DeviceFn deviceRemoved;
#endif

}  // namespace

FAKE_EXPORT void
HalFake_Emit(const char *event, const char *udi, const char *key, const char *value)
{
   // The property is stored before any callback runs, so a callback that queries it sees the new
   // value.
   if (key != nullptr) {
      T().props[udi][key] = value != nullptr ? value : "";
   }
#if HALFAKE_VERSION == 4
   if (functions == nullptr) {
      return;
   }
   if (strcmp(event, "add") == 0) {
      functions->device_added(ctx, udi);
   } else if (strcmp(event, "remove") == 0) {
      // The properties stay in the table after a removal and can still be read by udi.
      functions->device_removed(ctx, udi);
   } else if (T().watched.count(udi) != 0) {
      // Any other event is a property change and is delivered only for a udi that the binding has
      // put under watch.
      functions->device_property_modified(ctx, udi, key, 0, 1);
   }
#else
   // This interface gets no property notice: "prop" just changes what later queries return.
   if (strcmp(event, "add") == 0 && deviceAdded != nullptr) {
      deviceAdded(ctx, udi);
   } else if (strcmp(event, "remove") == 0 && deviceRemoved != nullptr) {
      deviceRemoved(ctx, udi);
   }
#endif
}

#if HALFAKE_VERSION == 4

FAKE_EXPORT LibHalContext *
hal_initialize(const LibHal04Functions *fns, dbus_bool_t)
{
   functions = fns;
   // The callback runs inside hal_initialize, so the caller receives the connection before it has
   // the context.
   if (fns != nullptr && fns->main_loop_integration != nullptr) {
      fns->main_loop_integration(ctx, (DBusConnection *)&connection);
   }
   return ctx;
}

FAKE_EXPORT int
hal_shutdown(LibHalContext *)
{
   functions = nullptr;
   return 0;
}

FAKE_EXPORT char **
hal_get_all_devices(LibHalContext *, int *count)
{
   return AllDevices(count);
}

FAKE_EXPORT dbus_bool_t
hal_device_property_exists(LibHalContext *, const char *udi, const char *key)
{
   return Find(udi, key) != nullptr;
}

FAKE_EXPORT char *
hal_device_get_property_string(LibHalContext *, const char *udi, const char *key)
{
   const std::string *v = Find(udi, key);
   // The caller releases the result through hal_free_string, hence the heap copy.
   return v != nullptr ? strdup(v->c_str()) : nullptr;
}

FAKE_EXPORT void
hal_free_string_array(char **a)
{
   FreeArray(a);
}

FAKE_EXPORT void
hal_free_string(char *s)
{
   free(s);
}

FAKE_EXPORT int
hal_device_add_property_watch(LibHalContext *, const char *udi)
{
   T().watched.insert(udi);
   return 0;
}

FAKE_EXPORT int
hal_device_remove_property_watch(LibHalContext *, const char *udi)
{
   T().watched.erase(udi);
   return 0;
}

#else

FAKE_EXPORT LibHalContext *
libhal_ctx_new(void)
{
   return ctx;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_free(LibHalContext *)
{
   return 1;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_init(LibHalContext *, DBusError *)
{
   return 1;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_shutdown(LibHalContext *, DBusError *)
{
   // After this HalFake_Emit can still change properties, but it calls nothing.
   deviceAdded = deviceRemoved = nullptr;
   return 1;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_set_dbus_connection(LibHalContext *, DBusConnection *)
{
   return 1;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_set_device_added(LibHalContext *, LibHal05DeviceFn fn)
{
   deviceAdded = fn;
   return 1;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_set_device_removed(LibHalContext *, LibHal05DeviceFn fn)
{
   deviceRemoved = fn;
   return 1;
}

FAKE_EXPORT dbus_bool_t
libhal_ctx_set_cache(LibHalContext *, dbus_bool_t)
{
   return 1;
}

FAKE_EXPORT char **
libhal_get_all_devices(LibHalContext *, int *count, DBusError *)
{
   return AllDevices(count);
}

FAKE_EXPORT dbus_bool_t
libhal_device_property_exists(LibHalContext *, const char *udi, const char *key, DBusError *err)
{
   // Fails comes first so that a scripted error fills err; the answer is then false even if the
   // property exists.
   return !Fails(udi, key, err) && Find(udi, key) != nullptr;
}

FAKE_EXPORT char *
libhal_device_get_property_string(LibHalContext *, const char *udi, const char *key,
                                  DBusError *err)
{
   const std::string *v = Find(udi, key);
   // A property that exists but is scripted to fail gives "fake.Error". If it is missing, the
   // block below sets "fake.NoSuchProperty", replacing a scripted error where there is one.
   if (Fails(udi, key, err) || v == nullptr) {
      if (v == nullptr && err != nullptr) {
         err->name = "fake.NoSuchProperty";
         err->message = "no such property";
      }
      return nullptr;
   }
   return strdup(v->c_str());
}

FAKE_EXPORT void
libhal_free_string_array(char **a)
{
   FreeArray(a);
}

FAKE_EXPORT void
libhal_free_string(char *s)
{
   free(s);
}

#endif
