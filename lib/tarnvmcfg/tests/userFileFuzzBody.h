/*
 * One fuzz input through the user's preferences and a host's settings
 * file as the console loads them: the text is read as a dictionary and
 * mapped into /user/prefState/val/ and /host2/#1/settingsState/val/ of a
 * tree with the provider's schema.  Byte 0 picks the mapping (bit 0: the
 * settings, else the preferences).  Each load must leave the context's
 * current path as it was, a second load of the same text must change
 * nothing (the settings' generation aside), and the lockout password must
 * reach the tree only as a token that matches the file's value, never as
 * the value itself.  Shared by fuzz/userFile.cc and the seeded-mutation
 * test.
 */
#ifndef QARSEN_TARNVMCFG_TESTS_USERFILEFUZZBODY_H
#define QARSEN_TARNVMCFG_TESTS_USERFILEFUZZBODY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "tarn/tests/tupleText.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnvmcfg/rwutil.h"
#include "tarnvmcfg/tarnHostSettings.h"
#include "tarnvmcfg/tarnPrefFile.h"
#include "user/msg.h"

#define USERFILE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "userFile: " __VA_ARGS__); abort(); } while (0)

namespace userfilefuzz {

const char kPrefVal[] = "/user/prefState/val/";
const char kSettingsVal[] = "/host2/#1/settingsState/val/";

struct World {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;

   static World &Get()
   {
      static World w;
      return w;
   }
   World()
   {
      _TarnDeclBlock b;
      char elem[TARN_PATH_SIZE];
      if (Tarn_AllocDb(&db) != TARN_S_OK || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0 ||
          (VmhsSchema_DeclUser(&b), VmhsSchema_DeclAppDataHost(&b), b.ret < 0) ||
          Tarn_AllocCtx(db, &ctx) != TARN_S_OK || Tarn_NewArrayIndex(ctx, "/host2/#", elem) != TARN_S_OK) {
         USERFILE_FUZZ_FAIL("no database\n");
      }
   }
   ~World()
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
};

inline std::string
Dump(TarnDb *db, const char *path)
{
   bool ok = false;
   std::string values = tarntest::TupleText(db, path, &ok);
   if (!ok) {
      USERFILE_FUZZ_FAIL("no memory stream\n");
   }
   return values;
}

inline TarnRet
Load(TarnCtx *ctx, bool settings, CfgInterface *cfgIf)
{
   const char *at = settings ? kSettingsVal : kPrefVal;
   if (Tarn_SetCurrentPath(ctx, at) != TARN_S_OK) {
      USERFILE_FUZZ_FAIL("cannot go to %s\n", at);
   }
   TarnRet ret = settings ? TarnVmCfg_SettingsRead(ctx, cfgIf) : TarnVmCfg_PrefRead(ctx, cfgIf);
   char cur[TARN_PATH_SIZE];
   if (Tarn_GetCurrentPath(ctx, cur) != TARN_S_OK || strcmp(cur, at) != 0) {
      USERFILE_FUZZ_FAIL("a load moved the current path from %s to %s\n", at, cur);
   }
   return ret;
}

/* The tree's lockout password against the file's: empty for empty, else a matching token. */
inline void
CheckPassword(TarnCtx *ctx, CfgInterface *cfgIf)
{
   char *file = cfgIf->GetString(cfgIf->cfgCtx, "", "lockout.password");
   char *tree = nullptr;
   if (Tarn_AllocGet(ctx, nullptr, (std::string(kSettingsVal) + "lockoutPassword").c_str(), &tree) >= 0 && tree != nullptr) {
      bool empty = file == nullptr || *file == '\0';
      if (empty ? *tree != '\0'
                : (strcmp(tree, file) == 0 || !TarnVmCfg_IsLockoutPasswordToken(tree) ||
                   !TarnVmCfg_LockoutPasswordMatches(tree, file))) {
         USERFILE_FUZZ_FAIL("the lockout password reads \"%.60s\" in the tree\n", tree);
      }
   }
   free(tree);
   free(file);
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return;
   }
   World &w = World::Get();
   const bool settings = (data[0] & 1) != 0;
   std::string text((const char *)data + 1, size - 1);
   Dictionary *dict = Dictionary_Create();
   if (dict == nullptr) {
      return;
   }
   if (Dictionary_LoadFromString(dict, text.c_str(), 0, FALSE)) {
      CfgInterface cfgIf;
      InitCfgInterface(&cfgIf, dict);
      const char *val = settings ? kSettingsVal : kPrefVal;
      if (Load(w.ctx, settings, &cfgIf) >= 0) {
         if (settings) {
            CheckPassword(w.ctx, &cfgIf);
         }
         const std::string genPath = std::string(kSettingsVal) + "generationNo";
         int32_t gen = 0;
         Tarn_GetInt(w.ctx, genPath.c_str(), &gen);
         std::string first = Dump(w.db, val);
         if (Load(w.ctx, settings, &cfgIf) < 0) {
            USERFILE_FUZZ_FAIL("a text that loaded once failed the second time\n");
         }
         Tarn_SetInt(w.ctx, genPath.c_str(), gen);
         std::string second = Dump(w.db, val);
         if (first != second) {
            USERFILE_FUZZ_FAIL("a second load of the same text changed the tree:\n%s\n---\n%s\n",
                               first.c_str(), second.c_str());
         }
      }
   }
   Dictionary_Free(dict);
   Msg_Reset(FALSE);
}

/* Byte 0 (0 preferences, 1 settings) and files as the console and the provider write them. */
inline std::vector<std::string>
Seeds()
{
   return {
      std::string(1, '\0') +
         "pref.hotkey.shift = \"down\"\npref.hotkey.control = \"default\"\n"
         "pref.grabOnKeyPress = \"TRUE\"\nprefryx.defaultVMPath = \"/vms\"\n"
         "pref.autoFitFullScreen = \"fitHostToGuest\"\npref.view.toolbar.power.count = \"3\"\n"
         "pref.mruDest.maxItems = \"4\"\npref.webUpdate.checkPeriod = \"custom\"\n",
      std::string(1, '\0') + "pref.ws.session.window0.tab0.dest = \"/vms/a.ryx\"\n"
                             "pref.ws.session.window.count = \"1\"\nother.key = \"kept\"\n",
      std::string(1, '\1') +
         "prefryx.useRecommendedLockedMemSize = \"FALSE\"\nprefryx.allVMMemoryLimit = \"512\"\n"
         "priority.grabbed = \"high\"\nautoStart.defaultStopDelay = \"60\"\n",
      std::string(1, '\1') + "lockout.enabled = \"TRUE\"\nlockout.password = \"secret\"\n"
                             "lockout.passwordHashed = \"FALSE\"\n",
   };
}

}  // namespace userfilefuzz

#endif
