/*
 * Fuzz target: the account store's file (~/.oru-passwd, in a HOME of the
 * process's own) read, changed and written back by the store.
 */
#include <stddef.h>
#include <stdint.h>

#include "objutil/tests/accountStoreFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   accountfuzz::FuzzOne(data, size);
   return 0;
}
