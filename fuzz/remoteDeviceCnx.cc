/*
 * Fuzz target: a served CD-ROM or floppy image's connection, receive and
 * dispatch, fed by the VM's end of a socket pair.
 */
#include <stddef.h>
#include <stdint.h>

#include "remoteDevice/tests/cnxFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   RemoteDeviceCnxFuzzSetup();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   RemoteDeviceCnxFuzzOne(data, size);
   return 0;
}
