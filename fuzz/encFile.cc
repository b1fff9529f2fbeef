/*
 * Fuzz target: encrypted data files: the header at open, block reads with
 * their MAC check, writes over what was read, the signature check and the
 * keyless open.
 */
#include <stddef.h>
#include <stdint.h>

#include "encFile/tests/encFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   EncFileFuzzOne(data, size);
   return 0;
}
