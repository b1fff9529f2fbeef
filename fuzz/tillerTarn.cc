/*
 * Fuzz target: the server daemon's tree as a Tiller VM handle's snapshot
 * and run-as operations read it, from a daemon inside this process.
 */
#include <stddef.h>
#include <stdint.h>

#include "tiller/tests/tillerTarnFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   tillertarnfuzz::FuzzOne(data, size);
   return 0;
}
