/*
 * Fuzz target: the command entry of the host services with fuzzed inputs
 * under a command's in/, run in a sandbox directory.
 */
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "vmhostsvcs/tests/cmdFuzzBody.h"
#include "vmhostsvcs/tests/vmhsFuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   mkdir((VmhsFuzzWorld::Get().dir + "/sandbox").c_str(), 0700);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VmhsFuzzWorld &w = VmhsFuzzWorld::Get();
   VmhsCmdFuzzOne(w.vmhs, w.poll, w.client, w.dir + "/sandbox", data, size);
   return 0;
}
