/*
 * Fuzz target: a VM configuration read as an undo-point record, beside a
 * VM that took an undo point.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "undopoint/tests/undopointFuzzBody.h"
#include "user/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetQuietWarnings(TRUE);
   if (!DiskLib_Init()) {
      fprintf(stderr, "undopoint: the disk library does not start\n");
      abort();
   }
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   undoFuzz::FuzzOne(data, size);
   return 0;
}
