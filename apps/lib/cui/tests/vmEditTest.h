/*
 * The editable-configuration tests' pieces: an editable in Tarn whose
 * Load only marks the VM powered off, a device attached to a controller, and a
 * local tree holding a host (as FillHostDetails fills it) and a
 * configuration root whose device table the lists load and save.
 */
#ifndef QARSEN_CUI_TESTS_VMEDITTEST_H
#define QARSEN_CUI_TESTS_VMEDITTEST_H

#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/serverTrees.h"
#include "cuiTest.h"
#include "cui/host.h"
#include "cui/vmEditable.h"
#include "cui/vmEditableTarn.h"

namespace edittest {

/* A configuration in Tarn without a VM: the controllers load only into one. */
struct TestEditable : cui::VMEditableTARN {
   int saves = 0;
   explicit TestEditable(cui::Host *host) : cui::VMEditableTARN(host, nullptr, "", "") {}
   void Load() override { powerState = POWERED_OFF; }
   void Save(const sigc::slot<void> &done, const cui::ErrorSlot &) override
   {
      saves++;
      done();
   }
   bool IsOutOfDate() override { return false; }
};

/* A disk as far as the lists see it: a controlled device with a key. */
struct AttachedDisk : cui::vmdevice::ControlledDevice {
   AttachedDisk(cui::vmdevice::Controller *c, const std::string &key)
      : Device(c->GetEditable()), ControlledDevice(c)
   {
      SetKey(key);
   }
   void UpdateName() override { SetNumberedName("Hard Disk %d"); }
   void Load(const tarn::CtxRef &, const std::string &) override {}
   void Save(const tarn::CtxRef &, const std::string &) override {}
   unsigned GetType() const override { return cui::vmdevice::DEVICE_HARD_DISK; }
   std::string GetClassKey() const override { return "disk"; }
};

const char kEditHost[] = "/host2/#1/";
const char kCfgRoot[] = "/vm/#1/ryx/cfgState/val/";

struct EditTree : cuitest::ModelTree {
   peers::LogCapture log;
   std::unique_ptr<cui::Host> host;
   std::unique_ptr<TestEditable> edit;
   tarn::CtxRef cfg;   /* current path the configuration root */

   void SetUp() override
   {
      ModelTree::SetUp();
      peers::ServerTrees trees;
      ASSERT_TRUE(peers::FillHostDetails(writer, trees));
      host.reset(new cui::Host(nullptr, ctx, kEditHost));
      edit.reset(new TestEditable(host.get()));
      edit->Load();
      cfg = ctx->Clone(9);
      ASSERT_EQ(cfg->SetCurrentPath(kCfgRoot), 0);
   }

   void TearDown() override
   {
      edit.reset();
      host.reset();
      cfg = tarn::CtxRef();
      ModelTree::TearDown();
   }

   /* Element n of the device table: its entry path relative to the root. */
   static std::string Entry(int n) { return "dev/#" + std::to_string(n) + "/"; }

   /* An entry of class cls with key, and ix/ when ix >= 0; its class subtree path. */
   std::string AddEntry(int n, const std::string &cls, const std::string &key, int ix = -1)
   {
      std::string e = std::string(kCfgRoot) + Entry(n);
      Write(e + "present/", "1");
      Write(e + "class/", cls);
      Write(e + "key/", key);
      if (ix >= 0) {
         Write(e + "class/" + cls + "/ix/", std::to_string(ix));
      }
      return Entry(n) + "class/" + cls + "/";
   }
   void WriteCfg(const std::string &rel, const std::string &value) { Write(std::string(kCfgRoot) + rel, value); }
   std::string ReadCfg(const std::string &rel) { return Read(std::string(kCfgRoot) + rel); }
   bool IsSetCfg(const std::string &rel) { return ctx->IsSet(std::string(kCfgRoot) + rel); }

   /* Elements of the device table. */
   int NumEntries()
   {
      int n = 0;
      for (tarn::ArrayIterator it = cfg["dev/#/"].Begin(); it; ++it) {
         n++;
      }
      return n;
   }
};

}  // namespace edittest

#endif
