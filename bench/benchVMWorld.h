/*
 * The console side of the model benchmarks on VMs: a database with the
 * host services' schema, the trees of a host and its VMs (and whatever
 * the benchmark adds in the same transaction) written through a plain
 * context, the application context and RPC manager published, and the
 * host.  Close releases it all before exit, where a leak report would end
 * the process before stdout is flushed.
 */
#ifndef QARSEN_BENCH_BENCHVMWORLD_H
#define QARSEN_BENCH_BENCHVMWORLD_H

#include <stdio.h>

#include <functional>
#include <string>

#include "../tests/peers/serverTrees.h"
#include "benchDlgMgr.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

/* A key the benchmark's tree needs; a failure is reported, the run goes on. */
inline void
BenchPut(TarnCtx *c, const std::string &path, const std::string &value)
{
   if (Tarn_Set(c, path.c_str(), value.c_str()) < 0) {
      fprintf(stderr, "bench: cannot set %s\n", path.c_str());
   }
}

struct BenchVMWorld {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;
   tarn::CtxRef app;
   tarnLayout::rpc::Mgr *rpc = nullptr;
   NoDlgMgr dlgs;
   cui::Host *host = nullptr;
   ITarnPoll *poll = nullptr;   // where the application context delivers its watches; none by default

   /* vms VMs /vm/#1/ on; fill writes the benchmark's keys inside the trees' transaction. */
   void Open(int vms, const std::function<void(TarnCtx *)> &fill)
   {
      int level = 0;
      Tarn_AllocDb(&db);
      VmhsSchema_DeclProvider(db, &level);
      Tarn_AllocCtx(db, &plain);
      Tarn_BeginTransaction(plain);
      peers::ServerTrees trees;
      trees.vms = vms;
      peers::FillServerTrees(plain, trees);
      peers::FillHostDetails(plain, trees);
      peers::FillVMDetails(plain, trees);
      fill(plain);
      Tarn_EndTransaction(plain, TRUE);
      app = tarn::CtxRef(new tarn::Context(db, poll, nullptr));
      cui::SetCtx(&app);
      rpc = new tarnLayout::rpc::Mgr(app);
      cui::SetRpcMgr(rpc);
      host = new cui::Host(nullptr, app, "/host2/#1/");
   }

   /* After the benchmark's own objects on the host are gone. */
   void Close()
   {
      delete host;
      delete rpc;
      app = tarn::CtxRef();
      Tarn_FreeCtx(plain);
      Tarn_ReleaseDb(db);
   }
};

#endif
