/*
 * Fuzz target: the favourites file as the favourites store loads it,
 * stores it back renumbered and loads it again.
 */
#include <stddef.h>
#include <stdint.h>

#include "zeliLinux/tests/favouritesLoadFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   favouritesloadfuzz::FuzzOne(data, size);
   return 0;
}
