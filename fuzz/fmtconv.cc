/*
 * Fuzz target: a message's format string in the glibc and Win32 notations.
 */
#include <stddef.h>
#include <stdint.h>

#include "misc/tests/fmtconvFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   fmtconvfuzz::FuzzOne(data, size);
   return 0;
}
