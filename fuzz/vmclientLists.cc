/*
 * Fuzz target: a server's hosts, VMs and query answers as the VM client
 * reads them, from a server inside this process.
 */
#include <stddef.h>
#include <stdint.h>

#include "vmclient/tests/vmclientListsFuzzBody.h"

// The client's Tarn contexts are kept to the end; the leak checker cannot
// follow their poll records (an object table of offsets).
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   vmclientlistsfuzz::FuzzOne(data, size);
   return 0;
}
