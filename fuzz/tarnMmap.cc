/*
 * Fuzz target: the header of a Tarn memory-map file.  The mutator keeps the
 * header's length, magic and version valid in most inputs, so the fuzzer
 * spends its time on the fields checked after them.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "tarn/tests/mmapFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   // The template goes when a run ends by its time or run limit.
   atexit(TarnMmapFuzzCleanup);
   return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
   size = LLVMFuzzerMutate(data, size, maxSize);
   TarnMmapFuzzKeepHeader(data, size, seed);
   return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnMmapFuzzOne(data, size);
   return 0;
}
