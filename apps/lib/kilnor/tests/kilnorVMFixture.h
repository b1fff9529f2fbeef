/*
 * A Kilnor library started with its host services in-process (threaded
 * queue, its own Tarn database), HOME and the host defaults in a fresh
 * temporary directory, and helpers for small .ryx fixtures and VM opens.
 * The VM process is not running: its tree is what the host services load
 * from the .ryx.  Tests that need a tree of their own bind a VM record to a
 * path they fill (Attach).
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORVMFIXTURE_H
#define QARSEN_KILNOR_TESTS_KILNORVMFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "kilnor/kilnorHostDisk.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMOpen.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "tarn/tarnCtx.h"
#include "user/msg.h"

namespace kilnortest {

struct VMFixture : ::testing::Test {
   peers::TempDir tmp;
   KilnorHandle host = 0;
   std::string savedHome;
   bool hadHome = false;
   bool hadCommonState = false;

   /* Start flags of the library (host services on by default). */
   virtual int InitFlags() const { return 0; }

   void SetUp() override
   {
      hadHome = getenv("HOME") != nullptr;
      savedHome = hadHome ? getenv("HOME") : "";
      ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "home/.qarsen").c_str(), 0700), 0);
      /* Present from the start: a preferences file never read keeps being retried. */
      std::ofstream(tmp / "home/.qarsen/preferences") << "";
      setenv("HOME", (tmp / "home").c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (tmp / "hostconfig").c_str(), 1);
      hadCommonState = CommonState_Get() != NULL;
      ASSERT_EQ(Kilnor_Init(InitFlags(), &host), KILNOR_OK);
      KilnorVM_Setup();
   }

   void TearDown() override
   {
      if (host != 0) {
         Kilnor_Exit(host);
         Kilnor_ReleaseHandle(host);
         host = 0;
      }
      /* The library keeps the process state it made; later tests expect none. */
      if (!hadCommonState && CommonState_Get() != NULL) {
         Msg_Exit();
         Poll_ExitGtk();
         CommonState_Exit();
      }
      if (hadHome) {
         setenv("HOME", savedHome.c_str(), 1);
      } else {
         unsetenv("HOME");
      }
      unsetenv("QARSEN_HOST_CONFIG");
   }

   /* Writes a file below the temporary directory; its full path. */
   std::string Write(const std::string &name, const std::string &text)
   {
      std::string path = tmp / name;
      std::ofstream(path) << text;
      return path;
   }

   /* A small VM configuration; extra lines are appended as given. */
   std::string Cfg(const std::string &name = "vm.ryx", const std::string &version = "8",
                   const std::string &extra = "")
   {
      return Write(name, "config.version = \"" + version + "\"\ndisplayName = \"" + name +
                            "\"\nguestOS = \"other\"\n" + extra);
   }

   static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

   /* No wait of a test is without bound: a lost completion fails the test instead. */
   static constexpr int kWaitMs = 30000;

   /* TRUE once job is done, FALSE after timeoutMs. */
   static bool WaitJob(KilnorHandle job, int timeoutMs = kWaitMs)
   {
      for (int waited = 0;; waited += 2) {
         Bool done = FALSE;
         if (KilnorJob_IsDone(job, &done) != KILNOR_OK || done) {
            return true;
         }
         if (waited >= timeoutMs) {
            return false;
         }
         usleep(2000);
      }
   }

   /* A sparse disk of 1 MiB made through the library's host-disk creation. */
   static void MakeSparseDisk(const std::string &path)
   {
      KilnorHandle list = 0;
      KilnorHandle job = 0;
      ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      ASSERT_EQ(KilnorPropertyList_CreateWithValues(
                   &list, KILNOR_PROPERTY_HOST_DISK_PATH, path.c_str(),
                   KILNOR_PROPERTY_HOST_DISK_TYPE, KILNOR_DISKTYPE_MONOLITHIC_SPARSE,
                   KILNOR_PROPERTY_HOST_DISK_CAPACITY, (int64_t)1048576, 0),
                KILNOR_OK);
      ASSERT_EQ(Kilnor_CreateHostDisk(KILNOR_HANDLETYPE_HOST_DISK, list, 0, job), KILNOR_OK);
      Kilnor_ReleaseHandle(list);
      ASSERT_TRUE(WaitJob(job));
      ASSERT_EQ(KilnorCallback_GetError(job), KILNOR_OK) << path;
      KilnorHandle disk = 0;
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HOST_DISK, &disk, 0);
      Kilnor_ReleaseHandle(disk);
      Kilnor_ReleaseHandle(job);
   }

   /* The outcome of one open: the job's error and the VM handle it names (referenced). */
   struct Opened {
      KilnorError err = -1;
      KilnorHandle vm = 0;
   };

   /* Opens and waits; the caller releases result.vm. */
   Opened Open(const char *cfg, uint32_t options = 0, const char *objectFile = nullptr,
               const char *hint = nullptr)
   {
      Opened r;
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      KilnorVM_Open(host, objectFile, cfg, options, hint, job);
      if (!WaitJob(job)) {
         ADD_FAILURE() << "open of " << (cfg ? cfg : objectFile ? objectFile : "(null)")
                       << " not finished in " << kWaitMs << " ms";
         Kilnor_ReleaseHandle(job);
         return r;
      }
      int32_t code = KilnorJob_Wait(job);
      KilnorHandle vm = 0;
      /* A refused open may carry no handle. */
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &code, 0);
      Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0);
      r.err = code;
      r.vm = vm;
      Kilnor_ReleaseHandle(job);
      return r;
   }

   /* The library's database and a context of the test's own on it (freed by the caller). */
   TarnCtx *NewCtx()
   {
      TarnCtx *ctx = nullptr;
      EXPECT_GE(Tarn_AllocCtx(Kilnor_GetLibrary()->tarnDb, &ctx), 0);
      return ctx;
   }

   /* Writes values (absolute paths) in one transaction. */
   void SetTree(const std::vector<std::pair<std::string, std::string>> &values)
   {
      TarnCtx *ctx = NewCtx();
      ASSERT_NE(ctx, nullptr);
      ASSERT_GE(Tarn_BeginTransaction(ctx), 0);
      for (const auto &v : values) {
         EXPECT_GE(Tarn_Set(ctx, v.first.c_str(), v.second.c_str()), 0) << v.first;
      }
      ASSERT_GE(Tarn_EndTransaction(ctx, TRUE), 0);
      Tarn_FreeCtx(ctx);
   }

   /* A value of the library's database, "" when unreadable. */
   std::string GetTree(const std::string &path)
   {
      TarnCtx *ctx = NewCtx();
      char buf[2048] = "";
      if (ctx != nullptr) {
         if (Tarn_Get(ctx, path.c_str(), buf, sizeof buf) < 0) {
            buf[0] = '\0';
         }
         Tarn_FreeCtx(ctx);
      }
      return buf;
   }

   /*
    * A VM record over an in-memory object file with no host behind it,
    * bound to a Tarn path the test fills (a path the database's schema
    * accepts, e.g. below a "/vm/#" element the host services made).
    */
   KilnorHandle NewDetachedVM(KilnorVM **outVM = nullptr)
   {
      KilnorHandle h = 0;
      KilnorVM *vm = nullptr;
      KilnorHandleRecord *rec = KilnorVM_New(nullptr, nullptr, &h, &vm);
      EXPECT_NE(rec, nullptr);
      if (outVM != nullptr) {
         *outVM = vm;
      }
      return h;
   }

   /* The VM path the host services give a configuration (managed by the open). */
   std::string TarnPathOf(KilnorHandle vm)
   {
      char *path = nullptr;
      char *setPath = nullptr;
      std::string out;
      if (KilnorHandle_GetTarnInfo(vm, nullptr, &path, &setPath) == KILNOR_OK && path != nullptr) {
         out = path;
      }
      free(path);
      free(setPath);
      return out;
   }
};

}  // namespace kilnortest

#endif
