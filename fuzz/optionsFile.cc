/*
 * Fuzz target: the console's options file, split and parsed as a command line.
 */
#include <stddef.h>
#include <stdint.h>

#include "zeliLinux/tests/optionsFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   optionsfilefuzz::FuzzOne(data, size);
   return 0;
}
