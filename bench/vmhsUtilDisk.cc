/*
 * The host's createDisk command for a preallocated monolithic flat disk,
 * progress on, against writing the same bytes with FileIO_Write in steps
 * of flatAllocWriteSize sectors: progress through Tarn must not dominate
 * the writing.  Each iteration posts the command, runs the loop until the
 * entry is done and removes the disk outside the timing.  The client
 * watches the entries' status as a console does, so the loop wakes when
 * the worker finishes instead of at the next poll timeout.
 *
 * Targets: the command's throughput at least 0.8 of the baseline's (time
 * ratio at most 1.25x), and 1 GiB costing about 4x 256 MiB.  The same
 * command with progress off shows what progress itself costs.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "benchUtil.h"
#include "disklib/diskLib.h"
#include "file/fileIO.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhsBenchUtil.h"

namespace {

std::string
TempDir()
{
   char tmpl[] = "/var/tmp/qarsen-bench-vmhsdisk-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      abort();
   }
   return tmpl;
}

void
RemoveDir(const std::string &dir)
{
   std::string cmd = "rm -rf '" + dir + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", dir.c_str());
   }
}

void
BM_FileIOWrite(benchmark::State &state)
{
   std::string dir = TempDir();
   std::string file = dir + "/plain-flat.rydk";
   uint64_t bytes = (uint64_t)state.range(0) << 20;
   std::vector<uint8_t> chunk(diskLibMiscOptions.flatAllocWriteSize * DISKLIB_SECTOR_SIZE);
   for (auto _ : state) {
      FileIODescriptor fd;
      FileIO_Invalidate(&fd);
      if (FileIO_Open(&fd, file.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY) !=
          FILEIO_SUCCESS) {
         state.SkipWithError("open failed");
         break;
      }
      for (uint64_t done = 0; done < bytes;) {
         size_t n = (size_t)std::min<uint64_t>(chunk.size(), bytes - done);
         if (FileIO_Write(&fd, chunk.data(), n, NULL) != FILEIO_SUCCESS) {
            state.SkipWithError("write failed");
            break;
         }
         done += n;
      }
      FileIO_Close(&fd);
      state.PauseTiming();
      unlink(file.c_str());
      state.ResumeTiming();
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
   RemoveDir(dir);
}

/* The client's change callback: waking its loop is all it is for. */
void
StatusChanged(void *, void *, TarnUpdate *)
{
}

void
BM_CreateDiskCmd(benchmark::State &state)
{
   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   VMHS *vmhs = nullptr;
   TarnCtx *client = nullptr;
   char root[TARN_PATH_SIZE];
   if (Tarn_AllocDb(&db) < 0 || (poll = TarnPollPlain_Create()) == nullptr ||
       VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &vmhs, NULL) < 0 ||
       VMHS_GetRootPath(vmhs, root) < 0 || Tarn_AllocCtx(db, &client) < 0) {
      state.SkipWithError("set-up failed");
      return;
   }
   Tarn_SetCtxParam(client, TARN_P_CALLBACK_FN, (uintptr_t)StatusChanged);
   Tarn_SetCtxParam(client, TARN_P_NO_CB_FEEDBACK, 1);
   if (Tarn_PollRegister(client, poll) < 0 ||
       Tarn_RegisterCallback(client, (std::string(root) + "util/disk/cmd/##/status/").c_str(),
                             TARN_CB_UPDATES, NULL) < 0) {
      state.SkipWithError("watch failed");
      Tarn_FreeCtx(client);
      VmhsBenchEnd(vmhs, poll, db);
      return;
   }
   std::string dir = TempDir();
   std::string file = dir + "/cmd-flat.rydk";
   int64_t bytes = (int64_t)state.range(0) << 20;
   for (auto _ : state) {
      char idx[TARN_PATH_SIZE];
      char entry[TARN_PATH_SIZE];
      std::string arr = std::string(root) + "util/disk/cmd/##";
      if (Tarn_NewArrayIndex(client, arr.c_str(), idx) < 0 ||
          Tarn_GetAbsPath(client, idx, entry) < 0) {
         state.SkipWithError("no entry");
         break;
      }
      std::string e = entry;
      std::string in = e + "op/createDisk/in/";
      Tarn_BeginTransaction(client);
      Tarn_Set(client, (e + "op").c_str(), "createDisk");
      Tarn_Set(client, (in + "file").c_str(), file.c_str());
      Tarn_Set(client, (in + "ctlrType").c_str(), "ide");
      Tarn_SetBool(client, (in + "progress").c_str(), state.range(1) != 0);
      Tarn_Set(client, (in + "hostif").c_str(), "file");
      Tarn_SetInt64(client, (in + "hostif/file/size").c_str(), bytes);
      Tarn_SetBool(client, (in + "hostif/file/mono").c_str(), TRUE);
      Tarn_SetBool(client, (in + "hostif/file/flat").c_str(), TRUE);
      if (Tarn_EndTransaction(client, TRUE) < 0) {
         state.SkipWithError("post failed");
         break;
      }
      std::string status = e + "status";
      while (Tarn_TestEqual(client, status.c_str(), "done") != TARN_S_OK &&
             Tarn_TestEqual(client, status.c_str(), "error") != TARN_S_OK) {
         TarnPollPlain_RunOnce(poll, 10);
      }
      bool ok = Tarn_TestEqual(client, status.c_str(), "done") == TARN_S_OK;
      state.PauseTiming();
      Tarn_Unset(client, e.c_str());
      RemoveDir(dir);
      dir = TempDir();
      file = dir + "/cmd-flat.rydk";
      state.ResumeTiming();
      if (!ok) {
         state.SkipWithError("createDisk failed");
         break;
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * bytes);
   RemoveDir(dir);
   Tarn_FreeCtx(client);
   VmhsBenchEnd(vmhs, poll, db);
}

// A smoke run writes 4 MiB once.
const int kSmallMiB = SmokeOr(4, 256);
BENCHMARK(BM_FileIOWrite)->Arg(kSmallMiB)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(SmokeOr(1, 2))
   ->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CreateDiskCmd)->Args({ kSmallMiB, 1 })->Args({ 1024, 1 })->Args({ kSmallMiB, 0 })->Unit(benchmark::kMillisecond)->Iterations(SmokeOr(1, 2))
   ->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   if (!DiskLib_Init()) {
      fprintf(stderr, "disk library did not start\n");
      return 1;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 34;
   Ratio("createDisk 256 MiB", "BM_CreateDiskCmd/256/1/iterations:2",
         "BM_FileIOWrite/256/iterations:2", w, 1.25);
   Ratio("createDisk 1 GiB", "BM_CreateDiskCmd/1024/1/iterations:2",
         "BM_FileIOWrite/1024/iterations:2", w, 1.25);
   Ratio("createDisk 1 GiB against 256 MiB", "BM_CreateDiskCmd/1024/1/iterations:2",
         "BM_CreateDiskCmd/256/1/iterations:2", w, 4.5);
   Ratio("progress on against off, 256 MiB", "BM_CreateDiskCmd/256/1/iterations:2",
         "BM_CreateDiskCmd/256/0/iterations:2", w, 1.25);
   int rc = RequireMeasured({ "BM_CreateDiskCmd/256/1/iterations:2", "BM_FileIOWrite/256/iterations:2" }, w);
   DiskLib_Exit();
   return rc;
}
