/*
 * Fuzz target: the control-socket reply reader, fed by a socket-pair peer.
 */
#include <stddef.h>
#include <stdint.h>

#include "kilnor/tests/kilnorReplyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   KilnorReplyFuzzOne(data, size);
   return 0;
}
