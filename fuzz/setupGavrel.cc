/*
 * Fuzz target: what the scripting API package's installer actions read
 * (action data, properties, the folders listed for removal, the texts
 * whose placeholders they replace) on the in-memory system.
 */
#include <stddef.h>
#include <stdint.h>

#include "gavrelSetupAid/tests/gavrelFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   gavrelfuzz::FuzzOne(data, size);
   return 0;
}
