/*
 * An edited configuration saved into a local VM's file, from the editable
 * down to the host services: a console of its own in a child process (the
 * application objects are published once per process) with the VM
 * client, its host services and the local host, the VM opened by its
 * ".ryx" path through the VM manager, loaded, one value changed and
 * saved, then a network adapter added and saved.  The file before and
 * after each save is compared with diff: the host writes the changed
 * line (or the new adapter's lines) and keeps every other, devices
 * included.  A new VM goes the same way through the host's createVMCfg.
 * HOME and QARSEN_HOST_CONFIG point into a fresh temporary directory.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cuiTest.h"
#include "localConsoleTest.h"
#include "cui/localHost.h"
#include "cui/vm.h"
#include "cui/vmDeviceClasses.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmMgr.h"

namespace {

const int kEditE2EWaitMs = 20000;

/*
 * A VM with a device of every kind the editable keeps, its disks beside
 * it, as the host writes it (the priorities the host adds to a file that
 * lacks them are there).
 */
const char kEditE2EFixture[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Edited end to end\"\n"
   "guestOS = \"otherlinux\"\n"
   "memsize = \"64\"\n"
   "numvcpus = \"1\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"system.rydk\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"/isos/boot.iso\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0.virtualDev = \"lsilogic\"\n"
   "scsi0:1.present = \"TRUE\"\n"
   "scsi0:1.fileName = \"data.rydk\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"nat\"\n"
   "floppy0.fileType = \"file\"\n"
   "floppy0.fileName = \"boot.flp\"\n"
   "serial0.present = \"TRUE\"\n"
   "serial0.fileType = \"file\"\n"
   "serial0.fileName = \"com1.log\"\n"
   "sound.present = \"TRUE\"\n"
   "sound.virtualDev = \"es1371\"\n"
   "sound.fileName = \"-1\"\n"
   "sound.autodetect = \"TRUE\"\n"
   "priority.grabbed = \"normal\"\n"
   "priority.ungrabbed = \"normal\"\n";

/*
 * The console of the case, built by Start; Check collects what went
 * wrong, Report prints it.  The destructor takes down what Start made.
 */
class EditE2EConsole {
public:
   ~EditE2EConsole()
   {
      edit.reset();
      if (vm != nullptr && mgr != nullptr) {
         cuitest::OpLog closed;
         mgr->CloseVM(vm, closed.Done(), closed.Slot());
      }
      delete vm;
      mgr.reset();
      cui::SetLocalHost(nullptr);
      delete local;
      core.Stop();
      Log_Exit();
   }

   bool Check(bool ok, const std::string &what)
   {
      if (!ok) {
         failures.push_back(what);
      }
      return ok;
   }

   int Report()
   {
      if (!failures.empty()) {
         Log_Flush();
         fprintf(stderr, "--- log\n%s---\n", peers::ReadFile(tmp / "edit.log").c_str());
      }
      for (const std::string &f : failures) {
         fprintf(stderr, "edit end to end: %s\n", f.c_str());
      }
      fprintf(stderr, failures.empty() ? "saved as expected\n" : "edit end to end failed\n");
      return failures.empty() ? 0 : 1;
   }

   std::string Read(const std::string &path) { return core.Read(path); }

   bool Start()
   {
      Log_Exit();
      Log_Init((tmp / "edit.log").c_str(), nullptr, nullptr);
      Log_SetQuietWarnings(TRUE);
      mkdir((tmp / "home").c_str(), 0700);
      setenv("HOME", (tmp / "home").c_str(), 1);
      std::ofstream(tmp / "host-config") << "prefvmx.minVmMemPct = \"50\"\n";
      setenv("QARSEN_HOST_CONFIG", (tmp / "host-config").c_str(), 1);
      cfg = tmp / "edited.ryx";
      std::ofstream(cfg) << kEditE2EFixture;
      for (const char *disk : {"system.rydk", "data.rydk"}) {
         std::ofstream(tmp / disk) << "";
      }
      std::string failed = core.Start();
      if (!Check(failed.empty(), failed)) {
         return false;
      }
      try {
         local = new cui::LocalHost(core.app, core.root);
      } catch (const cui::Error &e) {
         return Check(false, std::string("no local host: ") + e.what());
      }
      cui::SetLocalHost(local);
      mgr.reset(new cui::VMMgr(core.client, &dlgs));
      return true;
   }

   /* Opens the VM by its file and waits for its configuration in the tree. */
   bool Open()
   {
      bool created = false;
      try {
         vm = mgr->OpenVMByPath(cfg, &created);
      } catch (const tarn::Error &e) {
         return Check(false, std::string("open failed: ") + e.what());
      }
      if (!Check(vm != nullptr && created, "no new VM")) {
         return false;
      }
      vm->destroyedSignal.connect([this]() { vm = nullptr; });
      std::string val = vm->GetPath() + "ryx/cfgState/val/";
      return Check(peers::PumpMainUntil([&] { return Read(val + "name/") == "Edited end to end"; },
                                        kEditE2EWaitMs),
                   "no configuration state: name " + Read(val + "name/"));
   }

   /* Saves the editable and waits for the host's answer and the new generation. */
   bool Save()
   {
      std::string gen = vm->GetPath() + "ryx/cfgState/val/generationNo/";
      std::string before = Read(gen);
      cuitest::OpLog heard;
      edit->Save(heard.Done(), heard.Slot());
      if (!Check(peers::PumpMainUntil([&] { return heard.Over(); }, kEditE2EWaitMs), "no answer to the save") ||
          !Check(heard.done == 1 && heard.calls == 0, "the save failed: " + heard.text)) {
         return false;
      }
      return Check(peers::PumpMainUntil([&] { return Read(gen) != before; }, kEditE2EWaitMs),
                   "the generation stayed at " + before);
   }

   /* The lines diff gives for the file against a copy of it as it was ("<" or ">" first). */
   std::vector<std::string> ChangedLines(const std::string &copy, std::string *all)
   {
      std::vector<std::string> lines;
      std::string cmd = "diff '" + copy + "' '" + cfg + "'";
      FILE *p = popen(cmd.c_str(), "r");
      if (p == nullptr) {
         Check(false, "diff did not run");
         return lines;
      }
      char buf[512];
      while (fgets(buf, sizeof buf, p) != nullptr) {
         std::string l = buf;
         *all += l;
         if (!l.empty() && l.back() == '\n') {
            l.pop_back();
         }
         if (!l.empty() && (l[0] == '<' || l[0] == '>')) {
            lines.push_back(l);
         }
      }
      pclose(p);
      return lines;
   }

   peers::TempDir tmp;
   std::string cfg;
   cuitest::LocalConsoleCore core;
   cui::LocalHost *local = nullptr;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<cui::VMMgr> mgr;
   cui::VM *vm = nullptr;
   std::unique_ptr<cui::VMEditableVM> edit;
   std::vector<std::string> failures;
};

void
RunEditEndToEnd(EditE2EConsole &c)
{
   if (!c.Open()) {
      return;
   }
   c.edit.reset(new cui::VMEditableVM(c.vm));
   try {
      c.edit->Load();
   } catch (const cui::Error &e) {
      c.Check(false, std::string("load failed: ") + e.what());
      return;
   }
   /* What the host services read from the file reached every list. */
   c.Check(c.edit->GetName() == "Edited end to end", "name " + c.edit->GetName());
   const std::pair<cui::vmdevice::DeviceListBase *, const char *> lists[] = {
      {&c.edit->memory, "memory"}, {&c.edit->scsiCtlr, "SCSI controller"}, {&c.edit->nic, "NIC"},
      {&c.edit->floppy, "floppy"}, {&c.edit->serial, "serial port"}, {&c.edit->audio, "sound"}};
   for (const auto &l : lists) {
      if (!c.Check(l.first->GetDevices().size() == 1, std::string("no ") + l.second)) {
         return;
      }
   }
   auto *ide0 = dynamic_cast<cui::vmdevice::Controller *>(c.edit->ideCtlr.GetDevices()[0]);
   c.Check(ide0 != nullptr && ide0->GetDevices().size() == 1, "no IDE disk");
   auto *memory = dynamic_cast<cui::vmdevice::Memory *>(c.edit->memory.GetDevices()[0]);
   if (!c.Check(memory != nullptr && memory->GetSizeMb() == 64,
                "memory " + std::to_string(memory != nullptr ? memory->GetSizeMb() : -1))) {
      return;
   }

   std::string copy = c.tmp / "before.ryx";
   std::ofstream(copy) << peers::ReadFile(c.cfg);
   memory->SetSizeMb(512);
   if (!c.Save()) {
      return;
   }
   std::string all;
   std::vector<std::string> changed = c.ChangedLines(copy, &all);
   c.Check(changed == std::vector<std::string>{"< memsize = \"64\"", "> memsize = \"512\""},
           "the file changed otherwise:\n" + all);

   /*
    * A second adapter, reloaded at the new generation: its lines are added
    * (after the blank line that sets new entries off), none other changes.
    */
   std::ofstream(copy) << peers::ReadFile(c.cfg);
   c.edit->Load();
   c.Check(c.edit->nic.HasFreeSlot(), "no room for a second adapter");
   c.edit->nic.AddNew();
   if (!c.Save()) {
      return;
   }
   all.clear();
   changed = c.ChangedLines(copy, &all);
   bool onlyAdded = !changed.empty();
   for (const std::string &l : changed) {
      onlyAdded = onlyAdded && (l == "> " || l.compare(0, 12, "> ethernet1.") == 0);
   }
   c.Check(onlyAdded, "adding an adapter changed the file otherwise:\n" + all);
   c.Check(std::find(changed.begin(), changed.end(), "> ethernet1.present = \"TRUE\"") != changed.end(),
           "the new adapter is not present:\n" + all);
   c.Check(c.dlgs.Count() == 0, "a dialog was shown");
}

/*
 * A new VM through the local host's createVMCfg: the file the host
 * services write holds the name, guest, memory and the adapter added
 * after Load, and not the default floppy removed before the save.
 */
void
RunCreateEndToEnd(EditE2EConsole &c)
{
   std::string file = c.tmp / "created.ryx";
   cui::VMEditableCreate create(c.local);
   create.Load();
   create.SetName("Created end to end");
   create.SetConfigPath(file);
   create.SetGuestOSInfo(c.local->GetGuestOSInfoByKey("otherlinux", create.GetHWVersion()));
   auto *memory = dynamic_cast<cui::vmdevice::Memory *>(create.memory.AddNew());
   memory->SetSizeMb(256);
   create.nic.AddNew();
   create.floppy.Remove(create.floppy.AddNew());

   cuitest::OpLog heard;
   create.Save(heard.Done(), heard.Slot());
   if (!c.Check(peers::PumpMainUntil([&] { return heard.Over(); }, kEditE2EWaitMs), "no answer to the create") ||
       !c.Check(heard.done == 1 && heard.calls == 0, "the create failed: " + heard.text)) {
      return;
   }
   std::string made = peers::ReadFile(file);
   for (const char *line : {"displayName = \"Created end to end\"", "guestOS = \"otherlinux\"",
                            "memsize = \"256\"", "ethernet0.present = \"TRUE\""}) {
      c.Check(made.find(line) != std::string::npos, std::string("the new file lacks ") + line + ":\n" + made);
   }
   c.Check(made.find("floppy0.present = \"TRUE\"") == std::string::npos, "the removed floppy is in the file");
}

TEST(VMEditEndToEnd, SavingOneValueChangesOnlyItsLineOfTheFile)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         int rc;
         {
            EditE2EConsole console;
            if (console.Start()) {
               RunEditEndToEnd(console);
            }
            rc = console.Report();
         }
         exit(rc);
      },
      ::testing::ExitedWithCode(0), "saved as expected");
}

}  // namespace

namespace {

TEST(VMEditEndToEnd, ANewVMIsCreatedByTheLocalHostServices)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         int rc;
         {
            EditE2EConsole console;
            if (console.Start()) {
               RunCreateEndToEnd(console);
            }
            rc = console.Report();
         }
         exit(rc);
      },
      ::testing::ExitedWithCode(0), "saved as expected");
}

}  // namespace
