/*
 * Fuzz target: the RYXfer payload decoder over the formats of the message
 * table, input and output parts.
 */
#include <stddef.h>
#include <stdint.h>

#include "ipc/tests/ipcPayloadFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ipcfuzz::PayloadFuzzOne(data, size);
   return 0;
}
