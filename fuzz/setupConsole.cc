/*
 * Fuzz target: what the console package's installer actions read (the old
 * console's recorded folder and what it holds, properties, the action data
 * naming a COM server) on the in-memory system.
 */
#include <stddef.h>
#include <stdint.h>

#include "consoleSetupAid/tests/consoleFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   consolefuzz::FuzzOne(data, size);
   return 0;
}
