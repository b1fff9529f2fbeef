/*
 * Fuzz target: the update check's answer file and its period.
 */
#include <stddef.h>
#include <stdint.h>

#include "cui/tests/webUpdateAnswerFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   webupdatefuzz::FuzzOne(data, size);
   return 0;
}
