/*
 * Fuzz target: Tarn query parsing and execution.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/queryFuzzBody.h"
#include "user/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Log_SetQuietWarnings(TRUE);   /* failed lookups warn on every input */
   TarnQueryFuzzOne(data, size);
   return 0;
}
