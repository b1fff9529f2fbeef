// Test VMs with real disks: a configuration naming one or two disks made
// with DiskLib_Create (sparse or flat), an nvram file, optionally a
// suspended state; sector contents written and read back through the disk
// library; dictionary values of the VM's files; the python checkpoint
// reader; and a host preference root for the state-file key.
#ifndef SNAPSHOT_TESTS_SNAPSHOTFIXTURE_H
#define SNAPSHOT_TESTS_SNAPSHOTFIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checkpointdumper/checkpointdumper.h"
#include "dict/dictionary.h"
#include "dict/preference.h"
#include "disklib/tests/diskParamUtil.h"
#include "misc/commonState.h"
#include "snapshot/snapshotOps.h"
#include "snapshotTestUtil.h"
#include "user/msg.h"

struct VMDisk {
   std::string node;   // device node, such as scsi0:0
   std::string file;   // base name in the VM directory
   DiskLibCreateType type;
   std::string mode;   // "" for persistent
};

inline VMDisk
SparseDisk(const std::string &node = "scsi0:0", const std::string &file = "vm.rydk")
{
   return { node, file, CREATETYPE_MONOLITHICSPARSE, "" };
}

inline VMDisk
FlatDisk(const std::string &node = "scsi0:1", const std::string &file = "data.rydk")
{
   return { node, file, CREATETYPE_MONOLITHICFLAT, "" };
}

class SnapshotVMTest : public SnapshotTest {
protected:
   static const SectorType kCapacity = 2048;

   void TearDown() override
   {
      if (prefsUsed_) {
         Preference_Exit();
         Msg_Reset(FALSE);
         Msg_Exit();
         CommonState_Exit();
         Preference_SetHostDefaultsFile(NULL);
         setenv("HOME", savedHome_.c_str(), 1);
         SnapshotStateKeyReset();
      }
      SnapshotTest::TearDown();
   }

   /* vm.ryx naming the disks (made here), with nvram "vm.nvram" when nvram is given. */
   std::string MakeVM(const std::vector<VMDisk> &disks, const std::string &nvram = "nvram-0",
                      const std::string &extra = "")
   {
      std::string lines = "displayName = \"vm\"\nscsi0.present = \"TRUE\"\n"
                          "nvram = \"vm.nvram\"\n" + extra;
      for (const VMDisk &d : disks) {
         DiskLibCreateParam p = params_.Param(d.type, Path(d.file), kCapacity);
         EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << d.file;
         lines += d.node + ".present = \"TRUE\"\n" + d.node + ".fileName = \"" + d.file + "\"\n";
         if (!d.mode.empty()) {
            lines += d.node + ".mode = \"" + d.mode + "\"\n";
         }
      }
      if (!nvram.empty()) {
         WriteText(Path("vm.nvram"), nvram);
      }
      cfg_ = WriteVM("vm.ryx", lines);
      return cfg_;
   }

   /* Removes every file the test made, for the next case. */
   void ClearDir() { ASSERT_EQ(system(("rm -rf '" + dir_ + "'/*").c_str()), 0); }

