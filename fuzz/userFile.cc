/*
 * Fuzz target: the user's preferences and a host's settings file as the
 * console's tree loads them.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarnvmcfg/tests/userFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   userfilefuzz::FuzzOne(data, size);
   return 0;
}
