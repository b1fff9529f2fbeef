// A fresh directory per test with the log in it and the disk library
// started; small VMs (a .ryx file) and disks (a text descriptor over a zero
// extent, with an optional parent hint) written into it.
#ifndef SNAPSHOT_TESTS_SNAPSHOTTESTUTIL_H
#define SNAPSHOT_TESTS_SNAPSHOTTESTUTIL_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/tests/aioTestUtil.h"
#include "disklib/diskLib.h"
#include "snapshot/snapshotInt.h"
#include "user/log.h"

class SnapshotTest : public AIOTest {
protected:
   void SetUp() override
   {
      AIOTest::SetUp();
      AIOMgr_Cleanup();   // DiskLib_Init starts the managers itself
      Log_Init(Path("test.log").c_str(), NULL, "snapshot");
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override
   {
      DiskLib_Exit();
      Log_Exit();
      Snapshot_SetVMProcessMode(FALSE);
      AIOTest::TearDown();
   }

   static void WriteText(const std::string &path, const std::string &text)
   {
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
   }
   static std::string ReadText(const std::string &path)
   {
      std::vector<uint8_t> raw = ReadFile(path);
      return std::string(raw.begin(), raw.end());
   }
   static bool Exists(const std::string &path)
   {
      struct stat st;
      return stat(path.c_str(), &st) == 0;
   }

   /* A VM configuration of version 8 with the given further lines. */
   std::string WriteVM(const std::string &name, const std::string &lines = "")
   {
      std::string path = Path(name);
      WriteText(path, "config.version = \"8\"\n" + lines);
      return path;
   }

   /* A disk whose descriptor names hint as its parent (none when empty). */
   std::string Disk(const std::string &name, const std::string &hint = "")
   {
      std::string text = "# Disk DescriptorFile\nversion=1\nCID=11111111\n";
      text += hint.empty() ? "parentCID=ffffffff\n"
                           : "parentCID=22222222\nparentFileNameHint=\"" + hint + "\"\n";
      text += "createType=\"custom\"\n\n# Extent description\nRW 8 ZERO\n\n"
              "# The Disk Data Base\nddb.adapterType = \"ide\"\n";
      std::string path = Path(name);
      WriteText(path, text);
      return path;
   }

   /* The parent hint a disk's descriptor holds now ("" for none). */
   static std::string Hint(const std::string &disk)
   {
      std::string text = ReadText(disk);
      const std::string key = "parentFileNameHint=\"";
      size_t at = text.find(key);
      if (at == std::string::npos) {
         return "";
      }
      at += key.size();
      return text.substr(at, text.find('"', at) - at);
   }

};

#endif