   /* Fills sector s of the disk (opened with its parents, as the VM does) with seed. */
   void WriteSector(const std::string &disk, SectorType s, uint8_t seed)
   {
      DiskHandle h = NULL;
      ASSERT_EQ(DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h), DISKLIBERR_SUCCESS)
         << disk;
      std::vector<uint8_t> buf(DISKLIB_SECTOR_SIZE, seed);
      EXPECT_EQ(DiskLib_Write(h, s, 1, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
   }
   /* The byte filling sector s; -1 when it cannot be read or is mixed. */
   int ReadSector(const std::string &disk, SectorType s)
   {
      DiskHandle h = NULL;
      if (DiskLib_Open(disk.c_str(), DISKLIB_OPEN_RDONLY | DISKLIB_OPEN_PARENTS, NULL, &h) !=
          DISKLIBERR_SUCCESS) {
         return -1;
      }
      std::vector<uint8_t> buf(DISKLIB_SECTOR_SIZE);
      DiskLibError err = DiskLib_Read(h, s, 1, buf.data(), NULL, NULL);
      DiskLib_Close(h);
      for (uint8_t b : buf) {
         if (err != DISKLIBERR_SUCCESS || b != buf[0]) {
            return -1;
         }
      }
      return buf[0];
   }

   /* The parent hint the disk library reads from the disk. */
   static std::string ParentHint(const std::string &disk)
   {
      DiskHandle h = NULL;
      std::string hint;
      if (DiskLib_Open(disk.c_str(), DISKLIB_OPEN_RDONLY | DISKLIB_OPEN_NOIO, NULL, &h) ==
          DISKLIBERR_SUCCESS) {
         DiskLibInfo *info = NULL;
         if (DiskLib_GetInfo(h, &info) == DISKLIBERR_SUCCESS && info->parentFileNameHint != NULL) {
            hint = info->parentFileNameHint;
         }
         DiskLib_FreeInfo(info);
         DiskLib_Close(h);
      }
      return hint;
   }
   /* A value of a dictionary file ("" when absent). */
   static std::string Value(const std::string &file, const std::string &key)
   {
      Dictionary *d = Dictionary_Create();
      std::string v;
      if (Dictionary_Load(d, file.c_str(), 0)) {
         char *s = Dict_GetString(d, NULL, "%s", key.c_str());
         v = s != NULL ? s : "";
         free(s);
      }
      Dictionary_Free(d);
      return v;
   }
   /* The current disk file of a device node, as the configuration stores it. */
   std::string Current(const std::string &node) { return Value(cfg_, node + ".fileName"); }
   std::string Rysd() const { return Path("vm.rysd"); }

   /* A checkpoint with a screen image, as the VM process writes one. */
   void WriteCheckpoint(const std::string &path, const std::string &image,
                        const std::string &cfgPath = "")
   {
      Dumper *d = Dumper_Create();
      ASSERT_TRUE(Dumper_BeginSave(d, 2, path.c_str(), TRUE, 0, NULL));
      if (!cfgPath.empty()) {
         ASSERT_TRUE(Dumper_BeginGroup(d, "Snapshot"));
         Bool mode = SnapshotIsVMProcessMode();
         Snapshot_SetVMProcessMode(TRUE);   // only the VM process saves its configuration
         EXPECT_EQ(Snapshot_SaveConfigData(cfgPath.c_str(), d).type, SSTERR_SUCCESS);
         Snapshot_SetVMProcessMode(mode);
         ASSERT_TRUE(Dumper_EndGroup(d));
      }
      ASSERT_TRUE(Dumper_BeginGroup(d, "MKSRYX"));
      ASSERT_TRUE(Dumper_BeginWriteBlock(d, "imageData", DUMPER_NO_INDEX, DUMPER_NO_INDEX,
                                         image.size(), 0));
      ASSERT_EQ(Dumper_WriteBlock(d, image.data(), image.size()), image.size());
      ASSERT_TRUE(Dumper_EndWriteBlock(d));
      ASSERT_TRUE(Dumper_EndGroup(d));
      ASSERT_TRUE(Dumper_EndSave(d, cfgPath.empty() ? 1 : 2));
      Dumper_Destroy(d);
   }
   /* A snapshot's screen image; "<error N>" or "<none>" when there is none to give. */
   std::string Screenshot(uint32_t uid)
   {
      void *data = NULL;
      uint64_t size = 0;
      SnapshotError err = Snapshot_GetSnapshotScreenshot(cfg_.c_str(), uid, &data, &size);
      std::string image = err.type != SSTERR_SUCCESS ? "<error " + std::to_string(err.type) + ">"
                          : data == NULL             ? "<none>"
                                                     : std::string((char *)data, size);
      free(data);
      return image;
   }
   /*
    * A powered-on snapshot taken the way the VM process takes one: in
    * VM-process mode the library sees no current disks, so it names and
    * branches none.  Its UID.
    */
   uint32_t TakeRunning(const std::string &name)
   {
      char *statePath = NULL;
      SnapshotTakeHandle *h = NULL;
      uint32_t uid = 0;
      Snapshot_SetVMProcessMode(TRUE);
      EXPECT_EQ(Snapshot_BeginTake(cfg_.c_str(), name.c_str(), NULL, SNAPSHOT_POWEREDON,
                                   &statePath, &h).type, SSTERR_SUCCESS);
      if (statePath != NULL) {
         WriteCheckpoint(statePath, name + "-screen", cfg_);
         EXPECT_EQ(Snapshot_EndTake(h, TRUE, &uid).type, SSTERR_SUCCESS);
      }
      free(statePath);
      Snapshot_SetVMProcessMode(FALSE);
      return uid;
   }

   /* Suspends the VM: vm.ryss with its configuration and a screen image, and its memory file. */
   void Suspend(const std::string &image = "screen")
   {
      WriteCheckpoint(Path("vm.ryss"), image, cfg_);
      WriteText(Path("vm.ryem"), "memory");
      ASSERT_EQ(Snapshot_SetVMState(cfg_.c_str(), "vm.ryss", FALSE).type, SSTERR_SUCCESS);
   }

   /* The python reader's lines for a checkpoint file. */
   static std::vector<std::string> Reader(const std::string &path)
   {
      std::string script = QARSEN_SOURCE_ROOT "/lib/checkpointdumper/tests/checkpointReader.py";
      std::string cmd = "python3 '" + script + "' '" + path + "' 2>&1";
      std::vector<std::string> lines;
      FILE *p = popen(cmd.c_str(), "r");
      char buf[512];
      while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
         lines.emplace_back(buf, strcspn(buf, "\n"));
      }
      if (p != nullptr) {
         pclose(p);
      }
      return lines;
   }

   /* Preferences under the test directory; hostLines go to the host defaults. */
   void UsePreferences(const std::string &hostLines, const std::string &userLines)
   {
      prefsUsed_ = true;
      const char *home = getenv("HOME");
      savedHome_ = home != nullptr ? home : "";
      mkdir(Path("home").c_str(), 0700);
      mkdir(Path("home/.qarsen").c_str(), 0700);
      WriteText(Path("host.config"), hostLines);
      WriteText(Path("home/.qarsen/preferences"), userLines);
      setenv("HOME", Path("home").c_str(), 1);
      Preference_SetHostDefaultsFile(Path("host.config").c_str());
      CommonState_Init();
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      SnapshotStateKeyReset();
   }
   /* Encrypted state files with the key kept in keyFile. */
   void UseStateFileKey(const std::string &keyFile)
   {
      UsePreferences(std::string(SNAPSHOT_KEY_FILE_SETTING) + " = \"" + keyFile + "\"\n",
                     "snapshots.encrypt = \"TRUE\"\n");
   }

   DiskParams params_;
   std::string cfg_;
   bool prefsUsed_ = false;
   std::string savedHome_;
};

#endif
