/*
 * Fuzz target: the socket transport's framing of a peer's stream.
 */
#include <stddef.h>
#include <stdint.h>

#include "ipc/tests/ipcFramingFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ipcframingfuzz::FuzzOne(data, size);
   return 0;
}
