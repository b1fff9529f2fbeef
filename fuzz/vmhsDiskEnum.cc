/*
 * Fuzz target: the list of a VM's host files from its configuration (its
 * devices, each disk's chain of parents and extents), over files of the
 * body's directory.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "disklib/diskLib.h"
#include "user/log.h"
#include "vmhostsvcs/tests/diskEnumFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetQuietWarnings(TRUE);
   if (!DiskLib_Init()) {
      abort();
   }
   diskEnumFuzz::World::Get();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   diskEnumFuzz::FuzzOne(data, size);
   return 0;
}
