/*
 * Tiller's server connect (authentication daemon, hand-over, IPC peer,
 * initial exchange and interface negotiation, then farewell) against the
 * daemon stand-ins, next to a baseline of the same connection-library
 * connect to the same service plus the IPC connect of the peer without the
 * exchange and negotiation.  The daemon is the local one, started per
 * connection on its pipe in both, so the two differ by Tiller's own round
 * trips; the target is about 2x.
 *
 * The stand-ins are found beside this program's build tree
 * (tests/peers/authdStub, tests/peers/qserverdStub).
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "../tests/peers/peerUtil.h"
#include "benchUtil.h"
#include "connect/cnx.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"

namespace {

std::string
BuildDir()
{
   char exe[PATH_MAX] = "";
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   std::string e(exe, n > 0 ? n : 0);
   return e.substr(0, e.rfind("/bench/"));
}

/* Lets the poll loop dispose of the peers that went away. */
void
Settle()
{
   for (int i = 0; i < 4; i++) {
      RYXfer_DoOneEventTimeout(TRUE, FALSE);
   }
}

void BM_TillerServerConnect(benchmark::State &state)
{
   TillerServer *s = Tiller_ServerNew(nullptr, 0, "alice", "secret");
   for (auto _ : state) {
      if (!Tiller_ServerConnect(s)) {
         state.SkipWithError("Tiller_ServerConnect failed");
         break;
      }
      Tiller_ServerDisconnect(s);
      Settle();
   }
   Tiller_ServerDestroy(s);
}
BENCHMARK(BM_TillerServerConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineCnxPlusIPCConnect(benchmark::State &state)
{
   for (auto _ : state) {
      ConnectParams *p = Cnx_NewConnectParams();
      Cnx_SetLocalConnectionParams(p, NULL, "alice", "secret");
      Cnx_SetServerdConnectParams(p, "server");
      VMConnection c = Cnx_NewConnection();
      bool ok = Cnx_Connect(p, c);
      if (ok) {
         IPCConnection *ic = IPC_CreateConnection(SOCKETS, Cnx_GetConnectionFD(c, TRUE), FALSE);
         IPCThreadParams tp;
         IPC_InitParams(&tp, "qserverd", 34, 0x800000, TRUE);
         IPCThread *t = IPC_DeclareThread(&tp, ic);
         ok = t != NULL && IPC_Connect(t) == 0;
         if (t != NULL) {
            IPC_Disconnect(t);
         }
      }
      Cnx_FreeConnection(c);
      Cnx_FreeConnectParams(p);
      if (!ok) {
         state.SkipWithError("connect failed");
         break;
      }
      Settle();
   }
}
BENCHMARK(BM_BaselineCnxPlusIPCConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int
main(int argc, char **argv)
{
   peers::TempDir dir;
   peers::WriteFile(dir / "config", "");
   setenv("QARSEN_HOST_CONFIG", (dir / "config").c_str(), 1);
   std::string bin = BuildDir();
   std::string opts = "--serve\x1fserver=" + bin + "/tests/peers/qserverdStub\x1f";
   setenv("QARSEN_AUTHD_STUB_OPTS", opts.c_str(), 1);
   Tiller_Init();
   Cnx_SetAuthdPath((bin + "/tests/peers/authdStub").c_str());

   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   benchmark::Shutdown();
   const char *ours = "BM_TillerServerConnect/real_time";
   const char *base = "BM_BaselineCnxPlusIPCConnect/real_time";
   Ratio("Tiller_ServerConnect", ours, base, 24, 2.0);
   fflush(stdout);
   return RequireMeasured({ ours, base }, 24);
}
