/*
 * Fuzz target: what the COM API package's installer actions read (the
 * installation folder and the COM server named by the action data, what
 * the package's key holds) on the in-memory system.
 */
#include <stddef.h>
#include <stdint.h>

#include "ovrixSetupAid/tests/ovrixFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ovrixfuzz::FuzzOne(data, size);
   return 0;
}
