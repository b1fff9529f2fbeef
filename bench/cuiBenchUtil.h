/*
 * What the model benchmarks share: the dialog manager of benchDlgMgr.h
 * and a database of a Linux host with registered VMs.
 */
#ifndef QARSEN_BENCH_CUIBENCHUTIL_H
#define QARSEN_BENCH_CUIBENCHUTIL_H

#include <string>
#include <vector>

#include "cui/cui.h"
#include "benchDlgMgr.h"
#include "cui/dlg.h"
#include "cui/host.h"
#include "tarn/tarn.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

/*
 * One database of the provider's trees with host /host2/#1/ (Linux) and
 * its VMs /vm/#1/ to /vm/#n/ (each with a configuration version), the
 * application context on it, a context for the models and the host
 * object.  more (when given) adds rows in the same transaction.
 */
struct ModelDb {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;
   tarn::CtxRef app;
   tarn::CtxRef ctx;
   NoDlgMgr dlgs;
   cui::Host *host = nullptr;

   void Open(int n, void (*more)(TarnCtx *plain) = nullptr)
   {
      int level = 0;
      Tarn_AllocDb(&db);
      VmhsSchema_DeclProvider(db, &level);
      Tarn_AllocCtx(db, &plain);
      Tarn_BeginTransaction(plain);
      Tarn_Set(plain, "/host2/#1/info/os/type/", "linux");
      for (int k = 1; k <= n; k++) {
         std::string vm = "/vm/#" + std::to_string(k) + "/";
         Tarn_Set(plain, (vm + "cfgPath/").c_str(), ("/vms/vm" + std::to_string(k) + ".ryx").c_str());
         Tarn_Set(plain, (vm + "ryx/cfgVersion/").c_str(), "8");
         Tarn_Set(plain, (vm + "host/").c_str(), "/host2/#1/");
      }
      if (more != nullptr) {
         more(plain);
      }
      Tarn_EndTransaction(plain, TRUE);
      app = tarn::CtxRef(new tarn::Context(db, nullptr, nullptr));
      cui::SetCtx(&app);
      ctx = app->Clone(9);
      host = new cui::Host(nullptr, ctx, "/host2/#1/");
   }

   /* Before exit: a leak report would end the process before stdout is flushed. */
   void Close()
   {
      delete host;
      host = nullptr;
      ctx = tarn::CtxRef();
      app = tarn::CtxRef();
      Tarn_FreeCtx(plain);
      Tarn_ReleaseDb(db);
   }
};

#endif  // QARSEN_BENCH_CUIBENCHUTIL_H
