/*
 * Fuzz target: the "#!" line of a configuration file that the SELinux
 * launch executes as the VM program.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "../tests/peers/peerUtil.h"
#include "user/log.h"
#include "vmhostsvcs/tests/launchLineFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static peers::TempDir dir;
   static bool quiet = (Log_SetQuietWarnings(TRUE), true);
   (void)quiet;
   LaunchLineFuzzOne(dir.path + "/vm.ryx", data, size);
   return 0;
}
