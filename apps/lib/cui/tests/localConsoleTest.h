/*
 * The core of a console of a test's own, for tests that run it in a child
 * process (the application objects are published once per process): a
 * fresh database, a context whose wait callback pumps the default GLib
 * main context (the VM client refuses one without), the VM client with
 * the host services it starts, the application context and the RPC
 * manager published.  Stop takes it down in the reverse order; the
 * destructor stops what is left.
 */
#ifndef QARSEN_CUI_TESTS_LOCALCONSOLETEST_H
#define QARSEN_CUI_TESTS_LOCALCONSOLETEST_H

#include <string>

#include "../../../../tests/peers/mainLoop.h"
#include "cuiTest.h"
#include "tarnLayout/rpcMgr.h"
#include "vmclient/vmclient.h"

namespace cuitest {

/*
 * A console's wait callback: one turn of the main loop, woken by the event
 * it waits for or by a short tick, counted against the time left.
 */
inline void
PumpingWait(int32_t *remaining)
{
   int64_t start = peers::NowMs();
   guint tick = g_timeout_add(*remaining > 0 && *remaining < 5 ? (guint)*remaining : 5, peers::PumpTick,
                              nullptr);
   peers::PumpMainOnce(true);
   g_source_remove(tick);
   if (*remaining > 0) {
      int64_t spent = peers::NowMs() - start;
      *remaining = spent >= *remaining ? 0 : *remaining - (int32_t)spent;
   }
}

struct LocalConsoleCore {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   VMClient *client = nullptr;
   tarn::CtxRef app;
   tarnLayout::rpc::Mgr *mgr = nullptr;
   std::string root;   /* the host services' host path */

   LocalConsoleCore() = default;
   LocalConsoleCore(const LocalConsoleCore &) = delete;
   LocalConsoleCore &operator=(const LocalConsoleCore &) = delete;
   ~LocalConsoleCore() { Stop(); }

   /* "" once the VM client runs and the objects are published, else what failed. */
   std::string Start()
   {
      if (Tarn_AllocDb(&db) != 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         return "no database";
      }
      Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)PumpingWait);
      char *err = nullptr;
      TarnRet r = VMClient_AllocVMClient(ctx, peers::GtkPoll(), VMCLIENT_FLAG_HOSTSVC, &err, &client);
      std::string errText = err != nullptr ? err : "";
      free(err);
      if (r != 0) {
         return "the VM client did not start: " + std::to_string(r) + " " + errText;
      }
      char buf[TARN_PATH_SIZE] = "";
      if (VMClient_GetHostRootPath(client, buf) != 0) {
         return "no host root";
      }
      root = buf;
      app = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
      AppCtx() = app;
      mgr = new tarnLayout::rpc::Mgr(app);
      cui::SetRpcMgr(mgr);
      return "";
   }

   void Stop()
   {
      delete mgr;
      mgr = nullptr;
      AppCtx() = tarn::CtxRef();
      app = tarn::CtxRef();
      VMClient_FreeVMClient(client);
      client = nullptr;
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
         ctx = nullptr;
      }
      peers::PumpMainIdle();
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
         db = nullptr;
      }
   }

   /* The console's view of a node, or the error's text. */
   std::string Read(const std::string &path)
   {
      try {
         return app[path];
      } catch (const tarn::Error &e) {
         return std::string("<error ") + e.what() + ">";
      }
   }
};

}  // namespace cuitest

#endif
