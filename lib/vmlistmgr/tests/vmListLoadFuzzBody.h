/*
 * One fuzz input through the favourites file as the console loads it: the
 * input is ~/.qarsen/favorites.ryls (HOME is a scratch directory of the
 * process) and the manager is started on a database with the tree it
 * reads of VMs and the host.  A start that succeeds turns the entries into
 * items and rewrites the file where it differs from them; a second start
 * on the file it left must then build the same items and leave the file's
 * bytes alone.  Shared by fuzz/vmListLoad.cc and the seeded-mutation test.
 */
#ifndef QARSEN_VMLISTMGR_TESTS_VMLISTLOADFUZZBODY_H
#define QARSEN_VMLISTMGR_TESTS_VMLISTLOADFUZZBODY_H

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tarn/tests/tupleText.h"
#include "vmlistmgr/tests/managerSchema.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmlist/vmlist.h"
#include "vmlistmgr/vmlistmgr.h"

#define VMLISTLOAD_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmListLoad: " __VA_ARGS__); abort(); } while (0)

namespace vmlistloadfuzz {

struct World {
   std::string dir;
   std::string fav;
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;

   static World &Get()
   {
      static World w;
      return w;
   }
   World()
   {
      const char *base = getenv("TMPDIR");
      std::string t = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                      "/qarsen-vmlistfuzz-XXXXXX";
      if (mkdtemp(&t[0]) == nullptr) {
         VMLISTLOAD_FUZZ_FAIL("no scratch directory\n");
      }
      dir = t;
      setenv("HOME", dir.c_str(), 1);
      mkdir((dir + "/.qarsen").c_str(), 0700);
      fav = dir + "/.qarsen/favorites.ryls";
      Log_SetQuietWarnings(TRUE);
      VmList_Init();
      VmList_SetLockWaitLimit(300);
      if (Tarn_AllocDb(&db) != TARN_S_OK) {
         VMLISTLOAD_FUZZ_FAIL("no database\n");
      }
      if (const char *bad = vmlistmgrtest::DeclareManagerSchema(db)) {
         VMLISTLOAD_FUZZ_FAIL("no schema at %s\n", bad);
      }
      if (Tarn_AllocCtx(db, &ctx) != TARN_S_OK) {
         VMLISTLOAD_FUZZ_FAIL("no context\n");
      }
      poll = TarnPollPlain_Create();
      // A VM and a guest the entries may name.
      Tarn_Set(ctx, "/vm/#1/ryx/cfgState/val/guestOS/", "otherLinux-64");
      Tarn_Set(ctx, "/host/cfgLimits/guest/#3/key/", "OTHERLINUX-64");
      Tarn_Set(ctx, "/host/cfgLimits/guest/#3/name/", "Other Linux 64-bit");
   }
   ~World()
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
      poll->Release(poll);
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "vmListLoad: %s left behind\n", dir.c_str());
      }
   }
};

inline std::string
ReadAll(const std::string &path)
{
   std::string s;
   FILE *f = fopen(path.c_str(), "rb");
   if (f == nullptr) {
      return "<missing>";
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      s.append(buf, n);
   }
   fclose(f);
   return s;
}

inline std::string
Dump(TarnDb *db)
{
   bool ok = false;
   std::string values = tarntest::TupleText(db, VMLISTMGR_ROOT "val/", &ok);
   if (!ok) {
      VMLISTLOAD_FUZZ_FAIL("no memory stream\n");
   }
   // Array elements renumbered in order (paths only, not values): a fresh start
   // takes indexes past the last one's.
   std::string out;
   std::map<std::string, std::string> renumbered;
   bool inValue = false;
   for (size_t i = 0; i < values.size(); i++) {
      if (values[i] == '\n') {
         inValue = false;
      } else if (values.compare(i, 3, " = ") == 0) {
         inValue = true;
      }
      if (inValue || values[i] != '#' || i + 1 >= values.size() ||
          !isalnum((unsigned char)values[i + 1])) {
         out += values[i];
         continue;
      }
      size_t end = i + 1;
      while (end < values.size() && isalnum((unsigned char)values[end])) {
         end++;
      }
      std::string index = values.substr(i, end - i);
      auto it = renumbered.emplace(index, "#" + std::to_string(renumbered.size() + 1)).first;
      out += it->second;
      i = end - 1;
   }
   return out;
}

