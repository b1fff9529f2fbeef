/*
 * Fuzz target: the check that decides whether a translated message format
 * may be used with the English text's arguments.
 */
#include <stddef.h>
#include <stdint.h>

#include "user/tests/msgFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   MsgFuzzOne(data, size);
   return 0;
}
