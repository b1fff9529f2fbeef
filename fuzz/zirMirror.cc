/*
 * Fuzz target: a server's published per-user policy tree as a remote
 * instance of the policy mirrors it, loaded and then changed.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarnsecure/tests/zirMirrorFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   zirmirrorfuzz::FuzzOne(data, size);
   return 0;
}
