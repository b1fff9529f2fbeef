/*
 * Fuzz target: the user's preferences file as the console's preferences
 * read it back.
 */
#include <stddef.h>
#include <stdint.h>

#include "cui/tests/prefsFuzzBody.h"

// The world's Tarn contexts are kept to the end; the leak checker cannot
// follow their poll records (an object table of offsets).
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   prefsfuzz::FuzzOne(data, size);
   return 0;
}
