/*
 * Fuzz target: the X authority records a screen publishes for the display
 * program, from a display name and an authority file.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "gtkmks/tests/vmTarn.h"
#include "gtkmks/tests/xauthFuzzBody.h"
#include "../tests/peers/peerUtil.h"
#include "user/log.h"

namespace {

struct XAuthWorld {
   peers::TempDir tmp;
   std::string file = tmp / "Xauthority";
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;

   XAuthWorld()
   {
      Log_SetQuietWarnings(TRUE);
      setenv("XAUTHORITY", file.c_str(), 1);
      if (!mkstest::NewVMTarn(&db, &ctx)) {
         fprintf(stderr, "xauthRecords: no database\n");
         abort();
      }
   }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static XAuthWorld w;
   xauthFuzz::FuzzOne(w.ctx, w.file, data, size);
   return 0;
}
