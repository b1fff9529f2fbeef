/*
 * Fuzz target: a VM's snapshot record (its configuration and snapshot
 * descriptor) read for a change, written back and read again.
 */
#include <stddef.h>
#include <stdint.h>

#include "snapshot/tests/configFuzzBody.h"
#include "user/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetQuietWarnings(TRUE);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   snapCfgFuzz::FuzzOne(data, size);
   return 0;
}
