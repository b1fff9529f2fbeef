/*
 * Fuzz target: what Kilnor reads of a VM that others write, its snapshot
 * list file and the device nodes the VM reports, through one VM opened
 * once per process.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "../tests/peers/peerUtil.h"
#include "kilnor/tests/vmTreeFuzzBody.h"
#include "user/log.h"

/* As in the other Kilnor targets: the poll records are reached through offsets. */
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

namespace {

const char kTreeVmPath[] = "/vm/#kfuzz/";

struct KilnorTreeWorld {
   peers::TempDir home;
   std::string cfg;
   KilnorHandle host = 0;
   KilnorHandle vm = 0;

   KilnorTreeWorld()
   {
      std::string dot = home / ".qarsen";
      FILE *f = NULL;
      if (mkdir(dot.c_str(), 0700) != 0 || (f = fopen((dot + "/preferences").c_str(), "w")) == NULL) {
         fprintf(stderr, "kilnorVMTree: no HOME\n");
         abort();
      }
      fclose(f);
      setenv("HOME", home.path.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home / "hostconfig").c_str(), 1);
      Log_SetQuietWarnings(TRUE);
      KilnorError err = Kilnor_Init(0, &host);
      if (err != KILNOR_OK ||
          (vm = kilnorTreeFuzz::OpenVM(host, home.path, kTreeVmPath, &cfg)) == 0) {
         fprintf(stderr, "kilnorVMTree: %s\n", err != KILNOR_OK ? "the library does not start"
                                                                : "the VM does not open");
         abort();
      }
   }

   ~KilnorTreeWorld()
   {
      Kilnor_ReleaseHandle(vm);
      Kilnor_Exit(host);
      Kilnor_ReleaseHandle(host);
   }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static KilnorTreeWorld w;
   kilnorTreeFuzz::FuzzOne(w.vm, w.cfg, kTreeVmPath, data, size);
   return 0;
}
