/*
 * Loading 100 and 1000 favourites into the tree (VmListMgr_Init on a fresh
 * database) against VmList_GetAll of the same file, which every load does
 * first.  The start-up of a file the manager wrote itself should cost about
 * 10x from 100 to 1000 items and stay within 1 / 0.3 of the read.  A file in
 * which half of the entries have no id and no position is also measured: its
 * load numbers them and rewrites the file (a synced write), shown for
 * information.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmlist/vmlist.h"
#include "vmlistmgr/vmlistmgr.h"

namespace {

std::string &Dir()
{
   static std::string dir;
   return dir;
}

std::string Home(int n)
{
   return Dir() + "/home" + std::to_string(n);
}

std::string FavPath(int n)
{
   return Home(n) + "/.qarsen/favorites.ryls";
}

std::string Content(int n)
{
   std::string s;
   char line[256];
   for (int i = 1; i <= n; i++) {
      snprintf(line, sizeof line,
               "vmlist%d.config = \"/vms/vm%d/vm%d.ryx\"\n"
               "vmlist%d.DisplayName = \"Machine %d\"\n"
               "vmlist%d.VmPath = \"/vm/#%x/\"\n"
               "vmlist%d.ParentID = \"0\"\n",
               i, i, i, i, i, i, i, i);
      s += line;
      if (i % 2 == 0) {
         snprintf(line, sizeof line, "vmlist%d.ItemID = \"%d\"\nvmlist%d.SeqID = \"%d\"\n", i, i,
                  i, i);
         s += line;
      }
   }
   return s;
}

bool WriteText(const std::string &path, const std::string &text)
{
   FILE *f = fopen(path.c_str(), "w");
   if (f == NULL) {
      return false;
   }
   fwrite(text.data(), 1, text.size(), f);
   return fclose(f) == 0;
}

bool Prepare(int n)
{
   return mkdir(Home(n).c_str(), 0700) == 0 &&
          mkdir((Home(n) + "/.qarsen").c_str(), 0700) == 0 && WriteText(FavPath(n), Content(n));
}

bool ReadText(const std::string &path, std::string &out)
{
   FILE *f = fopen(path.c_str(), "r");
   if (f == NULL) {
      return false;
   }
   char buf[65536];
   size_t got;
   out.clear();
   while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, got);
   }
   return fclose(f) == 0;
}

/* The file as the manager writes it back after loading Content(n). */
std::string Normalized(int n)
{
   static std::map<int, std::string> done;
   auto it = done.find(n);
   if (it != done.end()) {
      return it->second;
   }
   setenv("HOME", Home(n).c_str(), 1);
   ITarnPoll *poll = TarnPollPlain_Create();
   TarnDb *db = NULL;
   VmListMgr *mgr = NULL;
   std::string text;
   if (WriteText(FavPath(n), Content(n)) && Tarn_AllocDb(&db) == TARN_S_OK &&
       VmListMgr_Init(db, poll, &mgr) == TARN_S_OK) {
      ReadText(FavPath(n), text);
   }
   VmListMgr_Free(mgr);
   if (db != NULL) {
      Tarn_ReleaseDb(db);
   }
   poll->Release(poll);
   return done[n] = text;
}

void LoadLoop(benchmark::State &state, const std::string &content)
{
   int n = (int)state.range(0);
   setenv("HOME", Home(n).c_str(), 1);
   ITarnPoll *poll = TarnPollPlain_Create();
   for (auto _ : state) {
      state.PauseTiming();
      TarnDb *db = NULL;
      if (!WriteText(FavPath(n), content) || Tarn_AllocDb(&db) != TARN_S_OK) {
         state.SkipWithError("set-up failed");
         break;
      }
      state.ResumeTiming();
      VmListMgr *mgr = NULL;
      TarnRet ret = VmListMgr_Init(db, poll, &mgr);
      state.PauseTiming();
      if (ret != TARN_S_OK) {
         state.SkipWithError("load failed");
      }
      VmListMgr_Free(mgr);
      Tarn_ReleaseDb(db);
      state.ResumeTiming();
   }
   poll->Release(poll);
}

void BM_Load(benchmark::State &state)
{
   std::string content = Normalized((int)state.range(0));
   if (content.empty()) {
      state.SkipWithError("set-up failed");
      return;
   }
   LoadLoop(state, content);
}

void BM_LoadRenumber(benchmark::State &state)
{
   LoadLoop(state, Content((int)state.range(0)));
}

void BM_ReadAll(benchmark::State &state)
{
   int n = (int)state.range(0);
   if (!WriteText(FavPath(n), Normalized(n))) {
      state.SkipWithError("set-up failed");
      return;
   }
   int slot = VmList_OpenSlot(FavPath(n).c_str(), FALSE);
   if (slot < 0) {
      state.SkipWithError("open failed");
      return;
   }
   for (auto _ : state) {
      VmListEntry *e = NULL;
      int got = VmList_GetAll(slot, &e);
      if (got != n) {
         state.SkipWithError("wrong entry count");
      }
      VmList_FreeEntries(e, got);
   }
   VmList_CloseSlot(slot);
}

BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_LoadRenumber)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ReadAll)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   char tmpl[] = "/var/tmp/qarsen-vmlistmgr-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return 1;
   }
   Dir() = tmpl;
   Log_SetQuietWarnings(TRUE);
   VmList_Init();
   if (!Prepare(100) || !Prepare(1000)) {
      fprintf(stderr, "could not write the lists\n");
      return 1;
   }
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("Load, 1000 against 100 items (about 10x)", "BM_Load/1000", "BM_Load/100", 52);
   Ratio("Load with numbering and rewrite, 100 items", "BM_LoadRenumber/100", "BM_Load/100", 52);
   for (const char *n : {"100", "1000"}) {
      std::string load = std::string("BM_Load/") + n, read = std::string("BM_ReadAll/") + n;
      double r = reporter.Ratio(read, load);
      if (r > 0) {
         printf("%-52s %6.2fx (target >= 0.3)%s\n",
                ("ReadAll against Load, " + std::string(n) + " items").c_str(), r,
                r >= 0.3 ? "" : "  UNDER TARGET");
      }
   }
   std::string cmd = "rm -rf '" + Dir() + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", Dir().c_str());
   }
   return 0;
}
