/*
 * One host-services command from the requester's write of "op" to its
 * "done", with an empty handler, against the plain Tarn round trip the
 * framework is built on: a commit, a callback on the poll loop that sets
 * the entry's status, and the requester reading it.  Each iteration also
 * removes its entry, as a requester does.
 *
 * Targets: at most 2x the plain round trip, and about flat from 1 to 100
 * served arrays.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "benchUtil.h"
#include "vmhsBenchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

namespace {


struct Host {
   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   VMHS *vmhs = nullptr;
   TarnCtx *client = nullptr;

   bool Start()
   {
      if (Tarn_AllocDb(&db) < 0 || (poll = TarnPollPlain_Create()) == nullptr ||
          VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &vmhs, NULL) < 0 ||
          Tarn_AllocCtx(db, &client) < 0) {
         return false;
      }
      return true;
   }
   ~Host()
   {
      if (client != nullptr) {
         Tarn_FreeCtx(client);
      }
      VmhsBenchEnd(vmhs, poll, db);
   }

   /* Writes a command, runs the loop until it is done, removes it. */
   bool RoundTrip()
   {
      char idx[TARN_PATH_SIZE];
      char entry[TARN_PATH_SIZE];
      if (Tarn_NewArrayIndex(client, "/vm/#1/cmd/##", idx) < 0 ||
          Tarn_GetAbsPath(client, idx, entry) < 0) {
         return false;
      }
      std::string e = entry;
      if (Tarn_Set(client, (e + "op").c_str(), "powerOff") < 0) {
         return false;
      }
      std::string status = e + "status";
      for (int i = 0; i < 1000; i++) {
         if (Tarn_TestEqual(client, status.c_str(), "done") == TARN_S_OK) {
            return Tarn_Unset(client, e.c_str()) >= 0;
         }
         TarnPollPlain_RunOnce(poll, 100);
      }
      return false;
   }

   void Measure(benchmark::State &state)
   {
      for (auto _ : state) {
         if (!RoundTrip()) {
            state.SkipWithError("round trip failed");
            break;
         }
      }
   }
};

void
EmptyCmd(TarnCtx *ctx, const char *opPath)
{
   VMHSCmd_SetDone(ctx, opPath);
}

/* The baseline's callback: the status write a handler makes, by hand. */
struct Plain {
   TarnCtx *watcher = nullptr;
};

void
PlainCb(void *cbCtx, void *, TarnUpdate *updates)
{
   Plain *p = static_cast<Plain *>(cbCtx);
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->value == NULL) {
         continue;
      }
      char entry[TARN_PATH_SIZE];
      if (TarnUtil_GetAbsPath(u->path, "..", entry) >= 0 &&
          Tarn_SetCurrentPath(p->watcher, entry) >= 0) {
         Tarn_Set(p->watcher, "status", "done");
      }
   }
}

void
BM_PlainRoundTrip(benchmark::State &state)
{
   Host h;
   Plain p;
   if (!h.Start() || Tarn_AllocCtx(h.db, &p.watcher) < 0) {
      state.SkipWithError("set-up failed");
      return;
   }
   Tarn_SetCtxParam(p.watcher, TARN_P_CALLBACK_FN, (uintptr_t)PlainCb);
   Tarn_SetCtxParam(p.watcher, TARN_P_CALLBACK_CTX, (uintptr_t)&p);
   Tarn_SetCtxParam(p.watcher, TARN_P_NO_CB_FEEDBACK, 1);
   if (Tarn_PollRegister(p.watcher, h.poll) < 0 ||
       Tarn_RegisterCallback(p.watcher, "/vm/#1/cmd/##/op/",
                             TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE, NULL) < 0) {
      state.SkipWithError("watch failed");
      return;
   }
   h.Measure(state);
   Tarn_FreeCtx(p.watcher);
}

void
BM_CmdRoundTrip(benchmark::State &state)
{
   Host h;
   if (!h.Start()) {
      state.SkipWithError("set-up failed");
      return;
   }
   /* The command goes to the first of the served arrays. */
   for (int i = 1; i <= state.range(0); i++) {
      char path[TARN_PATH_SIZE];
      snprintf(path, sizeof path, "/vm/#%d/cmd/##/op", i);
      if (VMHSCmd_SetCurrentPath(h.vmhs->cmds, path) < 0 ||
          VMHSCmd_RegisterCb(h.vmhs->cmds, "powerOff", EmptyCmd, FALSE, FALSE) < 0) {
         state.SkipWithError("registration failed");
         return;
      }
   }
   h.Measure(state);
}

BENCHMARK(BM_PlainRoundTrip)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CmdRoundTrip)->Arg(1)->Arg(10)->Arg(100)->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 34;
   Ratio("command, 1 array", "BM_CmdRoundTrip/1", "BM_PlainRoundTrip", w, 2.0);
   Ratio("command, 100 arrays", "BM_CmdRoundTrip/100", "BM_PlainRoundTrip", w, 2.0);
   Ratio("100 arrays against 1", "BM_CmdRoundTrip/100", "BM_CmdRoundTrip/1", w, 1.2);
   return 0;
}
