/*
 * Fuzz target: device auto-detection over the host's device list and the
 * device list a VM process publishes.
 */
#include <stddef.h>
#include <stdint.h>

#include "vmhostsvcs/tests/autoDetectFuzzBody.h"
#include "vmhostsvcs/tests/vmhsFuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   VmhsFuzzWorld::Get();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VmhsFuzzWorld &w = VmhsFuzzWorld::Get();
   AutoDetectFuzzOne(w.vmhs->ctx, w.vmhs->rootPath, "/vm/#1/", data, size);
   return 0;
}
