/*
 * Fuzz target: a listener's hand-over and the accepted peer's negotiation
 * and first messages.
 */
#include <stddef.h>
#include <stdint.h>

#include "ipc/tests/ipcAcceptFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ipcacceptfuzz::FuzzOne(data, size);
   return 0;
}
