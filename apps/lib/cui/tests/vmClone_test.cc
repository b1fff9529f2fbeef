/*
 * The VM model's clone on the console's local host services: a powered-off
 * VM of a temporary directory, put under their management, cloned by
 * their "snapshotClone" with the clone routine the console installs.  A
 * full clone of the current state writes the new configuration with the
 * new name; a linked clone of the current state takes its snapshot first
 * and tells its stage before the clone is made from it.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "../../../../tests/peers/mainLoop.h"
#include "hostTest.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "kilnor/kilnorVMCommit.h"
#include "vmhostsvcs/vmhostsvcs.h"

namespace {

using hosttest::TheConsole;

const int kCloneWaitMs = 5000;

struct LocalClone : ::testing::Test {
   peers::TempDir dir;
   std::string vmPath;
   std::unique_ptr<cui::Host> host;
   cui::VM *vm = nullptr;

   void SetUp() override
   {
      KilnorVM_RegisterSnapshotClone();
      hosttest::Console &console = TheConsole();
      cuitest::AppCtx() = console.ctx;
      std::string cfg = dir / "web.ryx";
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                            "displayName = \"Web\"\nguestOS = \"otherlinux\"\n"
                            "memsize = \"64\"\n";
      char buf[TARN_PATH_SIZE] = "";
      ASSERT_GE(VMHS_ManageVM(console.vmhs, cfg.c_str(), 0, 0, buf), 0)
         << VMHS_GetLastErrorMsg(console.vmhs);
      vmPath = buf;
      if (vmPath.back() != '/') {
         vmPath += '/';
      }
      ASSERT_TRUE(peers::PumpMainUntil([&] { return Read(vmPath + "ryx/cfgVersion/") == "8"; },
                                       kCloneWaitMs));
      host.reset(new cui::Host(nullptr, console.ctx, console.localRoot));
      vm = new cui::VM(console.ctx, vmPath, &console.dlgs, host.get());
      vm->destroyedSignal.connect([this]() { vm = nullptr; });
      ASSERT_EQ(vm->GetExecState(), cui::VM::POWERED_OFF);
   }

   void TearDown() override
   {
      delete vm;
      host.reset();
      if (!vmPath.empty()) {
         VMHS_UnmanageVM(TheConsole().vmhs, vmPath.c_str(), TRUE);
         peers::PumpMainIdle();
      }
      cuitest::AppCtx() = tarn::CtxRef();
   }

   std::string Read(const std::string &path)
   {
      try {
         return TheConsole().ctx[path];
      } catch (const tarn::Error &) {
         return "<error>";
      }
   }

   static std::string FileText(const std::string &path)
   {
      std::ifstream f(path);
      return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
   }
};

TEST_F(LocalClone, AFullCloneOfAPoweredOffVMIsWrittenByTheHost)
{
   std::string target = dir / "copies/Clone of Web/Clone of Web.ryx";
   cuitest::OpLog heard;
   int stages = 0;
   vm->Clone(0, cui::VM::CLONE_FULL, "Clone of Web", target, heard.Slot(), heard.Done(),
             [&stages]() { stages++; });
   ASSERT_TRUE(peers::PumpMainUntil([&] { return heard.Over(); }, kCloneWaitMs));
   EXPECT_EQ(heard.done, 1) << heard.text;
   EXPECT_EQ(stages, 0);
   std::string made = FileText(target);
   EXPECT_NE(made.find("displayName = \"Clone of Web\""), std::string::npos) << made;
   EXPECT_EQ(TheConsole().dlgs.Count(), 0u);

   // The same target again: the host refuses to overwrite, and says so.
   cuitest::OpLog again;
   vm->Clone(0, cui::VM::CLONE_FULL, "Clone of Web", target, again.Slot(), again.Done(),
             sigc::slot<void>());
   ASSERT_TRUE(peers::PumpMainUntil([&] { return again.Over(); }, kCloneWaitMs));
   EXPECT_EQ(again.calls, 1);
   EXPECT_EQ(again.text.compare(0, 16, "Cloning failed: "), 0) << again.text;
}

TEST_F(LocalClone, ALinkedCloneOfTheCurrentStateTakesItsSnapshotFirst)
{
   std::string target = dir / "linked/linked.ryx";
   cuitest::OpLog heard;
   int stages = 0;
   bool clonedAtStage = true;
   vm->Clone(0, cui::VM::CLONE_LINKED, "Linked", target, heard.Slot(), heard.Done(), [&]() {
      stages++;
      struct stat st;
      clonedAtStage = stat(target.c_str(), &st) == 0;
   });
   ASSERT_TRUE(peers::PumpMainUntil([&] { return heard.Over(); }, kCloneWaitMs));
   EXPECT_EQ(heard.done, 1) << heard.text;
   EXPECT_EQ(stages, 1);
   EXPECT_FALSE(clonedAtStage);
   std::string made = FileText(target);
   EXPECT_NE(made.find("displayName = \"Linked\""), std::string::npos) << made;
}

}  // namespace
