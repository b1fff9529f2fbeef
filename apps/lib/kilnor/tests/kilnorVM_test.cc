/*
 * VM handles: the object-file path, opening (one handle per object file,
 * version refusal, object files made or kept), each property storage, the
 * execution-state words, the direct VM-database connection's failures and
 * the teardown.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "connect/cnx.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/tests/kilnorVMFixture.h"
#include "vmhostsvcs/vmhostsvcs.h"

namespace {

using kilnortest::VMFixture;

std::string
PathFor(const char *cfg, const char *objectFile, KilnorError *outErr)
{
   char *path = nullptr;
   *outErr = KilnorVM_GetObjectFilePath(cfg, objectFile, &path);
   std::string out = path != nullptr ? path : "";
   free(path);
   return out;
}

std::string
StringProperty(KilnorHandle h, int id, KilnorError *outErr = nullptr)
{
   char *value = nullptr;
   KilnorError err = Kilnor_GetProperties(h, id, &value, 0);
   if (outErr != nullptr) {
      *outErr = err;
   }
   std::string out = value != nullptr ? value : "";
   free(value);
   return out;
}

int32_t
IntProperty(KilnorHandle h, int id)
{
   int32_t value = -1;
   EXPECT_EQ(Kilnor_GetProperties(h, id, &value, 0), KILNOR_OK) << id;
   return value;
}

KilnorVM *
RecordOf(KilnorHandle h)
{
   KilnorVM *vm = nullptr;
   KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM, (void **)&vm);
   return vm;
}

TEST_F(VMFixture, ObjectFilePathFromConfiguration)
{
   std::string plain = Cfg("plain.ryx");
   std::string named = Cfg("named.ryx", "8", "extendedConfigFile = \"elsewhere/other.ryxf\"\n");
   std::string empty = Cfg("empty.ryx", "8", "extendedConfigFile = \"\"\n");
   ASSERT_EQ(mkdir((tmp / "a.b").c_str(), 0700), 0);
   std::string dotted = Write("a.b/noext", "config.version = \"8\"\n");
   std::string missing = tmp / "missing.ryx";
   /* Far past any fixed path buffer: nothing is cut. */
   std::string deep = tmp.path;
   for (int i = 0; i < 3; i++) {
      deep += "/" + std::string(200, 'a' + i);
      ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
   }
   std::string longCfg =
      Write(deep.substr(tmp.path.size() + 1) + "/long.ryx", "config.version = \"8\"\n");
   struct {
      const char *cfg;
      const char *objectFile;
      KilnorError err;
      std::string expect;
   } cases[] = {
      {plain.c_str(), nullptr, KILNOR_OK, tmp / "plain.ryxf"},
      /* Only the file name of the key counts, beside the configuration. */
      {named.c_str(), "/ignored.ryxf", KILNOR_OK, tmp / "other.ryxf"},
      {empty.c_str(), nullptr, KILNOR_OK, tmp / "empty.ryxf"},
      {plain.c_str(), "/given/x.ryxf", KILNOR_OK, "/given/x.ryxf"},
      {nullptr, "/given/y.ryxf", KILNOR_OK, "/given/y.ryxf"},
      /* A dot of a directory is no extension. */
      {dotted.c_str(), nullptr, KILNOR_OK, tmp / "a.b/noext.ryxf"},
      {missing.c_str(), nullptr, KILNOR_VM_NOT_FOUND, ""},
      {longCfg.c_str(), nullptr, KILNOR_OK, deep + "/long.ryxf"},
   };
   for (const auto &c : cases) {
      KilnorError err = -1;
      std::string got = PathFor(c.cfg, c.objectFile, &err);
      EXPECT_EQ(err, c.err) << (c.cfg ? c.cfg : "(null)");
      EXPECT_EQ(got, c.expect) << (c.cfg ? c.cfg : "(null)");
   }
}

