/*
 * A VM of the scripted server's first host, named "Mail", opened through
 * the console's VM manager over a connection of the test's, so that the
 * manager's mounts are the only ones of the VM's subtrees; the test owns
 * the VM objects the manager makes, as the console's owner does.
 */
#ifndef QARSEN_CUI_TESTS_MANAGEDVMTEST_H
#define QARSEN_CUI_TESTS_MANAGEDVMTEST_H

#include <memory>
#include <string>
#include <vector>

#include "cui/vmMgr.h"
#include "vmTest.h"

namespace vmtest {

/*
 * The owner of the VM objects the console's VM manager makes: it learns
 * of each from the manager and destroys it once its last use is closed.
 */
struct VMOwner : sigc::trackable {
   std::vector<std::unique_ptr<VMHolder>> held;

   void Own(cui::VM *vm) { held.emplace_back(new VMHolder(vm)); }
   /* Unless it went by itself already (its tree or host gone). */
   void Destroy(cui::VM *vm)
   {
      for (auto &h : held) {
         if (h->vm == vm) {
            delete h->vm;
         }
      }
   }
};

struct ManagedVMWorld : VMWorld {
   ServerLink link;
   VMOwner owner;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = VMWorld::Options();
      o.mountTrees = false;
      return o;
   }

   void SetUp() override
   {
      HostWorld::SetUp();
      server->Set(std::string(kVM1) + "ryx/cfgState/val/name", "Mail");
      link.Open(*this);
      ASSERT_NE(link.cnx, nullptr);
      NewCnxHost();
      Mgr().vmCreatedSignal.connect(sigc::mem_fun(owner, &VMOwner::Own));
   }

   void NewCnxHost() { host.reset(new cui::Host(link.cnx, hosttest::TheConsole().ctx, kHost1)); }

   void SetExecState(const std::string &state) { ServerSetIdle(std::string(kVM1) + "ryx/execState/val", state); }

   cui::VMMgr &Mgr() { return *hosttest::TheConsole().vmMgr; }

   /* Opens the first VM uses times in the manager and waits for every open. */
   cui::VM *Open(int uses)
   {
      struct Heard {
         cui::VM *vm = nullptr;
         int opens = 0;
         int errors = 0;
      };
      auto heard = std::make_shared<Heard>();
      for (int i = 0; i < uses; i++) {
         Mgr().OpenVM(
            host.get(), kVM1,
            [heard](cui::VM *v, bool) {
               heard->vm = v;
               heard->opens++;
            },
            [heard](bool, const cui::Error &e) {
               ADD_FAILURE() << e.what();
               heard->errors++;
            });
      }
      EXPECT_TRUE(PumpUntil([&] { return heard->opens + heard->errors == uses; }));
      EXPECT_NE(heard->vm, nullptr);
      return heard->vm;
   }

   /* A view's close, waited for; the owner destroys the VM once no use is left. */
   void Close(cui::VM *vm)
   {
      cuitest::OpLog heard;
      Mgr().CloseVM(vm, heard.Done(), heard.Slot());
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.calls, 0) << heard.text;
      if (Mgr().FindVM(kVM1) != vm) {
         owner.Destroy(vm);
      }
   }

   /* Closes what a test left open, so the next finds the manager empty. */
   void TearDown() override
   {
      while (cui::VM *vm = Mgr().FindVM(kVM1)) {
         Close(vm);
      }
      owner.held.clear();
      server->PumpIdle();
      host.reset();
      link.Close();
      VMWorld::TearDown();
   }

   size_t DeleteCommandsSeen()
   {
      size_t n = 0;
      for (const peers::SeenOp &op : server->Seen()) {
         n += op.op == "deleteVM";
      }
      return n;
   }
};

}  // namespace vmtest

#endif
