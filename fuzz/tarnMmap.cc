/*
 * Fuzz target: the header of a Tarn memory-map file.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/mmapFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnMmapFuzzOne(data, size);
   return 0;
}
