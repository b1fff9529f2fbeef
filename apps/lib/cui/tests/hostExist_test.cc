/*
 * Path existence on a host: how a path is resolved against its base
 * before the host's "stat" is asked, the code each status gives, and
 * which failures mean "nothing there" (the host's not-found answer only)
 * against a scripted server's host and once against the console's own
 * host services.
 */
#include <sys/stat.h>

#include "hostTest.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

// The alias gives these tests a suite name of their own, while server, NewHost and PumpUntil come
// from the shared fixture.
typedef HostWorld HostPathExistence;

const char kStatCmdArray[] = "/host2/#1/util/file/cmd/";

// What the two slots of one ValidateExistence call heard. Calls, text and cancelled come from the
// error log, so a fresh object is needed for each call or the counts add up.
struct ExistHeard : cuitest::ErrorLog {
   int done = 0;
   int code = -1;

   // True once either slot was called, so that a pump also ends on the unexpected outcome and the
   // checks after it can say which slot it was.
   bool Over() const { return done > 0 || calls > 0; }
   // The slot keeps a pointer to this object, which must therefore stay in place until the command
   // has ended.
   cui::Host::ExistenceSlot Done()
   {
      return [this](int c) {
         done++;
         code = c;
      };
   }
};

TEST_F(HostPathExistence, EachStatusGivesItsCode)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // With two flags set the order of preference shows: a directory wins over a regular file, and a
   // regular file over a link. So isLnk with isReg gives EXISTS_FILE, and isLnk alone gives
   // EXISTS_LINK.
   struct {
      std::vector<const char *> flags;
      int code;   /* -1: the unknown-type error */
   } cases[] = {
      {{"isDir"}, cui::Host::EXISTS_DIR},
      {{"isReg"}, cui::Host::EXISTS_FILE},
      {{"isLnk"}, cui::Host::EXISTS_LINK},
      {{"isLnk", "isReg"}, cui::Host::EXISTS_FILE},
      {{"isReg", "isDir"}, cui::Host::EXISTS_DIR},
      {{"isFifo"}, -1},
      {{"isSock"}, -1},
      {{"isBlk", "isChr"}, -1},
   };
   for (const auto &c : cases) {
      // Only the flags named are sent. The others are left out of the answer, not sent as "0", and
      // must count as unset.
      peers::ValueList rows;
      for (const char *f : c.flags) {
         rows.push_back({f, "1"});
      }
      server->ScriptCommands(kStatCmdArray, peers::Script().Done(rows));
      ExistHeard e;
      h->ValidateExistence("/vms/x", "/", e.Done(), e.Slot());
      ASSERT_TRUE(PumpUntil([&] { return e.Over(); }));
      if (c.code < 0) {
         EXPECT_EQ(e.done, 0) << c.flags[0];
         EXPECT_EQ(e.calls, 1);
         EXPECT_FALSE(e.cancelled);
         EXPECT_EQ(e.text, "The path specifies an unknown filesystem type.");
      } else {
         EXPECT_EQ(e.calls, 0) << e.text;
         EXPECT_EQ(e.code, c.code) << c.flags[0];
      }
   }
}

TEST_F(HostPathExistence, PathsAreResolvedAgainstTheirBaseBeforeAnythingIsSent)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The first base is relative and would be refused if it were used, so the case also shows that
   // an absolute path ignores its base. In the last, ".." takes away "a" and "." vanishes: /vms/a/
   // with ../c/./d gives /vms/c/d.
   struct {
      const char *path, *base, *tested;
   } cases[] = {
      {"/vms/a/../b/", "not/used", "/vms/b"},
      {"disk.rydk", "/vms/a", "/vms/a/disk.rydk"},
      {"../c/./d", "/vms/a/", "/vms/c/d"},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kStatCmdArray, peers::Script().Done({{"isDir", "1"}}));
      ExistHeard e;
      h->ValidateExistence(c.path, c.base, e.Done(), e.Slot());
      ASSERT_TRUE(PumpUntil([&] { return e.Over(); }));
      EXPECT_EQ(e.code, cui::Host::EXISTS_DIR) << e.text;
      EXPECT_EQ(server->Seen().back().op, "stat");
      EXPECT_EQ(server->Seen().back().values.at("op/stat/in/path/"), c.tested) << c.path;
   }

   /* A relative base cannot resolve anything: refused at once with the path syntax's text. */
   size_t sent = server->Seen().size();
   ExistHeard e;
   h->ValidateExistence("disk.rydk", "vms/a", e.Done(), e.Slot());
   // Nothing is pumped before these checks, so the error slot must have been called from within
   // ValidateExistence itself.
   EXPECT_EQ(e.calls, 1);
   EXPECT_EQ(e.done, 0);
   EXPECT_FALSE(e.cancelled);
   EXPECT_FALSE(e.text.empty());
   // The expected text is taken from the exception the path class throws, so a new wording there
   // does not break this test.
   cui::FilePathPosix posix;
   try {
      posix.MakeAbsolute("vms/a", "disk.rydk");
      ADD_FAILURE() << "a relative base was taken";
   } catch (const cui::Error &err) {
      EXPECT_EQ(e.text, err.what());
   }
   // Gives a command sent by mistake the time to arrive before the count is compared.
   server->PumpIdle();
   EXPECT_EQ(server->Seen().size(), sent);
}

