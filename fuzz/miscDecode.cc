/*
 * Fuzz target: Base64, escape and string-list decoders of lib/misc.
 */
#include <stddef.h>
#include <stdint.h>

#include "misc/tests/decodeFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   MiscDecodeOne(data, size);
   return 0;
}
