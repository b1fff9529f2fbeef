/*
 * Fuzz target: the Kilnor object-file reader over the XML loader, with the
 * file's readers and a save and reopen of what was read.
 */
#include <stddef.h>
#include <stdint.h>

#include "kilnor/tests/objectFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   KilnorObjectFileFuzzOne(data, size);
   return 0;
}
