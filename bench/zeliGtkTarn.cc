/*
 * The pages' host util commands, two costs that grow with a directory:
 *
 * - a finished file list as its status handler delivers it (both lists
 *   built, each in byte order) against a bare walk of the same listing,
 *   reading each item's type and path: at most 3x the walk, at 2k and at
 *   20k entries, and growing about as n log n (20k against 2k about 13x,
 *   where a list kept sorted by insertion would grow 100x);
 * - a free disk name beside a configuration with 500 taken names, the
 *   whole synchronous command against the local host services, against
 *   the same listing command followed by one walk into a hash set: at
 *   most 2x (a search that walked the listing once per taken candidate
 *   would cost some 250 walks);
 * - the free space of a directory of 10k files against an empty one, the
 *   whole synchronous query against the local host services: at most 2x,
 *   since the query asks for no entries.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>

#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "vmhostsvcs/vmhostsvcs.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

std::string TempDir(const char *what)
{
   std::string tmpl = std::string("/var/tmp/qarsen-bench-") + what + "-XXXXXX";
   if (mkdtemp(&tmpl[0]) == nullptr) {
      abort();
   }
   return tmpl;
}

std::string WithSlash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

void RemoveDir(const std::string &dir)
{
   std::string cmd = "rm -rf '" + dir + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", dir.c_str());
   }
}

/* A finished listing of n items (a third directories) in a database of its own, as a host leaves it. */
struct Listing {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   std::string node;

   explicit Listing(int n)
   {
      int level = 0;
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      if (Tarn_AllocDb(&db) < 0 || VmhsSchema_DeclProvider(db, &level) < 0 || Tarn_AllocCtx(db, &ctx) < 0 ||
          Tarn_NewArrayIndex(ctx, "/host2/#1/util/file/cmd/##", idx) < 0 || Tarn_GetAbsPath(ctx, idx, abs) < 0) {
         abort();
      }
      node = WithSlash(abs);
      std::mt19937 rng(7);
      std::vector<std::string> names;
      for (int i = 0; i < n; i++) {
         names.push_back("entry-" + std::to_string(rng() % 1000000) + "-" + std::to_string(i) + ".rydk");
      }
      TarnRet r = Tarn_BeginTransaction(ctx);
      Set(node + "op", "ls", &r);
      int dirs = 0, files = 0;
      for (int i = 0; i < n; i++) {
         bool dir = i % 3 == 0;
         char key[32];
         snprintf(key, sizeof key, "#%08x/", dir ? dirs++ : 0x80000000u + files++);
         std::string el = node + "op/ls/out/item/" + key;
         Set(el + "type", dir ? "dir" : "file", &r);
         Set(el + "path", names[i], &r);
      }
      Set(node + "status", "done", &r);
      if (r < 0 || Tarn_EndTransaction(ctx, TRUE) < 0) {
         fprintf(stderr, "the listing could not be written: %d\n", r);
         abort();
      }
   }
   void Set(const std::string &path, const std::string &value, TarnRet *r)
   {
      if (*r >= 0) {
         *r = Tarn_Set(ctx, path.c_str(), value.c_str());
         if (*r < 0) {
            fprintf(stderr, "%s: %d\n", path.c_str(), *r);
         }
      }
   }
   ~Listing()
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
};

intptr_t TakeList(GList *list, size_t *count)
{
   *count += g_list_length(list);
   g_list_free_full(list, g_free);
   return 0;
}

void BM_Walk(benchmark::State &state)
{
   Listing l((int)state.range(0));
   std::string first = l.node + "op/ls/out/item/#/";
   size_t seen = 0;
   for (auto _ : state) {
      char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE], type[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
      TarnRet r = Tarn_GetNextSibling(l.ctx, first.c_str(), el);
      while (r == TARN_S_OK) {
         std::string e = WithSlash(el);
         Tarn_Get(l.ctx, (e + "type").c_str(), type, sizeof type);
         Tarn_Get(l.ctx, (e + "path").c_str(), path, sizeof path);
         benchmark::DoNotOptimize(path[0]);
         seen++;
         r = Tarn_GetNextSibling(l.ctx, el, next);
         memcpy(el, next, sizeof el);
      }
   }
   if (seen != (size_t)state.range(0) * state.iterations()) {
      state.SkipWithError("the walk missed items");
   }
}

