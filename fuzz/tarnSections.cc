/*
 * Fuzz target: the connection section reader as subscriber and publisher.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/sectionsFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnSectionsFuzzOne(data, size);
   return 0;
}
