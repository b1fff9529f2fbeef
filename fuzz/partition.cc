/*
 * Fuzz target: PC partition tables, extended chains and BSD labels read
 * from a disk made of the input, and the disk signature.
 */
#include <stddef.h>
#include <stdint.h>

#include "partition/tests/partitionFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   PartitionFuzzOne(data, size);
   return 0;
}
