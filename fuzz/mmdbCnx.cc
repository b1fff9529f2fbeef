/*
 * Fuzz target: the server daemons the web module's shared database meets
 * (served, refused, dropped, with trees missing) and its calls on the
 * connections, their loss and reconnection on the loop's test clock.
 */
#include <stddef.h>
#include <stdint.h>

#include "mod_tarn/tests/mmdbCnxFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   mmdbcnxfuzz::FuzzOne(data, size);
   return 0;
}
