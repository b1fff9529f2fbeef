/*
 * Fuzz target: the build of a block list from a mapper's answer, through
 * the file mapper or as a protocol's raw answer.
 */
#include <stddef.h>
#include <stdint.h>

#include "blockList/tests/buildFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   BlockListBuildFuzzOne(data, size);
   return 0;
}
