/*
 * Fuzz target: what a VM's display side and guest write about the screen,
 * as the screen state interface reads it and ends its requests.
 */
#include <stddef.h>
#include <stdint.h>

#include "mksinterface/tests/mksinterfaceFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   mksiffuzz::FuzzOne(data, size);
   return 0;
}
