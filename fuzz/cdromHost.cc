/*
 * Fuzz target: a host CD-ROM drive as a VM's packets reach it over a
 * served device, its driver answering from the input.
 */
#include <stddef.h>
#include <stdint.h>

#include "cdromlib/tests/cdromHostFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   cdromhostfuzz::FuzzOne(data, size);
   return 0;
}
