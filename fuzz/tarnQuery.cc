/*
 * Fuzz target: Tarn query parsing and execution.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/queryFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnQueryFuzzOne(data, size);
   return 0;
}
