/*
 * Fuzz target: team, batch and script object files through the Kilnor
 * library's opens and readers, metadata included; the library is started
 * without host services, with HOME in a directory of its own.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "kilnor/kilnorInit.h"
#include "kilnor/tests/objectReadersFuzzBody.h"
#include "user/log.h"

static KilnorHandle host;

/*
 * The library's poll records are found through an object table whose tree
 * holds offsets, which the leak checker cannot follow (as in the
 * host-services targets).
 */
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   static peers::TempDir home;
   std::string dot = home.path + "/.qarsen";
   FILE *prefs = NULL;
   if (mkdir(dot.c_str(), 0700) != 0 ||
       (prefs = fopen((dot + "/preferences").c_str(), "w")) == NULL) {
      fprintf(stderr, "kilnorObjectReaders: no HOME\n");
      abort();
   }
   fclose(prefs);
   setenv("HOME", home.path.c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (home.path + "/hostconfig").c_str(), 1);
   Log_SetQuietWarnings(TRUE);
   if (Kilnor_Init(KILNOR_INITFLAG_NO_HOST_SERVICES, &host) != KILNOR_OK) {
      fprintf(stderr, "kilnorObjectReaders: the library does not start\n");
      abort();
   }
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   kilnorReadFuzz::FuzzOne(host, data, size);
   return 0;
}