TEST_F(VMFixture, OneHandlePerObjectFile)
{
   std::string cfg = Cfg();
   Opened first = Open(cfg.c_str());
   ASSERT_EQ(first.err, KILNOR_OK);
   ASSERT_NE(first.vm, 0);
   EXPECT_TRUE(Exists(tmp / "vm.ryxf"));
   EXPECT_EQ(KilnorVM_GetLastOpened(), first.vm);

   /* Through the object file or the configuration: the same handle. */
   Opened again = Open(cfg.c_str());
   EXPECT_EQ(again.err, KILNOR_OK);
   EXPECT_EQ(again.vm, first.vm);
   Opened byFile = Open(nullptr, 0, (tmp / "vm.ryxf").c_str());
   EXPECT_EQ(byFile.err, KILNOR_OK);
   EXPECT_EQ(byFile.vm, first.vm);
   Opened alone = Open(cfg.c_str(), KILNOR_VMOPEN_EXCLUSIVE);
   EXPECT_EQ(alone.err, KILNOR_VM_ALREADY_OPEN);

   for (KilnorHandle h : {again.vm, byFile.vm, alone.vm}) {
      if (h != 0) {
         Kilnor_ReleaseHandle(h);
      }
   }
   Kilnor_ReleaseHandle(first.vm);
}

TEST_F(VMFixture, RefusedArgumentsAndFiles)
{
   KilnorHandle job = 0;
   ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
   std::string cfg = Cfg();
   EXPECT_EQ(KilnorVM_Open(host, nullptr, nullptr, 0, nullptr, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorVM_Open(job, nullptr, cfg.c_str(), 0, nullptr, job), KILNOR_INVALID_ARG);
   Kilnor_ReleaseHandle(job);

   /* An object file of another kind. */
   KilnorFile *team = nullptr;
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, nullptr);
   ASSERT_EQ(KilnorFile_Create(hostRec, (tmp / "team.ryxf").c_str(), KILNOR_HANDLETYPE_VMTEAM,
                               &team),
             KILNOR_OK);
   oru::NodeLib::Node *group = nullptr;
   ASSERT_EQ(KilnorFile_AddGroup(team, nullptr, "VMTeam", -1, &group), KILNOR_OK);
   ASSERT_EQ(KilnorFile_Save(team), KILNOR_OK);
   KilnorFile_Release(team);
   Opened wrongKind = Open(cfg.c_str(), 0, (tmp / "team.ryxf").c_str());
   EXPECT_EQ(wrongKind.err, KILNOR_ERROR_INCORRECT_FILE_TYPE);
   EXPECT_EQ(wrongKind.vm, 0);

   /* An object file that cannot be read is reported, never overwritten. */
   std::string garbage = Write("vm.ryxf", "not an object file <<<");
   Opened unreadable = Open(cfg.c_str());
   EXPECT_NE(unreadable.err, KILNOR_OK);
   EXPECT_EQ(peers::ReadFile(garbage), "not an object file <<<");
   if (unreadable.vm != 0) {
      Kilnor_ReleaseHandle(unreadable.vm);
   }

   /* An object file whose configuration is gone. */
   Opened made = Open(Cfg("gone.ryx").c_str());
   ASSERT_EQ(made.err, KILNOR_OK);
   Kilnor_ReleaseHandle(made.vm);
   /* The teardown may still hold the record; the next open must not find it. */
   for (int i = 0; i < 5000 && KilnorHandle_Find(made.vm, 0, nullptr) != nullptr; i++) {
      usleep(2000);
   }
   ASSERT_EQ(unlink((tmp / "gone.ryx").c_str()), 0);
   Opened orphan = Open(nullptr, 0, (tmp / "gone.ryxf").c_str());
   EXPECT_EQ(orphan.err, KILNOR_VM_NOT_FOUND);
   if (orphan.vm != 0) {
      Kilnor_ReleaseHandle(orphan.vm);
   }
}

