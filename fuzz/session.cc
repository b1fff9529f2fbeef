/*
 * Fuzz target: a web client's requests past its session identifier
 * (logins, validation, the session's user, password, token, updates,
 * contexts, deletion) against the web module's sessions, served by the
 * persistent child and the server daemon's stand-in.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "mod_tarn/tests/sessionFuzzBody.h"

namespace {

sessionfuzz::World world;

void
StopWorld()
{
   world.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (!world.up) {
      if (!world.Start()) {
         SESSION_FUZZ_FAIL("the persistent child never mounted the server's trees");
      }
      atexit(StopWorld);
   }
   sessionfuzz::FuzzOne(world, data, size);
   return 0;
}
