/*
 * Fuzz target: configuration-file line codec and dictionary loading.
 */
#include <stddef.h>
#include <stdint.h>

#include "dict/tests/dictFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DictFuzzOne(data, size);
   return 0;
}
