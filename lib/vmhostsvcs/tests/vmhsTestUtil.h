/*
 * A host-services instance for tests: a private Tarn database, a plain
 * poll loop and an instance on it, plus a client context that posts
 * commands the way a requester does and a loop pump to deliver them.
 *
 *   struct MyTest : vmhstest::VmhsFixture {};
 *   TEST_F(MyTest, Ls) {
 *      std::string e = PostCmd("util/file/cmd/", "ls", {{"in/dir", dir}});
 *      ASSERT_TRUE(WaitStatus(e));
 *      EXPECT_EQ(Get(e + "status"), "done");
 *   }
 *
 * Override Flags() for a multi-user or daemon instance, Launcher() for a
 * launcher of the test's own.  Each test runs with a fresh temporary HOME
 * (the instance keeps its per-user files there), removed afterwards.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSTESTUTIL_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSTESTUTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnsecure/zirSecPolicy.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

namespace vmhstest {

/* A value read through ctx; "" for unset, "<code>" for an error. */
inline std::string
GetAs(TarnCtx *ctx, const std::string &path)
{
   char buf[4096];
   buf[0] = '\0';
   TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
   return r >= 0 ? std::string(buf) : "<" + std::to_string(r) + ">";
}

/*
 * Posts op into a new element of the absolute array through ctx, with
 * inputs relative to the operation node, in one transaction; the commit's
 * result in *committed when given.  Returns the entry path ".../cmd/##N/".
 */
inline std::string
PostCmdAs(TarnCtx *ctx, const std::string &arr, const std::string &op,
          const std::vector<std::pair<std::string, std::string>> &inputs, TarnRet *committed)
{
   char idx[TARN_PATH_SIZE];
   char entry[TARN_PATH_SIZE];
   EXPECT_EQ(Tarn_SetCurrentPath(ctx, "/"), TARN_S_OK);
   EXPECT_EQ(Tarn_NewArrayIndex(ctx, (arr + "##").c_str(), idx), TARN_S_OK);
   EXPECT_EQ(Tarn_GetAbsPath(ctx, idx, entry), TARN_S_OK);
   std::string e = entry;
   if (e.empty() || e.back() != '/') {
      e += "/";
   }
   /* "op" picks the branch the inputs live in, so it goes first. */
   EXPECT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   EXPECT_EQ(Tarn_Set(ctx, (e + "op").c_str(), op.c_str()), TARN_S_OK);
   for (const auto &in : inputs) {
      EXPECT_EQ(Tarn_Set(ctx, (e + "op/" + op + "/" + in.first).c_str(), in.second.c_str()),
                TARN_S_OK) << in.first;
   }
   TarnRet r = Tarn_EndTransaction(ctx, TRUE);
   if (committed != nullptr) {
      *committed = r;
   } else {
      EXPECT_EQ(r, TARN_S_OK);
   }
   return e;
}

struct VmhsFixture : ::testing::Test {
   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   VMHS *vmhs = nullptr;
   TarnCtx *client = nullptr;   /* a requester without callbacks */
   std::string root;            /* the host root, "/host2/#.../" */
   std::string home;            /* the test's HOME */
   std::string oldHome;
   std::string oldHostConfig;
   bool hadHostConfig = false;
   bool hadHome = false;
   bool keepHome = false;       /* set by a test that prepared HOME itself */

   virtual uint32_t Flags() const { return VMHS_FLAG_SINGLE_USER; }
   virtual VMHSLaunchFn Launcher() const { return NULL; }

   /* A fresh HOME for the test; called by SetUp before the instance starts. */
   void MakeHome()
   {
      if (keepHome) {
         return;
      }
      const char *h = getenv("HOME");
      hadHome = h != nullptr;
      oldHome = h != nullptr ? h : "";
      char dir[] = "/tmp/vmhshomeXXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      home = dir;
      setenv("HOME", dir, 1);
      /* Host settings commands write the host's configuration: keep it in the test's tree. */
      const char *hc = getenv("QARSEN_HOST_CONFIG");
      hadHostConfig = hc != nullptr;
      oldHostConfig = hc != nullptr ? hc : "";
      setenv("QARSEN_HOST_CONFIG", (home + "/host-config").c_str(), 1);
   }

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      MakeHome();
      ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
      poll = TarnPollPlain_Create();
      ASSERT_NE(poll, nullptr);
      ASSERT_EQ(VMHS_Init(db, poll, Launcher(), NULL, Flags(), &vmhs, NULL), TARN_S_OK);
      char buf[TARN_PATH_SIZE];
      ASSERT_EQ(VMHS_GetRootPath(vmhs, buf), TARN_S_OK);
      root = buf;
      ASSERT_EQ(Tarn_AllocCtx(db, &client), TARN_S_OK);
   }

   void TearDown() override
   {
      VMHS_Exit(vmhs);
      vmhs = nullptr;
      if (client != nullptr) {
         Tarn_FreeCtx(client);
      }
      Pump();
      if (poll != nullptr) {
         poll->Release(poll);
      }
      if (db != nullptr) {
         EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
      }
      if (!home.empty()) {
         std::error_code ec;
         std::filesystem::remove_all(home, ec);
         if (hadHome) {
            setenv("HOME", oldHome.c_str(), 1);
         } else {
            unsetenv("HOME");
         }
         if (hadHostConfig) {
            setenv("QARSEN_HOST_CONFIG", oldHostConfig.c_str(), 1);
         } else {
            unsetenv("QARSEN_HOST_CONFIG");
         }
      }
      Log_SetQuietWarnings(FALSE);
   }

   /* Runs the callbacks that are ready now. */
   void Pump()
   {
      while (poll != nullptr && TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
   }

   /* Runs the loop until done() holds; false after timeoutMs. */
   bool RunUntil(const std::function<bool()> &done, int timeoutMs = 10000)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (!done()) {
         if (std::chrono::steady_clock::now() > end) {
            return false;
         }
         TarnPollPlain_RunOnce(poll, 10);
      }
      return true;
   }

   /* A value read by the client; "" for unset, "<code>" for an error. */
   std::string Get(const std::string &path) { return GetAs(client, path); }

   /*
    * Posts op into a new element of the array (relative to the host root,
    * or absolute), with inputs relative to the operation node, in one
    * transaction.  Returns the entry path ".../cmd/##N/".
    */
   std::string PostCmd(const std::string &array, const std::string &op,
                       const std::vector<std::pair<std::string, std::string>> &inputs = {})
   {
      return PostCmdAs(client, array[0] == '/' ? array : root + array, op, inputs, nullptr);
   }

   /* Runs the loop until the entry has a final status ("done" or "error"). */
   bool WaitStatus(const std::string &entry, int timeoutMs = 10000)
   {
      return RunUntil([&] {
         std::string s = Get(entry + "status");
         return s == "done" || s == "error";
      }, timeoutMs);
   }
};

