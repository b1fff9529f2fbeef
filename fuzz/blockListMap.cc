/*
 * Fuzz target: the block-list map-text parser.
 */
#include <stddef.h>
#include <stdint.h>

#include "blockList/tests/mapFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   BlockListMapFuzzOne(data, size);
   return 0;
}