void BM_FileListHandler(benchmark::State &state)
{
   Listing l((int)state.range(0));
   ZELIMsg *msg = ZELI_MSG(g_object_new(ZELI_TYPE_MSG, nullptr));
   g_object_ref_sink(msg);
   msg->ctx = l.ctx;
   msg->status = ZELIMSG_STATUS_DONE;
   msg->path = g_strdup(l.node.c_str());
   size_t delivered = 0;
   VSlot *dirs = VSlot_NewCallback(VSLOT_FN(TakeList));
   VSlot *files = VSlot_NewCallback(VSLOT_FN(TakeList));
   VSlot_Bind(dirs, 1, (intptr_t)&delivered);
   VSlot_Bind(files, 1, (intptr_t)&delivered);
   VSlot_Ref(dirs);
   VSlot_Ref(files);
   for (auto _ : state) {
      // The handler lets go of the slots it was given.
      VSlot_Ref(dirs);
      VSlot_Ref(files);
      ZELIGtkTarnOnFileListMsg(msg, dirs, files, nullptr);
   }
   if (delivered != (size_t)state.range(0) * state.iterations()) {
      state.SkipWithError("the lists missed items");
   }
   VSlot_Free(dirs);
   VSlot_Free(files);
   g_object_unref(msg);
}

/* The console's poll object on the default main context; getting it again would reset it. */
ITarnPoll *GtkPoll()
{
   static ITarnPoll *poll = TarnPoll_GetGtkPoll();
   return poll;
}

/* The console's own host services on the default main context, the current host. */
struct LocalHost {
   std::string home = TempDir("zelihome");
   TarnDb *db = nullptr;
   VMHS *vmhs = nullptr;
   TarnCtx *ctx = nullptr;
   char root[TARN_PATH_SIZE] = "";

   LocalHost()
   {
      setenv("HOME", home.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home + "/host-config").c_str(), 1);
      if (Tarn_AllocDb(&db) < 0 ||
          VMHS_Init(db, GtkPoll(), nullptr, nullptr, VMHS_FLAG_SINGLE_USER, &vmhs, nullptr) < 0 ||
          VMHS_GetRootPath(vmhs, root) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/zeli/", "currentHost", 1, TARN_TYPE_STR, nullptr) < 0 ||
          Tarn_AllocCtx(db, &ctx) < 0 || Tarn_PollRegister(ctx, GtkPoll()) < 0 ||
          ZELITarn_AppSetCurrentHost(ctx, root) < 0 ||
          Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait) < 0) {
         abort();
      }
   }
   ~LocalHost()
   {
      Tarn_FreeCtx(ctx);
      VMHS_Exit(vmhs);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      Tarn_ReleaseDb(db);
      RemoveDir(home);
   }
};

/* Made on first use, gone before exit. */
LocalHost *gHost = nullptr;

LocalHost &Host()
{
   if (gHost == nullptr) {
      gHost = new LocalHost;
   }
   return *gHost;
}

/* A directory with taken names vm.rydk, vm-0.rydk ... and others that the filter leaves out. */
std::string TakenDir(int taken)
{
   std::string dir = TempDir("zelidisks");
   for (int i = 0; i < taken; i++) {
      std::ofstream(dir + (i == 0 ? std::string("/vm.rydk") : "/vm-" + std::to_string(i - 1) + ".rydk")) << "x";
      std::ofstream(dir + "/other-" + std::to_string(i) + ".ryx") << "x";
   }
   return dir;
}