TEST_F(VMFixture, OldConfigurationVersionRefused)
{
   /* A new object file made by the refused open goes again. */
   std::string old = Cfg("old.ryx", "7");
   Opened refused = Open(old.c_str());
   EXPECT_EQ(refused.err, KILNOR_NOT_SUPPORTED_FOR_VM_VERSION);
   EXPECT_FALSE(Exists(tmp / "old.ryxf"));
   if (refused.vm != 0) {
      Kilnor_ReleaseHandle(refused.vm);
   }

   /* An object file that was there before stays. */
   std::string cfg = Cfg("kept.ryx", "8");
   Opened made = Open(cfg.c_str());
   ASSERT_EQ(made.err, KILNOR_OK);
   Kilnor_ReleaseHandle(made.vm);
   std::string before = peers::ReadFile(tmp / "kept.ryxf");
   ASSERT_FALSE(before.empty());
   Cfg("kept.ryx", "7");
   Opened again = Open(cfg.c_str());
   EXPECT_EQ(again.err, KILNOR_NOT_SUPPORTED_FOR_VM_VERSION);
   EXPECT_EQ(peers::ReadFile(tmp / "kept.ryxf"), before);
   if (again.vm != 0) {
      Kilnor_ReleaseHandle(again.vm);
   }

   /* Any version when asked. */
   Opened any = Open(cfg.c_str(), KILNOR_VMOPEN_ANY_VERSION);
   EXPECT_EQ(any.err, KILNOR_OK);
   if (any.vm != 0) {
      EXPECT_EQ(IntProperty(any.vm, KILNOR_VM_PROPERTY_CFG_VERSION), 7);
      Kilnor_ReleaseHandle(any.vm);
   }
}

TEST_F(VMFixture, PropertiesOfEachStorage)
{
   std::string cfg = Cfg("props.ryx");
   Opened o = Open(cfg.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);

   /* Object file. */
   EXPECT_EQ(StringProperty(o.vm, KILNOR_VM_PROPERTY_RYX_PATH_NAME), "props.ryx");
   /* A new id: 16 bytes in hex, however grouped. */
   std::string id = StringProperty(o.vm, KILNOR_VM_PROPERTY_VM_ID);
   std::string digits;
   for (char c : id) {
      if (isxdigit((unsigned char)c)) {
         digits += c;
      } else {
         EXPECT_TRUE(c == ' ' || c == '-') << id;
      }
   }
   EXPECT_EQ(digits.size(), 32u) << id;
   EXPECT_EQ(IntProperty(o.vm, KILNOR_VM_PROPERTY_VM_TYPE), 1);
   char *full = nullptr;
   EXPECT_EQ(Kilnor_GetPathProperty(o.vm, KILNOR_VM_PROPERTY_RYX_PATH_NAME, &full), KILNOR_OK);
   EXPECT_STREQ(full, cfg.c_str());
   free(full);

   /* Tarn, below the VM's path. */
   EXPECT_EQ(IntProperty(o.vm, KILNOR_VM_PROPERTY_CFG_VERSION), 8);
   EXPECT_EQ(StringProperty(o.vm, KILNOR_VM_PROPERTY_GUEST_OS), "other");
   EXPECT_FALSE(TarnPathOf(o.vm).empty());

   /* Computed. */
   EXPECT_EQ(StringProperty(o.vm, KILNOR_VM_PROPERTY_URL), tmp / "props.ryxf");
   EXPECT_EQ(IntProperty(o.vm, KILNOR_VM_PROPERTY_STATE), KILNOR_VMSTATE_POWERED_OFF);
   KilnorError err = -1;
   EXPECT_EQ(StringProperty(o.vm, KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID, &err), "");
   EXPECT_EQ(err, KILNOR_OK);

   /* The type's own getter: a bare name with an object file, the full path without. */
   KilnorHandleRecord *rec = KilnorHandle_Find(o.vm, KILNOR_HANDLETYPE_VM, nullptr);
   ASSERT_NE(rec, nullptr);
   char *value = nullptr;
   ASSERT_EQ(rec->typeOps->GetStringProperty(rec, KILNOR_VM_PROPERTY_RYX_PATH_NAME, &value),
             KILNOR_OK);
   EXPECT_STREQ(value, "props.ryx");
   free(value);
   EXPECT_EQ(rec->typeOps->GetStringProperty(rec, KILNOR_VM_PROPERTY_NAME, &value),
             KILNOR_INVALID_ARG);
   int32_t n = 0;
   EXPECT_EQ(rec->typeOps->GetIntProperty(rec, KILNOR_VM_PROPERTY_CFG_VERSION, &n),
             KILNOR_INVALID_ARG);

   KilnorVM *bare = nullptr;
   KilnorHandle detached = NewDetachedVM(&bare);
   KilnorHandleRecord *bareRec = KilnorHandle_Find(detached, KILNOR_HANDLETYPE_VM, nullptr);
   ASSERT_NE(bareRec, nullptr);
   bare->configPath = strdup(cfg.c_str());
   ASSERT_EQ(bareRec->typeOps->GetStringProperty(bareRec, KILNOR_VM_PROPERTY_RYX_PATH_NAME,
                                                 &value),
             KILNOR_OK);
   EXPECT_STREQ(value, cfg.c_str());
   free(value);
   EXPECT_EQ(KilnorVM_GetScriptList(bareRec), &bare->scripts);
   Kilnor_ReleaseHandle(detached);
   Kilnor_ReleaseHandle(o.vm);
}

