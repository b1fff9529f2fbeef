/*
 * Fuzz target: the favourites file as the console loads it into its tree.
 */
#include <stddef.h>
#include <stdint.h>

#include "vmlistmgr/tests/vmListLoadFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   vmlistloadfuzz::FuzzOne(data, size);
   return 0;
}
