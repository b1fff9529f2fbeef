/*
 * VMClient_ListVMs of a stand-in server (authdStub handing "server-tarn" to
 * authdStubServer) with 100 and 1000 registered VMs, against reading the
 * same registered-VM list from an in-process database.  A listing reads the
 * host's mounted copy, so it should stay within 10x of the plain reads
 * (ratio base/ours at least 0.1) and grow linearly: 1000 VMs about 10x 100.
 * The stand-ins come from the build this program belongs to (peers::BinDir);
 * without them, or when a listing fails, nothing is measured and the
 * program fails.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../tests/peers/peerUtil.h"
#include "benchUtil.h"
#include "ssl/ssl.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "vmclient/vmclient.h"

namespace {

ITarnPoll *gPoll;

/* The stand-in server the stand-in daemon hands "server-tarn" to. */
std::string
ServerPath()
{
   return peers::BinDir() + "/tests/peers/authdStubServer";
}

void
PumpWait(int32_t *remaining)
{
   int64_t start = peers::NowMs();
   TarnPollPlain_RunOnce(gPoll, *remaining < 0 || *remaining > 20 ? 20 : *remaining);
   if (*remaining > 0) {
      int64_t spent = peers::NowMs() - start;
      *remaining = spent >= *remaining ? 0 : *remaining - (int32_t)spent;
   }
}

/* A client connected to a stand-in server with n registered VMs. */
struct Remote {
   peers::Process stub;
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   VMClient *client = nullptr;
   char cnx[TARN_PATH_SIZE] = "";
   std::string error;

   Remote(const peers::TempDir &certs, int n)
   {
      std::string server = ServerPath();
      int port = peers::StartStub(stub, { "--ssl", "--cert", certs / "srv.crt", "--key",
                                          certs / "srv.key", "--serve", "server-tarn=" + server,
                                          "--serve-arg", "--vms", "--serve-arg",
                                          std::to_string(n) });
      if (port <= 0 || Tarn_AllocDb(&db) != 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         error = "no stand-in server";
         return;
      }
      Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)PumpWait);
      if (VMClient_AllocVMClient(ctx, gPoll, VMCLIENT_FLAG_HOSTSVC, nullptr, &client) != 0) {
         error = "no client";
         return;
      }
      SSL_SetTrust((certs / "srv.crt").c_str(), NULL);
      std::string host = "127.0.0.1:" + std::to_string(port);
      TarnRet r = VMClient_Connect(client, host.c_str(), "alice", "secret", cnx);
      VMClientVMItem *list = nullptr;
      if (r == 0) {
         r = VMClient_ListVMs(client, cnx, &list);   /* mounts the host */
         VMClient_FreeVMList(list);
      }
      if (r != 0) {
         const char *e = VMClient_GetLastError(client);
         error = "connect/list: " + std::string(Tarn_GetErrorText(r)) + " " + (e ? e : "");
      }
   }
   ~Remote()
   {
      VMClient_FreeVMClient(client);
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      while (TarnPollPlain_RunOnce(gPoll, 0) > 0) {
      }
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
      }
   }
};

/* The same registered-VM list in an in-process database. */
struct Local {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   explicit Local(int n)
   {
      Tarn_AllocDb(&db);
      _TarnDeclBlock b;
      TarnSchema_InitDeclBlock(&b, db, "/", 1);
      VmhsSchema_DeclAppDataHost(&b);
      VmSchema_DeclVMHS(&b);
      Tarn_AllocCtx(db, &ctx);
      Tarn_BeginTransaction(ctx);
      Tarn_Set(ctx, "/host2/#1/info/hostname", "host1");
      for (int k = 1; k <= n; k++) {
         std::string s = std::to_string(k), item = "/host2/#1/vms/list/#" + s + "/";
         Tarn_Set(ctx, ("/vm/#" + s + "/cfgPath").c_str(), "/vms/x.ryx");
         Tarn_Set(ctx, (item + "canonicalCfgPath").c_str(), ("/vms/vm" + s + ".ryx").c_str());
         Tarn_Set(ctx, (item + "name").c_str(), ("vm" + s).c_str());
         Tarn_Set(ctx, (item + "vm").c_str(), ("/vm/#" + s + "/").c_str());
         Tarn_Set(ctx, ("/host2/#1/vms/registeredvms/#" + s + "/").c_str(), item.c_str());
      }
      Tarn_EndTransaction(ctx, TRUE);
      Tarn_SetCurrentPath(ctx, "/");
   }
   ~Local()
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
   /* The reads a listing makes: every element's four values. */
   int Read()
   {
      int count = 0;
      char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
      TarnRet r = Tarn_GetFirstChild(ctx, "/host2/#1/vms/registeredvms/", el);
      while (r == TARN_S_OK) {
         std::string e = el;
         if (e.back() != '/') {
            e += '/';
         }
         for (const char *k : { "vm", "name", "canonicalCfgPath", "execState" }) {
            char *v = nullptr;
            Tarn_AllocGet(ctx, NULL, (e + k).c_str(), &v);
            free(v);
         }
         count++;
         r = Tarn_GetNextSibling(ctx, e.c_str(), next);
         memcpy(el, next, sizeof el);
      }
      return count;
   }
};

peers::TempDir *gCerts;

void
BM_ListVMs(benchmark::State &state)
{
   Remote remote(*gCerts, (int)state.range(0));
   if (!remote.error.empty()) {
      state.SkipWithError(remote.error.c_str());
      return;
   }
   for (auto _ : state) {
      VMClientVMItem *list = nullptr;
      if (VMClient_ListVMs(remote.client, remote.cnx, &list) != 0) {
         state.SkipWithError("VMClient_ListVMs failed");
         break;
      }
      VMClient_FreeVMList(list);
   }
}

void
BM_LocalReads(benchmark::State &state)
{
   Local local((int)state.range(0));
   for (auto _ : state) {
      benchmark::DoNotOptimize(local.Read());
   }
}

BENCHMARK(BM_ListVMs)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalReads)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   for (const std::string &stub : { peers::StubPath(), ServerPath() }) {
      if (access(stub.c_str(), X_OK) != 0) {
         fprintf(stderr, "bench_vmclient: no stand-in %s (build it, or set QARSEN_TEST_BINDIR)\n",
                 stub.c_str());
         return 1;
      }
   }
   gPoll = TarnPollPlain_Create();
   gCerts = new peers::TempDir;
   if (!peers::MakeCert(gCerts->path, "srv", "localhost", "DNS:localhost,IP:127.0.0.1")) {
      fprintf(stderr, "bench_vmclient: no certificate\n");
      return 1;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   benchmark::Shutdown();
   int rc = 0;
   for (const char *n : { "100", "1000" }) {
      if (Smoke()) {
         break;
      }
      std::string ours = std::string("BM_ListVMs/") + n, base = std::string("BM_LocalReads/") + n;
      double r = reporter.Ratio(base, ours);
      if (r == 0) {
         printf("ListVMs of %s VMs: not measured\n", n);
         rc = 1;
         continue;
      }
      printf("ListVMs of %s VMs: in-process reads / ours %.2f (target >= 0.1)%s\n", n, r,
             r >= 0.1 ? "" : "  UNDER TARGET");
   }
   double growth = reporter.Ratio("BM_ListVMs/1000", "BM_ListVMs/100");
   if (growth > 0) {
      printf("ListVMs 1000 / 100 VMs: %.1fx (about 10x expected)\n", growth);
   }
   delete gCerts;
   gPoll->Release(gPoll);
   return rc;
}
