/*
 * Fuzz target: a block-list disk opened by the disk library, its name and
 * the map its server answers (the file mapper over the input), over LUNs
 * that are files of the body's; or a network block device's name.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "disklib/diskLib.h"
#include "disklib/tests/blockListDiskFuzzBody.h"
#include "user/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetQuietWarnings(TRUE);
   // The library's log, to see why an input was refused.
   if (getenv("QARSEN_FUZZ_LOG") != NULL) {
      Log_Init(getenv("QARSEN_FUZZ_LOG"), NULL, "diskBlockList");
   }
   if (!DiskLib_Init()) {
      abort();
   }
   blklstFuzz::World::Get();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   blklstFuzz::FuzzOne(data, size);
   return 0;
}
