/*
 * Fuzz target: code-set converters and the line reader of lib/user.
 */
#include <stddef.h>
#include <stdint.h>

#include "user/tests/codesetFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   CodeSetFuzzOne(data, size);
   return 0;
}
