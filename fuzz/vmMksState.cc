/*
 * Fuzz target: the guest size and colormap the display side writes, as the
 * screen widget reads them (no display).
 */
#include <stddef.h>
#include <stdint.h>

#include "gtkmks/tests/vmMksStateFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   vmmksstatefuzz::FuzzOne(data, size);
   return 0;
}
