/*
 * Fuzz target: the text readers of host information (meminfo, cpuinfo,
 * net/dev, the kernel release) through a population of the host tree.
 */
#include <stddef.h>
#include <stdint.h>

#include "vmhostsvcs/tests/hostInfoFuzzBody.h"
#include "vmhostsvcs/tests/vmhsFuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   VmhsFuzzWorld::Get();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VmhsFuzzWorld &w = VmhsFuzzWorld::Get();
   HostInfoFuzzOne(w.vmhs, w.poll, w.client, w.dir + "/proc", data, size);
   return 0;
}
