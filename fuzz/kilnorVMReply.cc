/*
 * Fuzz target: a VM's reply handling through the library's own reply
 * hooks, with the guest reply-body readers and the power operations,
 * fed by the VM's end of a socket pair.
 */
#include <stddef.h>
#include <stdint.h>

#include "kilnor/tests/vmReplyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   KilnorVMReplyFuzzOne(data, size);
   return 0;
}
