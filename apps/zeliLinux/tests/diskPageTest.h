/*
 * The world of the disk pages' tests: the stand-in server with its util
 * owners as the current host, a console context, the VM and the catcher
 * of message boxes; a window the test may fill, destroyed at the end.
 */
#ifndef QARSEN_ZELILINUX_TESTS_DISKPAGETEST_H
#define QARSEN_ZELILINUX_TESTS_DISKPAGETEST_H

#include <memory>

#include "../../../tests/peers/peerUtil.h"
#include "../../lib/cui/tests/hostTest.h"
#include "cui/cui.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "tarnLayout/rpcMgr.h"
#include "zeliLinux/settings/zeliMsg.h"

namespace diskpagetest {

struct DiskPageWorld : hosttest::HostWorld {
   static constexpr const char *kDisks = "/host2/#1/util/disk/cmd/";
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   GtkWidget *window = nullptr;
   std::unique_ptr<settingstest::BoxCatcher> boxes;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.utilOwners = true;
      return o;
   }
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      HostWorld::SetUp();
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      ASSERT_GE(Tarn_AddSchema(hosttest::TheConsole().db, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
      ASSERT_EQ(Tarn_AllocCtx(hosttest::TheConsole().db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, "/host2/#1/"), 0);
      vm = ZELIVm_New("/vm/#1/", "vm1", ZELIMsgSignal_New(ctx));
      boxes.reset(new settingstest::BoxCatcher);
   }
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      if (ctx != nullptr && Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      uitest::Drain();
      boxes.reset();
      ZELIVm_Free(vm);
      Tarn_FreeCtx(ctx);
      // What a page asked of the host is answered while the server is still there: the RPC manager
      // keeps a command until its answer, and a later world would find it pending.
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }))
         << cui::GetRpcMgr()->GetNumPendingCmds() << " host commands left";
      HostWorld::TearDown();
   }
};

} // namespace diskpagetest

#endif
