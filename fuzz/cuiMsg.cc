/*
 * Fuzz target: a VM's messages and questions as the console reads and
 * answers them.
 */
#include <stddef.h>
#include <stdint.h>

#include "cui/tests/msgFuzzBody.h"

// The world's Tarn context is kept to the end; the leak checker cannot
// follow its poll records (an object table of offsets).
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   cuimsgfuzz::FuzzOne(data, size);
   return 0;
}
