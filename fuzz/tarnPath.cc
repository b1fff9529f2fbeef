/*
 * Fuzz target: Tarn path operations and Tarn Base64.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/pathFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnPathFuzzOne(data, size);
   return 0;
}
