/*
 * Fuzz target: what the authentication daemon and an HTTP proxy send.
 */
#include <stddef.h>
#include <stdint.h>

#include "connect/tests/replyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   CnxReplyFuzzOne(data, size);
   return 0;
}
