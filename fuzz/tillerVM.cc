/*
 * Fuzz target: what a VM process tells a Tiller VM handle (its answers,
 * questions, device, power and property messages), over a socket pair
 * whose other end a thread of the body's speaks from.
 */
#include <stddef.h>
#include <stdint.h>

#include "tiller/tests/tillerVMFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   tillervmfuzz::FuzzOne(data, size);
   return 0;
}
