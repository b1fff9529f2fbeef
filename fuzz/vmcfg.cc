/*
 * Fuzz target: VM configuration text through the typed and raw mappings.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarnvmcfg/tests/vmCfgFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VmCfgFuzzOne(data, size);
   return 0;
}
