/*
 * Fuzz target: the messages and questions a VM posts in its Tarn tree, as
 * a VM handle reads, offers and answers them.
 */
#include <stddef.h>
#include <stdint.h>

#include "kilnor/tests/vmMsgFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   KilnorVMMsgFuzzOne(data, size);
   return 0;
}
