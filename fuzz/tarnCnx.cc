/*
 * Fuzz target: a live connection fed by its peer: a publisher connection's
 * section handling with its peer-write and peer-read checks, and a
 * subscriber connection taking what a publisher sends, mount and all.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/cnxFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnCnxFuzzOne(data, size);
   return 0;
}
