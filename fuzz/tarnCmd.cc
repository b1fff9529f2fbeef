/*
 * Fuzz target: commands of the command module under /db/info/cmd/, written
 * in this process or sent by a peer over a publisher connection.
 */
#include <stddef.h>
#include <stdint.h>

#include "tarn/tests/cmdFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   TarnCmdFuzzOne(data, size);
   return 0;
}
