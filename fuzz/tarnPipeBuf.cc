/*
 * Fuzz target: the Tarn pipe-buffer reader fed in random chunks.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/pipeBufFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnPipeBufFuzzOne(data, size);
   return 0;
}
