/*
 * Fuzz target: a VM image's configuration file, instantiated on a host's
 * datastores and devices and abstracted again.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarnvmcfg/tests/vmImageFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   vmimagefuzz::FuzzOne(data, size);
   return 0;
}