/* The listing command as the name search issues it, then one walk of its items into a hash set. */
void BM_ListAndOneWalk(benchmark::State &state)
{
   LocalHost &h = Host();
   std::string dir = TakenDir((int)state.range(0));
   size_t taken = 0;
   for (auto _ : state) {
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      Tarn_NewArrayIndex(h.ctx, (std::string(h.root) + "util/file/cmd/##").c_str(), idx);
      Tarn_GetAbsPath(h.ctx, idx, abs);
      std::string node = WithSlash(abs);
      Tarn_BeginTransaction(h.ctx);
      Tarn_Set(h.ctx, (node + "op").c_str(), "ls");
      Tarn_Set(h.ctx, (node + "op/ls/in/dir").c_str(), (dir + "/").c_str());
      Tarn_Set(h.ctx, (node + "op/ls/in/filter").c_str(), "vm*.rydk");
      Tarn_EndTransaction(h.ctx, TRUE);
      Tarn_WaitForChange(h.ctx, (node + "status").c_str(), "", FALSE, -1);
      std::unordered_set<std::string> names;
      char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
      TarnRet r = Tarn_GetNextSibling(h.ctx, (node + "op/ls/out/item/#/").c_str(), el);
      while (r == TARN_S_OK) {
         Tarn_Get(h.ctx, (WithSlash(el) + "path").c_str(), path, sizeof path);
         names.insert(dir + "/" + path);
         r = Tarn_GetNextSibling(h.ctx, el, next);
         memcpy(el, next, sizeof el);
      }
      taken = names.size();
      Tarn_LocalArrayUnset(h.ctx, node.c_str(), TRUE);
   }
   if (taken != (size_t)state.range(0)) {
      state.SkipWithError("the listing missed names");
   }
   RemoveDir(dir);
}

void BM_CreateDiskName(benchmark::State &state)
{
   LocalHost &h = Host();
   std::string dir = TakenDir((int)state.range(0));
   std::string cfg = dir + "/vm.ryx";
   std::string expected = dir + "/vm-" + std::to_string(state.range(0) - 1) + ".rydk";
   bool right = true;
   for (auto _ : state) {
      char *name = nullptr;
      ZELIGtkTarn_CreateDiskName(h.ctx, cfg.c_str(), &name);
      right = right && name != nullptr && expected == name;
      g_free(name);
   }
   if (!right) {
      state.SkipWithError("not the first free name");
   }
   RemoveDir(dir);
}

/* Free space of a directory of n files. */
void BM_FreeSpace(benchmark::State &state)
{
   LocalHost &h = Host();
   std::string dir = TempDir("zelifree");
   for (int i = 0; i < state.range(0); i++) {
      std::ofstream(dir + "/file-" + std::to_string(i) + ".rydk") << "x";
   }
   bool right = true;
   for (auto _ : state) {
      int64_t bytes = -1;
      right = right && ZELIGtkTarn_AppGetFreeSpace(h.ctx, dir.c_str(), &bytes) == 0 && bytes > 0;
   }
   if (!right) {
      state.SkipWithError("no free space reported");
   }
   RemoveDir(dir);
}

BENCHMARK(BM_Walk)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FileListHandler)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ListAndOneWalk)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CreateDiskName)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FreeSpace)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 40;
   Ratio("file list 2k, handler against walk", "BM_FileListHandler/2000", "BM_Walk/2000", w, 3);
   Ratio("file list 20k, handler against walk", "BM_FileListHandler/20000", "BM_Walk/20000", w, 3);
   Ratio("file list handler, 20k against 2k", "BM_FileListHandler/20000", "BM_FileListHandler/2000", w, 20);
   Ratio("bare walk, 20k against 2k", "BM_Walk/20000", "BM_Walk/2000", w);
   printf("%-*s %6.2fx\n", w, "n log n, 20k against 2k", 10.0 * std::log(20000.0) / std::log(2000.0));
   Ratio("disk name, 500 taken, against one walk", "BM_CreateDiskName/500", "BM_ListAndOneWalk/500", w, 2);
   Ratio("free space, 10k files against none", "BM_FreeSpace/10000", "BM_FreeSpace/0", w, 2);
   delete gHost;
   return RequireMeasured({"BM_FileListHandler/20000", "BM_Walk/20000", "BM_CreateDiskName/500",
                           "BM_ListAndOneWalk/500", "BM_FreeSpace/10000", "BM_FreeSpace/0"},
                          w);
}
