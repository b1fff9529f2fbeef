/*
 * One fuzz input through the screen model's readers of what the display
 * side writes (cui::MKS::ReadSize on windowSize/ and virtualScreen/,
 * cui::MKS::ReadGrabState), on a local tree.  The input is lines below the
 * VM's mks/ node:
 *
 *    old          (first line only) an older peer's tree, every node free
 *                 text, instead of the VM schema's
 *    path=value   a write, in the open commit
 *    -path        an unset
 *    !            commit and read
 *
 * A size is read all or nothing into the cache kept over the input: taken,
 * each written side is a number of 0 .. 2^31 - 1 as the typed reading gives
 * it and an unwritten one keeps the cache's; refused, the cache stays.  The
 * grab state is the word's, or not grabbed for any other text.  Shared by
 * fuzz/cuiMks.cc and the seeded-mutation test.
 */
#ifndef QARSEN_CUI_TESTS_MKSFUZZBODY_H
#define QARSEN_CUI_TESTS_MKSFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/fuzzFields.h"
#include "../../../../tests/peers/keptWorld.h"
#include "../../../../tests/peers/mainLoop.h"
#include "cui/mks.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/vmSchema.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

#define CUIMKS_FUZZ_FAIL(...) \
   do { fprintf(stderr, "cuiMks: " __VA_ARGS__); abort(); } while (0)

namespace cuimksfuzz {

struct World {
   TarnDb *db = nullptr;
   TarnCtx *writer = nullptr;
   tarn::CtxRef ctx, old;   /* at /vm/#1/mks/ and /old/#1/mks/ */

