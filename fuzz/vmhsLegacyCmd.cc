/*
 * Fuzz target: the command entry of the host services over a VM of
 * configuration version 4 with an undo point, so that the older roads of
 * deletion, snapshots and configuration requests run.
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
   VmhsCmdFuzzOne(w.vmhs, w.poll, w.client, w.dir + "/sandbox", data, size, true);
   return 0;
}
