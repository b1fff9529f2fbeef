/*
 * Fuzz target: the receive loop of a proxied VM's connection, fed by a
 * socket-pair peer while operations 46, 0, 1 and 3 wait with cookies 1 to 4.
 */
#include <stddef.h>
#include <stdint.h>

#include "kilnor/tests/kilnorProxyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   KilnorProxyFuzzOne(data, size);
   return 0;
}
