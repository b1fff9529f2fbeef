/*
 * Fuzz target: the server daemon's replies to a Tiller server handle, over
 * a socket pair whose other end a thread of the body's answers from.
 */
#include <stddef.h>
#include <stdint.h>

#include "tiller/tests/tillerReplyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   tillerreplyfuzz::FuzzOne(data, size);
   return 0;
}
