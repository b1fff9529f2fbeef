/*
 * Fuzz target: a floppy image's boot sector and size at connect, where the
 * drive's geometry is taken from them, and reads at that geometry.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "aiomgr/aioMgr.h"
#include "floppylib/tests/bootSectorFuzzBody.h"
#include "user/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetQuietWarnings(TRUE);
   if (!AIOMgr_Init()) {
      fprintf(stderr, "floppyBoot: no I/O managers\n");
      abort();
   }
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   floppyFuzz::FuzzOne(data, size);
   return 0;
}