TEST_F(VMFixture, ExecutionStateWords)
{
   Opened o = Open(Cfg("state.ryx").c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   std::string path = TarnPathOf(o.vm);
   ASSERT_FALSE(path.empty());

   /* The tree's schema admits only these three words. */
   struct {
      const char *word;
      uint32_t before;
      uint32_t after;
   } cases[] = {
      {"poweredOn", KILNOR_VMSTATE_POWERED_OFF | KILNOR_VMSTATE_POWERING_ON,
       KILNOR_VMSTATE_POWERED_ON},
      {"poweredOff", KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_RESETTING,
       KILNOR_VMSTATE_POWERED_OFF},
      /* Tools and blocked-on-message survive a new state. */
      {"suspended", KILNOR_VMSTATE_TOOLS_RUNNING | KILNOR_VMSTATE_BLOCKED_ON_MSG | 0x1,
       KILNOR_VMSTATE_TOOLS_RUNNING | KILNOR_VMSTATE_BLOCKED_ON_MSG | KILNOR_VMSTATE_SUSPENDED},
   };
   for (const auto &c : cases) {
      SetTree({{path + "ryx/execState/val", c.word}});
      /* A handle per word: no callback of an earlier one races the state set here. */
      KilnorVM *bare = nullptr;
      KilnorHandle watcher = NewDetachedVM(&bare);
      bare->state = c.before;
      EXPECT_EQ(Kilnor_AttachVM(watcher, path.c_str()), KILNOR_OK) << c.word;
      EXPECT_EQ(IntProperty(watcher, KILNOR_VM_PROPERTY_STATE), (int32_t)c.after) << c.word;
      EXPECT_EQ(TarnPathOf(watcher), path);
      /* Bound again: the handle and its devices keep working on the same context. */
      EXPECT_EQ(Kilnor_AttachVM(watcher, path.c_str()), KILNOR_OK) << c.word;
      Kilnor_ReleaseHandle(watcher);
   }
   /* A handle that was only attached never asked the host services: it gives nothing back. */
   EXPECT_EQ(GetTree(path + "ryx/cfgVersion"), "8");

   KilnorHandle watcher = NewDetachedVM();
   EXPECT_EQ(Kilnor_AttachVM(watcher, nullptr), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_AttachVM(host, path.c_str()), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_AttachVM(watcher, "/no/such/tree/"), KILNOR_TARN_ERROR);
   Kilnor_ReleaseHandle(watcher);
   Kilnor_ReleaseHandle(o.vm);
}

/* State bits once the watch is in place: each change arrives through the handle's context. */
TEST_F(VMFixture, TreeChangesReachTheHandle)
{
   Opened o = Open(Cfg("watched.ryx").c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   std::string path = TarnPathOf(o.vm);
   ASSERT_FALSE(path.empty());

   SetTree({{path + "ryx/execState/val", "suspended"}});
   int32_t state = 0;
   for (int i = 0; i < 15000; i++) {
      state = IntProperty(o.vm, KILNOR_VM_PROPERTY_STATE);
      if (state & KILNOR_VMSTATE_SUSPENDED) {
         break;
      }
      usleep(2000);
   }
   EXPECT_EQ(state, KILNOR_VMSTATE_SUSPENDED);

   /* Calls for a handle that is gone, or with data that is no row of ours, do nothing. */
   KilnorVM_DispatchCallback((void *)(intptr_t)0x7fffff, nullptr, nullptr);
   KilnorVM_DispatchCallback((void *)(intptr_t)o.vm, &state, nullptr);
   EXPECT_EQ(IntProperty(o.vm, KILNOR_VM_PROPERTY_STATE), KILNOR_VMSTATE_SUSPENDED);
   Kilnor_ReleaseHandle(o.vm);
}

/* Without host services an open given a Tarn path binds to it and reads the tree there. */
TEST_F(VMFixture, NoHostOpenAttachesToTheGivenPath)
{
   Opened managed = Open(Cfg("managed.ryx").c_str());
   ASSERT_EQ(managed.err, KILNOR_OK);
   std::string path = TarnPathOf(managed.vm);
   ASSERT_FALSE(path.empty());
   SetTree({{path + "ryx/execState/val", "poweredOn"}});

   std::string cfg = Cfg("hinted.ryx");
   Opened o = Open(cfg.c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_CREATED, nullptr,
                   path.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   EXPECT_NE(o.vm, managed.vm);
   EXPECT_EQ(TarnPathOf(o.vm), path);
   EXPECT_EQ(IntProperty(o.vm, KILNOR_VM_PROPERTY_STATE) & 0xBF, KILNOR_VMSTATE_POWERED_ON);
   EXPECT_EQ(StringProperty(o.vm, KILNOR_VM_PROPERTY_GUEST_OS), "other");
   KilnorHandleRecord *rec = KilnorHandle_Find(o.vm, KILNOR_HANDLETYPE_VM, nullptr);
   ASSERT_NE(rec, nullptr);
   EXPECT_TRUE(rec->flags & KILNOR_HANDLEFLAG_TARN_HANDED);
   /* Only the open without a path writes the key. */
   EXPECT_EQ(peers::ReadFile(cfg).find("extendedConfigFile"), std::string::npos);
   Kilnor_ReleaseHandle(o.vm);

   /* The managed handle keeps its tree: the other's teardown gave nothing back. */
   EXPECT_EQ(GetTree(path + "ryx/cfgVersion"), "8");
   Kilnor_ReleaseHandle(managed.vm);
}

TEST_F(VMFixture, NoHostOpenRecordsTheObjectFileInTheConfiguration)
{
   std::string cfg = Cfg("local.ryx");
   Opened o = Open(cfg.c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_CREATED);
   ASSERT_EQ(o.err, KILNOR_OK);
   EXPECT_TRUE(TarnPathOf(o.vm).empty());
   EXPECT_NE(peers::ReadFile(cfg).find("extendedConfigFile = \"local.ryxf\""), std::string::npos)
      << peers::ReadFile(cfg);
   Kilnor_ReleaseHandle(o.vm);

   /* The key now names the object file. */
   KilnorError err = -1;
   EXPECT_EQ(PathFor(cfg.c_str(), nullptr, &err), tmp / "local.ryxf");
}

TEST_F(VMFixture, ReleaseGivesTheVMBackInBoundedTime)
{
   /* Version 1 is also the schema's default of "ryx/cfgVersion": its value does not change. */
   for (const char *version : { "8", "7", "1" }) {
      SCOPED_TRACE(version);
      std::string cfg = Cfg(std::string("bye") + version + ".ryx", version);
      Opened o = Open(cfg.c_str(), KILNOR_VMOPEN_ANY_VERSION);
      ASSERT_EQ(o.err, KILNOR_OK);
      std::string path = TarnPathOf(o.vm);
      ASSERT_FALSE(path.empty());
      EXPECT_EQ(GetTree(path + "ryx/cfgVersion"), version);
      EXPECT_EQ(GetTree(path + "cfgPath"), cfg);

      struct timespec start, end;
      clock_gettime(CLOCK_MONOTONIC, &start);
      Kilnor_ReleaseHandle(o.vm);
      EXPECT_TRUE(KilnorAsyncOps_WaitIdle(5000));
      clock_gettime(CLOCK_MONOTONIC, &end);
      /* Far inside the teardown's own bound (30 s): the wait ended on the tree's removal. */
      EXPECT_LT(end.tv_sec - start.tv_sec, 5);
      EXPECT_FALSE(KilnorHandle_IsValid(o.vm));
      EXPECT_EQ(GetTree(path + "cfgPath"), "");
   }
}

/* The direct VM-database connection against the daemon stand-in. */
struct VMDatabaseTest : VMFixture {
   static Bool Running(KilnorVM *) { return TRUE; }
   void SetUp() override
   {
      VMFixture::SetUp();
      Cnx_SetAuthdPath(peers::StubPath().c_str());
      kilnorVMHooks.isRunning = Running;
   }
   void TearDown() override
   {
      kilnorVMHooks.isRunning = nullptr;
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
      VMFixture::TearDown();
   }
   static void Opts(const std::vector<std::string> &o)
   {
      std::string s;
      for (const std::string &x : o) {
         s += x + "\x1f";
      }
      setenv("QARSEN_AUTHD_STUB_OPTS", s.c_str(), 1);
   }
};

TEST_F(VMDatabaseTest, RefusedConnectionLeavesTheVMWithoutItsDatabase)
{
   Opts({"--reply", "CONNECT=550 No such VM here"});
   Opened o = Open(Cfg("direct.ryx").c_str(), KILNOR_VMOPEN_CONNECT_VM_DATABASE);
   ASSERT_EQ(o.err, KILNOR_OK);
   KilnorVM *vm = RecordOf(o.vm);
   ASSERT_NE(vm, nullptr);
   EXPECT_TRUE(vm->vmDatabaseUnavailable);
   EXPECT_EQ(vm->recordFlags & (KILNOR_VMRECORD_OWN_CONNECTION | KILNOR_VMRECORD_MOUNTED), 0u);
   Kilnor_ReleaseHandle(o.vm);

   /* Without the hook nothing is tried. */
   kilnorVMHooks.isRunning = nullptr;
   Opened plain = Open(Cfg("plain.ryx").c_str(), KILNOR_VMOPEN_CONNECT_VM_DATABASE);
   ASSERT_EQ(plain.err, KILNOR_OK);
   EXPECT_FALSE(RecordOf(plain.vm)->vmDatabaseUnavailable);
   Kilnor_ReleaseHandle(plain.vm);
}

/* A library without host services opens only with KILNOR_VMOPEN_NO_HOST. */
struct NoHostServicesTest : VMFixture {
   int InitFlags() const override { return KILNOR_INITFLAG_NO_HOST_SERVICES; }
};

TEST_F(NoHostServicesTest, ManagedOpenIsAnErrorNotACrash)
{
   Opened o = Open(Cfg().c_str());
   EXPECT_EQ(o.err, KILNOR_ERROR_NOT_SUPPORTED);
   if (o.vm != 0) {
      Kilnor_ReleaseHandle(o.vm);
   }
   Opened local = Open(Cfg("local.ryx").c_str(), KILNOR_VMOPEN_NO_HOST);
   EXPECT_EQ(local.err, KILNOR_OK);
   if (local.vm != 0) {
      Kilnor_ReleaseHandle(local.vm);
   }
}

}  // namespace