TEST_F(HostPathExistence, OnlyTheHostsNotFoundAnswerMeansNothingIsThere)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // TARN_E_FILE_NOT_FOUND is an error here despite its name; TARN_E_INVALID_PATH alone turns into
   // EXISTS_NOT.
   struct {
      int code;
      const char *text;
      bool absent, cancelled;
   } cases[] = {
      {TARN_E_INVALID_PATH, "Invalid path", true, false},
      {TARN_E_PERMISSION, "Permission denied", false, false},
      {TARN_E_PIPE_BROKEN, "Connection lost", false, false},
      {TARN_E_FILE_NOT_FOUND, "File not found", false, false},
      {TARN_E_CANCELLED, "Operation cancelled", false, true},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kStatCmdArray, peers::Script().Error(c.code, c.text));
      ExistHeard e;
      h->ValidateExistence("/vms/x", "/", e.Done(), e.Slot());
      ASSERT_TRUE(PumpUntil([&] { return e.Over(); }));
      if (c.absent) {
         EXPECT_EQ(e.calls, 0) << e.text;
         EXPECT_EQ(e.done, 1);
         EXPECT_EQ(e.code, cui::Host::EXISTS_NOT);
      } else {
         EXPECT_EQ(e.done, 0) << c.code;
         EXPECT_EQ(e.calls, 1);
         EXPECT_EQ(e.cancelled, c.cancelled) << c.code;
         EXPECT_EQ(e.text, std::string("Unable to collect status information with the given paths: ") + c.text);
      }
   }

   /* An answer after the host is gone reaches nobody. */
   server->ScriptCommands(kStatCmdArray, peers::Script().Error(TARN_E_INVALID_PATH, "Invalid path"));
   // With the host alive both answers would call the done slot, once with EXISTS_NOT and once with
   // EXISTS_FILE.
   server->ScriptCommands(kStatCmdArray, peers::Script().Done({{"isReg", "1"}}));
   ExistHeard late;
   h->ValidateExistence("/vms/x", "/", late.Done(), late.Slot());
   h->ValidateExistence("/vms/y", "/", late.Done(), late.Slot());
   h.reset();
   // Waits for the pending commands to run out, because late.Over() must stay false.
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->PumpIdle();
   EXPECT_EQ(late.done, 0);
   EXPECT_EQ(late.calls, 0) << late.text;
}

TEST_F(HostPathExistence, AgainstTheConsolesOwnHostServices)
{
   peers::TempDir dir;
   ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
   FILE *f = fopen((dir / "a.ryx").c_str(), "w");
   ASSERT_NE(f, nullptr);
   fclose(f);
   std::unique_ptr<cui::Host> h = NewHost(TheConsole().localRoot);
   // These paths are relative to the temporary directory. The last one resolves to none.ryx beside
   // "sub", which was not created.
   struct {
      std::string path;
      int code;
   } cases[] = {
      {"sub", cui::Host::EXISTS_DIR},
      {"a.ryx", cui::Host::EXISTS_FILE},
      {"sub/../none.ryx", cui::Host::EXISTS_NOT},
   };
   for (const auto &c : cases) {
      ExistHeard e;
      h->ValidateExistence(c.path, dir.path, e.Done(), e.Slot());
      ASSERT_TRUE(peers::PumpMainUntil([&] { return e.Over(); }));
      EXPECT_EQ(e.calls, 0) << c.path << ": " << e.text;
      EXPECT_EQ(e.code, c.code) << c.path;
   }
}

}  // namespace
