/*
 * Fuzz target: the screen sizes and grab state a display side writes, as
 * the console's screen model reads them.
 */
#include <stddef.h>
#include <stdint.h>

#include "cui/tests/mksFuzzBody.h"

// The world's Tarn contexts are kept to the end; the leak checker cannot
// follow their poll records (an object table of offsets).
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   cuimksfuzz::FuzzOne(data, size);
   return 0;
}
