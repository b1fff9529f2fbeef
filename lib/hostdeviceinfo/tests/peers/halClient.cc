// Child that loads the HAL stand-ins: halClient <mode> <log> <devRoot> [action...]
// registers a callback set, starts the binding with the mode, plays the
// actions and prints "init", every notice and what each finder answers.
// Actions: add,<udi>[,<key>,<value>]  remove,<udi>  prop,<udi>,<key>,<value>
//          refresh  unregister
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "hostdeviceinfo/hal.h"
#include "user/log.h"

// Plays one HAL scenario in a child process and reports it as text on stdout. main registers the
// NOTICE callbacks before starting the binding, so that notices raised during start-up can reach
// them, then carries out the actions and finally queries the finders. Notices and finder results
// share Print's form, name, udi or "-", and the SCSI flag.
static void
Print(const char *what, HostDeviceInfo *list)
{
   for (HostDeviceInfo *d = list; d != nullptr; d = d->next) {
      printf(" %s%s|%s|%d", what, d->name, d->udi != nullptr ? d->udi : "-", d->isSCSI);
   }
}

// Each callback owns the list it receives and frees it after printing. A notice reads, for
// example, "diskAdded /dev/sda|u1|0".
#define NOTICE(fn)                                   \
   static void fn(void *, HostDeviceInfo *d)         \
   {                                                 \
      printf("%s", #fn);                             \
      Print("", d);                                  \
      printf("\n");                                  \
      HostDeviceInfo_FreeList(d);                    \
   }
NOTICE(diskAdded)
NOTICE(diskRemoved)
NOTICE(cdromAdded)
NOTICE(cdromRemoved)
NOTICE(floppyAdded)
NOTICE(floppyRemoved)
NOTICE(scsiAdded)
NOTICE(scsiRemoved)
NOTICE(serialAdded)
NOTICE(serialRemoved)

static std::vector<std::string>
Split(const std::string &s)
{
   // "add,u1,k,v" gives four parts. An empty argument still gives one empty part, so a[0] can be
   // read without a check.
   std::vector<std::string> parts;
   size_t start = 0;
   for (size_t c; (c = s.find(',', start)) != std::string::npos; start = c + 1) {
      parts.push_back(s.substr(start, c - start));
   }
   parts.push_back(s.substr(start));
   return parts;
}

typedef void (*EmitFn)(const char *, const char *, const char *, const char *);

static EmitFn
FindEmit()
{
   for (const char *lib : { "libhal.so.0", "libhal.so.1" }) {
      void *h = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD);
      if (h != nullptr) {
         return (EmitFn)dlsym(h, "HalFake_Emit");
      }
   }
   return nullptr;
}

int
main(int argc, char **argv)
{
   if (argc < 4) {
      return 2;
   }
   Log_Init(argv[2], NULL, "halclient");
   HostDeviceInfo_SetDevRoot(argv[3]);
   HostDeviceInfo_SetProcRoot(argv[3]);
   static HALCallbacks set = { diskAdded,  diskRemoved,  cdromAdded,  cdromRemoved,
                               floppyAdded, floppyRemoved, scsiAdded, scsiRemoved,
                               serialAdded, serialRemoved, nullptr };
   HALAddCallbacks(&set);
   // Init runs before printf writes, so notices it raises are printed ahead of the "init" line.
   printf("init %d\n", HostDeviceInfo_Init(atoi(argv[1])));
   fflush(stdout);

   EmitFn emit = FindEmit();
   for (int i = 4; i < argc; i++) {
      std::vector<std::string> a = Split(argv[i]);
      if (a[0] == "refresh") {
         HAL_Refresh();
      } else if (a[0] == "unregister") {
         HALRemoveCallbacks(&set);
      } else if (emit != nullptr && a.size() >= 2) {
         // Key and value go together or not at all: "prop,u1,k" has three parts and passes null
         // for both.
         emit(a[0].c_str(), a[1].c_str(), a.size() >= 4 ? a[2].c_str() : nullptr,
              a.size() >= 4 ? a[3].c_str() : nullptr);
      }
   }

   static const struct {
      const char *name;
      Bool (*find)(Bool, HostDeviceInfo **);
   } finders[] = {
      { "cdroms", HostDeviceInfo_FindHostCDROMs },
      { "disks", HostDeviceInfo_FindHostDisks },
      { "floppies", HostDeviceInfo_FindHostFloppies },
      { "scsi", HostDeviceInfo_FindHostSCSIDevices },
      { "serial", HostDeviceInfo_FindHostSerialPorts },
   };
   for (const auto &f : finders) {
      HostDeviceInfo *list = nullptr;
      Bool ok = f.find(TRUE, &list);
      printf("%s %d", f.name, ok);
      Print("", list);
      printf("\n");
      HostDeviceInfo_FreeList(list);
   }
   Log_Exit();
   return 0;
}
