/*
 * Fuzz target: a web client's session identifier and the scramble key file.
 */
#include <stddef.h>
#include <stdint.h>

#include "mod_tarn/tests/sessionKeyFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   sessionkeyfuzz::FuzzOne(data, size);
   return 0;
}