/*
 * A peer of the instance, as a remote console is: a database of its own
 * that mounts the host root over an in-memory pipe.  The instance's end is
 * a publisher connection acting for a session of user in the installed
 * security policy, so the policy checks what the peer writes and commands
 * it posts name that user as their requester.
 */
struct Peer {
   VmhsFixture *f;
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ITarnPipe2 *ours = nullptr, *theirs = nullptr;
   char pubCnx[TARN_PATH_SIZE] = "";
   char subCnx[TARN_PATH_SIZE] = "";
   int32_t session = -1;

   Peer(VmhsFixture *fixture, const std::string &user, const std::vector<std::string> &mounts)
      : f(fixture)
   {
      ITarnSecPolicy *sp = Tarn_GetSecPolicy(f->db);
      EXPECT_NE(sp, nullptr) << "a peer needs the instance's security policy";
      if (sp == nullptr) {
         return;
      }
      session = Zir_SPCreateUserSession(sp, user.c_str(), NULL);
      EXPECT_GE(session, 0);
      EXPECT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
      /* A console declares the provider's trees before it mounts them. */
      int level = 0;
      EXPECT_GE(VmhsSchema_DeclProvider(db, &level), 0);
      EXPECT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
      TarnWire_AllocMemPipePair(&ours, &theirs);
      EXPECT_EQ(TarnCnx_AddOnPipe2(f->db, TARN_CNX_PUB, theirs, NULL,
                                   std::to_string(session).c_str(), 0, pubCnx), 0);
      /* The instance answers whenever this side waits for it. */
      TarnWire_MemPipeSetPump(ours, [](void *data) {
         Peer *p = static_cast<Peer *>(data);
         (void)TarnCnx_Drain(p->f->db, p->pubCnx);
      }, this);
      EXPECT_EQ(TarnCnx_AddOnPipe2(db, TARN_CNX_SUB, ours, NULL, NULL, 0, subCnx), 0);
      for (const std::string &m : mounts) {
         EXPECT_EQ(TarnCnx_Subscribe(db, subCnx, m.c_str(), m.c_str()), 0) << m;
      }
   }

   ~Peer()
   {
      if (db != nullptr) {
         (void)Tarn_RemoveConnection(db, NULL);
         (void)Tarn_RemoveConnection(f->db, pubCnx);
         Tarn_FreeCtx(ctx);
         Tarn_ReleaseDb(db);
      }
      if (ours != nullptr) {
         ours->Release(ours);
         theirs->Release(theirs);
      }
      ITarnSecPolicy *sp = Tarn_GetSecPolicy(f->db);
      if (sp != nullptr && session >= 0) {
         (void)Zir_SPDestroyUserSession(sp, session);
      }
   }

   /* Moves what is pending both ways and runs the instance's loop. */
   void Pump()
   {
      for (int i = 0; i < 4; i++) {
         (void)TarnCnx_Drain(f->db, pubCnx);
         (void)TarnCnx_Drain(db, subCnx);
         f->Pump();
      }
   }

   std::string Get(const std::string &path) { return GetAs(ctx, path); }

   /* As VmhsFixture::PostCmd, from this peer; "" when the instance refused the write. */
   std::string PostCmd(const std::string &array, const std::string &op,
                       const std::vector<std::pair<std::string, std::string>> &inputs = {})
   {
      TarnRet r;
      std::string e = PostCmdAs(ctx, array[0] == '/' ? array : f->root + array, op, inputs, &r);
      Pump();
      return r == TARN_S_OK ? e : "";
   }

   /* Runs both sides until the entry has a final status; the status text as Run gives it. */
   std::string Status(const std::string &entry, int timeoutMs = 10000)
   {
      std::string s;
      f->RunUntil([&] {
         Pump();
         s = Get(entry + "status");
         return s == "done" || s == "error";
      }, timeoutMs);
      if (s == "error") {
         s += " " + Get(entry + "status/error/errCode") + " " + Get(entry + "status/error/errMsg");
      }
      return s;
   }
};

}  // namespace vmhstest

#endif