   static World &Get() { return peers::KeptWorld<World>(); }
   World()
   {
      Log_SetQuietWarnings(TRUE);
      _TarnDeclBlock b;
      if (Tarn_AllocDb(&db) != TARN_S_OK || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0) {
         CUIMKS_FUZZ_FAIL("no database\n");
      }
      VmSchema_DeclVMHS(&b);
      if (b.ret < 0 || Tarn_AllocCtx(db, &writer) != TARN_S_OK) {
         CUIMKS_FUZZ_FAIL("no VM tree\n");
      }
      const char *const leaves[] = {"windowSize/width/", "windowSize/height/",
                                    "virtualScreen/width/", "virtualScreen/height/",
                                    "grabState/val/"};
      std::vector<std::pair<std::string, bool>> nodes = {
         {"/old/", false}, {"/old/#/", false}, {"/old/#/mks/", false},
         {"/old/#/mks/windowSize/", false}, {"/old/#/mks/virtualScreen/", false},
         {"/old/#/mks/grabState/", false}};
      for (const char *l : leaves) {
         nodes.emplace_back(std::string("/old/#/mks/") + l, true);
      }
      for (const auto &n : nodes) {
         TarnSchemaInfo si;
         memset(&si, 0, sizeof si);
         si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
         si.dataType = n.second ? TARN_TYPE_STR : TARN_TYPE_NONE;
         if (Tarn_AddSchema(db, n.first.c_str(), &si) < 0) {
            CUIMKS_FUZZ_FAIL("no older tree at %s\n", n.first.c_str());
         }
      }
      ctx = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
      ctx->SetCurrentPath("/vm/#1/mks/");
      old = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
      old->SetCurrentPath("/old/#1/mks/");
   }
};

/* The typed reading of a side: whether it is written, whether it reads as a number, the number. */
struct Side {
   bool set, number;
   int64_t value;
};

inline Side
ReadSide(TarnCtx *w, const std::string &path)
{
   Side s = {Tarn_IsSet(w, path.c_str()) == TARN_S_OK, false, 0};
   s.number = s.set && Tarn_GetInt64(w, path.c_str(), &s.value) == TARN_S_OK;
   return s;
}

inline void
CheckSize(World &w, const tarn::CtxRef &ctx, const std::string &mks, const std::string &node,
          cui::MKS::Size &cache)
{
   Side width = ReadSide(w.writer, mks + node + "width/");
   Side height = ReadSide(w.writer, mks + node + "height/");
   cui::MKS::Size before = cache;
   bool taken = true;
   try {
      cui::MKS::ReadSize(ctx, node, cache);
   } catch (const tarn::Error &) {
      taken = false;
   }
   if (!taken) {
      if (cache != before) {
         CUIMKS_FUZZ_FAIL("%s refused, but the cache changed\n", node.c_str());
      }
      return;
   }
   const struct {
      const Side &side;
      bool written;
      unsigned value, old;
   } sides[] = {{width, cache.widthSet, cache.width, before.width},
                {height, cache.heightSet, cache.height, before.height}};
   for (const auto &s : sides) {
      if (s.written != s.side.set) {
         CUIMKS_FUZZ_FAIL("%s read as %swritten\n", node.c_str(), s.written ? "" : "not ");
      }
      if (!s.side.set && s.value != s.old) {
         CUIMKS_FUZZ_FAIL("%s: a side not written changed the cache\n", node.c_str());
      }
      if (s.side.set && (s.side.value < 0 || s.side.value > 0x7fffffff)) {
         CUIMKS_FUZZ_FAIL("%s: a side of %lld taken as %u\n", node.c_str(),
                          (long long)s.side.value, s.value);
      }
      if (s.side.set && s.side.number && (int64_t)s.value != s.side.value) {
         CUIMKS_FUZZ_FAIL("%s: a side of %lld taken as %u\n", node.c_str(),
                          (long long)s.side.value, s.value);
      }
   }
}

inline void
CheckGrab(World &w, const tarn::CtxRef &ctx, const std::string &mks)
{
   char *text = nullptr;
   if (Tarn_AllocGet(w.writer, nullptr, (mks + "grabState/val").c_str(), &text) != TARN_S_OK) {
      free(text);
      return;   // unset in the older tree: the model throws, as for any Tarn failure
   }
   std::string t = text != nullptr ? text : "";
   free(text);
   const char *const words[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};
   int want = 0;
   for (int i = 0; i < 4; i++) {
      want = t == words[i] ? i : want;
   }
   cui::MKS::GrabState got = cui::MKS::ReadGrabState(ctx);
   if ((int)got != want) {
      CUIMKS_FUZZ_FAIL("grabState/val/ \"%s\" read as %d\n", t.c_str(), (int)got);
   }
}

/* Returns the sizes taken with both sides written. */
inline int
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   std::string input((const char *)data, size);
   bool old = input.compare(0, 4, "old\n") == 0;
   const tarn::CtxRef &ctx = old ? w.old : w.ctx;
   const std::string mks = old ? "/old/#1/mks/" : "/vm/#1/mks/";
   if (old) {
      input.erase(0, 4);
   }
   cui::MKS::Size window{640, 480}, screen{640, 480};
   int whole = 0;
   auto check = [&]() {
      CheckSize(w, ctx, mks, "windowSize/", window);
      CheckSize(w, ctx, mks, "virtualScreen/", screen);
      CheckGrab(w, ctx, mks);
      whole += (window.widthSet && window.heightSet) + (screen.widthSet && screen.heightSet);
   };
   Tarn_SetCurrentPath(w.writer, mks.c_str());
   Tarn_BeginTransaction(w.writer);
   for (const std::string &line : peers::TextLines(input)) {
      if (line == "!") {
         Tarn_EndTransaction(w.writer, TRUE);
         check();
         Tarn_BeginTransaction(w.writer);
      } else if (!line.empty() && line[0] == '-') {
         (void)Tarn_Unset(w.writer, line.c_str() + 1);
      } else if (line.find('=') != std::string::npos) {
         size_t eq = line.find('=');
         (void)Tarn_Set(w.writer, line.substr(0, eq).c_str(), line.c_str() + eq + 1);
      }
   }
   Tarn_EndTransaction(w.writer, TRUE);
   check();
   Tarn_SetCurrentPath(w.writer, "/");
   (void)Tarn_Unset(w.writer, old ? "/old/#1/" : "/vm/#1/mks/");
   return whole;
}

/* Sizes and grab states as a display side writes them, and the same on free text. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"sizes", "windowSize/width=1024\nwindowSize/height=768\nvirtualScreen/width=1024\n"
                "virtualScreen/height=768\ngrabState/val=grabbed\n!\nwindowSize/width=800\n!\n"},
      {"half-and-gone", "virtualScreen/width=800\n!\n-virtualScreen/width\n"
                        "virtualScreen/height=600\ngrabState/val=ungrabbedSoft\n!\n"},
      {"negative", "windowSize/width=-1\nwindowSize/height=600\n!\nwindowSize/width=640\n!\n"},
      {"old-tree", "old\nwindowSize/width= 12\nwindowSize/height=4294967296\n"
                   "grabState/val=grabbedHalfway\n!\nwindowSize/height=2147483647\n"
                   "virtualScreen/width=x\n!\n"},
   };
}

}  // namespace cuimksfuzz

#endif
