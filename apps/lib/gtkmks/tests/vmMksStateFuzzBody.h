/*
 * One fuzz input through the screen widget's readers of what the display
 * side writes (VmMks_ReadGuestSize, VmMks_ReadColormap), without a display.
 * The input is lines below the VM's mks/ node:
 *
 *    old          (first line only) an older peer's tree, every node free
 *                 text, instead of the VM schema's
 *    path=value   a write, in the open commit
 *    -path        an unset
 *    !            commit and read
 *
 * A size is taken exactly when both values are set and read as numbers of
 * 0 .. G_MAXINT, and is what they read as; a colormap exactly when it reads
 * as an X id (1 .. 0x1fffffff).  Shared by fuzz/vmMksState.cc and the
 * seeded-mutation test.
 */
#ifndef QARSEN_GTKMKS_TESTS_VMMKSSTATEFUZZBODY_H
#define QARSEN_GTKMKS_TESTS_VMMKSSTATEFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/fuzzFields.h"
#include "gtkmks/vmMks.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"
#include "vmTarn.h"

#define VMMKSSTATE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmMksState: " __VA_ARGS__); abort(); } while (0)

namespace vmmksstatefuzz {

struct World {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;   /* /vm/#1/mks/ */
   TarnCtx *old = nullptr;   /* /old/#1/mks/ */

   static World &Get()
   {
      static World w;
      return w;
   }
   World()
   {
      Log_SetQuietWarnings(TRUE);
      if (!mkstest::NewVMTarn(&db, &ctx)) {
         VMMKSSTATE_FUZZ_FAIL("no database\n");
      }
      const char *const nodes[] = {"/old/", "/old/#/", "/old/#/mks/", "/old/#/mks/windowSize/",
                                   "/old/#/mks/windowSize/width/", "/old/#/mks/windowSize/height/",
                                   "/old/#/mks/colormap/"};
      for (const char *n : nodes) {
         TarnSchemaInfo si;
         memset(&si, 0, sizeof si);
         si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
         bool leaf = strstr(n, "width") != nullptr || strstr(n, "height") != nullptr ||
                     strstr(n, "colormap") != nullptr;
         si.dataType = leaf ? TARN_TYPE_STR : TARN_TYPE_NONE;
         if (Tarn_AddSchema(db, n, &si) < 0) {
            VMMKSSTATE_FUZZ_FAIL("no older tree at %s\n", n);
         }
      }
      if (Tarn_AllocCtx(db, &old) != TARN_S_OK || Tarn_SetCurrentPath(old, "/old/#1/mks/") != 0) {
         VMMKSSTATE_FUZZ_FAIL("no older tree\n");
      }
   }
};

/* The typed reading of path: whether it is set and reads as a number, and the number. */
inline std::pair<bool, int64_t>
Number(TarnCtx *ctx, const char *path)
{
   int64_t v = 0;
   bool ok = Tarn_IsSet(ctx, path) == TARN_S_OK && Tarn_GetInt64(ctx, path, &v) == TARN_S_OK;
   return {ok, v};
}

/* Reads both values; returns how many were taken. */
inline int
Check(TarnCtx *ctx)
{
   int taken = 0;
   auto w = Number(ctx, "windowSize/width"), h = Number(ctx, "windowSize/height");
   auto inRange = [](const std::pair<bool, int64_t> &n) {
      return n.first && n.second >= 0 && n.second <= G_MAXINT;
   };
   unsigned width = 7, height = 7;
   bool size = VmMks_ReadGuestSize(ctx, &width, &height) != FALSE;
   if (size != (inRange(w) && inRange(h))) {
      VMMKSSTATE_FUZZ_FAIL("a size of %lld x %lld %s\n", (long long)w.second, (long long)h.second,
                           size ? "taken" : "refused");
   }
   if (size && ((int64_t)width != w.second || (int64_t)height != h.second)) {
      VMMKSSTATE_FUZZ_FAIL("a size of %lld x %lld taken as %u x %u\n", (long long)w.second,
                           (long long)h.second, width, height);
   }
   taken += size;
   auto c = Number(ctx, "colormap");
   gulong id = 0;
   bool map = VmMks_ReadColormap(ctx, &id) != FALSE;
   if (map != (c.first && c.second > 0 && c.second <= 0x1fffffff) ||
       (map && (int64_t)id != c.second)) {
      VMMKSSTATE_FUZZ_FAIL("colormap %lld %s as %lu\n", (long long)c.second,
                           map ? "taken" : "refused", id);
   }
   return taken + map;
}

/* Returns the values taken over the input's reads. */
inline int
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   std::string input((const char *)data, size);
   bool old = input.compare(0, 4, "old\n") == 0;
   TarnCtx *ctx = old ? w.old : w.ctx;
   if (old) {
      input.erase(0, 4);
   }
   int taken = 0;
   Tarn_BeginTransaction(ctx);
   for (const std::string &line : peers::TextLines(input)) {
      if (line == "!") {
         Tarn_EndTransaction(ctx, TRUE);
         taken += Check(ctx);
         Tarn_BeginTransaction(ctx);
      } else if (!line.empty() && line[0] == '-') {
         (void)Tarn_Unset(ctx, line.c_str() + 1);
      } else if (line.find('=') != std::string::npos) {
         size_t eq = line.find('=');
         (void)Tarn_Set(ctx, line.substr(0, eq).c_str(), line.c_str() + eq + 1);
      }
   }
   Tarn_EndTransaction(ctx, TRUE);
   taken += Check(ctx);
   (void)Tarn_Unset(ctx, old ? "/old/#1/" : "/vm/#1/mks/");
   return taken;
}

/* What a display side writes: sizes, a size half written, colormaps, and the same on free text. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"size", "windowSize/width=1024\nwindowSize/height=768\n!\nwindowSize/width=640\n!\n"},
      {"half-size", "windowSize/width=800\n!\n-windowSize/width\nwindowSize/height=600\n!\n"},
      {"colormap", "colormap=33554433\n!\ncolormap=0\n!\ncolormap=-1\n!\n"},
      {"old-tree", "old\nwindowSize/width=2147483647\nwindowSize/height=2147483648\n!\n"
                   "windowSize/height=12px\ncolormap=0x20\n!\ncolormap=536870911\n!\n"},
   };
}

}  // namespace vmmksstatefuzz

#endif
