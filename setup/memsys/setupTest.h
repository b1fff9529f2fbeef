/*
 * The fixture of the setup tests: a fresh in-memory system in force, the
 * library attached under its own module handle, and the setup log read back
 * as the messages it holds.
 */
#ifndef SETUP_MEMSYS_SETUPTEST_H
#define SETUP_MEMSYS_SETUPTEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memsys/memSys.h"
#include "util/setupUtil.h"

extern "C" BOOL SETUP_STDCALL DllMain(HMODULE module, DWORD reason, void *);

class SetupTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      SetupSys_Set(&sys);
      DllMain((HMODULE)(uintptr_t)0x10000000, 1, nullptr);
   }
   void TearDown() override
   {
      EXPECT_EQ(sys.OpenKeys(), 0u) << "registry keys left open";
      EXPECT_EQ(sys.OpenHandles(), 0u) << "handles or streams left open";
      SetupSys_Set(nullptr);
   }

   // The log's messages, without tag and time; every line must end in CR LF.
   std::vector<std::string> Messages(const std::string &tag) const
   {
      std::vector<std::string> out;
      std::string text = sys.LogText();
      std::string head = tag + ": 03/04/26 05:06:07 ";
      size_t at = 0;
      while (at < text.size()) {
         size_t end = text.find("\r\n", at);
         EXPECT_NE(end, std::string::npos) << "line without CR LF: " << text.substr(at);
         if (end == std::string::npos) {
            break;
         }
         std::string line = text.substr(at, end - at);
         if (line.empty()) {
            // The second line of a message that ends in its own line feed.
         } else if (line.compare(0, head.size(), head) == 0) {
            line.erase(0, head.size());
         } else {
            ADD_FAILURE() << "line without its tag and time: " << line;
         }
         out.push_back(line);
         at = end + 2;
      }
      return out;
   }
   bool Logged(const std::string &tag, const std::string &message) const
   {
      for (const std::string &m : Messages(tag)) {
         if (m == message) {
            return true;
         }
      }
      return false;
   }
   static const MSIHANDLE kInstall = MemSys::kInstall;
   MemSys sys;
};

/* A test of code that logs: the log is open under the tag "utiltest" throughout. */
class LoggingTest : public SetupTest {
protected:
   void SetUp() override
   {
      SetupTest::SetUp();
      Util_BeginLogging("utiltest");
   }
   void TearDown() override
   {
      Util_EndLogging();
      SetupTest::TearDown();
   }
   bool Has(const std::string &message) const { return Logged("utiltest", message); }
};

#define HKLM HKEY_LOCAL_MACHINE

#endif