/* Starts a manager on the file, 0 with the tree's items and the file after it, or the failure. */
inline TarnRet
Start(World &w, std::string *tree, std::string *file)
{
   Tarn_Unset(w.ctx, VMLISTMGR_ROOT "val/");
   VmListMgr *mgr = nullptr;
   TarnRet ret = VmListMgr_Init(w.db, w.poll, &mgr);
   if (ret < 0) {
      if (mgr != nullptr) {
         VMLISTLOAD_FUZZ_FAIL("a failed start kept its manager\n");
      }
      return ret;
   }
   *tree = Dump(w.db);
   VmListMgr_Free(mgr);
   *file = ReadAll(w.fav);
   return ret;
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   FILE *f = fopen(w.fav.c_str(), "wb");
   if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      VMLISTLOAD_FUZZ_FAIL("cannot write %s\n", w.fav.c_str());
   }
   std::string tree1, file1, tree2, file2;
   if (Start(w, &tree1, &file1) < 0) {
      return;
   }
   if (Start(w, &tree2, &file2) < 0) {
      VMLISTLOAD_FUZZ_FAIL("the file the first start left cannot be loaded\n");
   }
   if (file2 != file1) {
      VMLISTLOAD_FUZZ_FAIL("a file that says what the tree holds was rewritten:\n%s\n---\n%s\n",
                           file1.c_str(), file2.c_str());
   }
   if (tree2 != tree1) {
      VMLISTLOAD_FUZZ_FAIL("the same file gave other items:\n%s\n---\n%s\n", tree1.c_str(),
                           tree2.c_str());
   }
}

/* Files as the list's writer leaves them: VMs, folders, teams, numbers missing or taken twice. */
inline std::vector<std::string>
Seeds()
{
   return {
      "vmlist1.config = \"/vms/a.ryx\"\nvmlist1.DisplayName = \"A\"\nvmlist1.ItemID = \"4\"\n"
      "vmlist1.ParentID = \"7\"\nvmlist1.SeqID = \"2\"\nvmlist1.VmPath = \"/vm/#1/\"\n"
      "vmlist1.IsClone = \"true\"\nvmlist1.CfgVersion = \"8\"\nvmlist1.GuestOS = \"Other Linux\"\n"
      "vmlist2.config = \"folder7\"\nvmlist2.Type = \"2\"\nvmlist2.DisplayName = \"F\"\n"
      "vmlist2.ParentID = \"0\"\nvmlist2.ItemID = \"7\"\nvmlist2.SeqID = \"0\"\n"
      "vmlist2.Expanded = \"false\"\n",
      "vmlist1.config = \"/vms/b.ryx\"\nvmlist1.DisplayName = \"B\"\nvmlist1.ParentID = \"7\"\n"
      "vmlist1.VmPath = \"/vm/#2/\"\nvmlist1.Dest = \"srv\"\nvmlist2.config = \"/vms/nopath.ryx\"\n"
      "vmlist2.DisplayName = \"gone\"\nvmlist3.config = \"/teams/t.ryxt\"\nvmlist3.Type = \"5\"\n"
      "vmlist3.DisplayName = \"T\"\nvmlist3.User = \"bob\"\nvmlist3.Unknown = \"dropped\"\n",
      "vmlist1.config = \"folder3\"\nvmlist1.Type = \"2\"\nvmlist1.ItemID = \"3\"\n"
      "vmlist1.ParentID = \"3\"\nvmlist2.config = \"folder3\"\nvmlist2.Type = \"2\"\n"
      "vmlist2.ItemID = \"3\"\nvmlist9.config = \"/vms/c.ryx\"\nvmlist9.VmPath = \"/vm/#1/\"\n"
      "vmlist9.ParentID = \"-4\"\nvmlist9.SeqID = \"99999999999\"\n",
      "",
   };
}

}  // namespace vmlistloadfuzz

#endif
