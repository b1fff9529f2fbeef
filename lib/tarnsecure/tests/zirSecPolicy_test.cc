/*
 * Per-user security policy: rights from file modes and accounts, the access
 * decision on host and VM paths, transactions judged on behalf of another
 * session, sessions and their commands, and a remote copy loaded from the
 * published tree.
 *
 * Files get explicit owners and modes in a temporary directory, so the
 * rights mean the same when the tests run as root: as root the owner is the
 * account "daemon", otherwise the account running the tests; "nobody" is the
 * other user.  Cases that need root-owned files run only as root.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn/tarn.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnsecure/zirSecPolicy.h"
#include "tarnsecure/zirSecPolicyInt.h"
#include "user/log.h"

namespace {

const TarnRet kOk = TARN_S_OK;
const TarnRet kNo = TARN_E_PERMISSION;

// The account of the effective user, the one the kernel checks file access against. It gives an
// empty string for a uid without a passwd entry, and SetUp stops there, since the rights tests
// need a real name to open sessions with.
std::string
SelfName()
{
   struct passwd *pw = getpwuid(geteuid());
   return pw != nullptr ? pw->pw_name : "";
}

// Returns the whole file as raw bytes, so the size of one reading can serve as an offset into a
// later one. The tests take the log's length first and then search from there. A null path gives
// an empty string because Log_GetFileName() returns null until the log is open.
std::string
ReadAll(const char *path)
{
   if (path == nullptr) {
      return "";
   }
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* A poll object that never calls back: tests run the callbacks themselves. */
TarnRet PollRegister(ITarnPoll *, int, TarnPollCbFn, void *, int) { return TARN_S_OK; }
void PollUnregister(ITarnPoll *, int, TarnPollCbFn, void *) {}
TarnRet PollRegisterTimer(ITarnPoll *, TarnPollCbFn, void *, uint32_t) { return TARN_S_OK; }
void PollUnregisterTimer(ITarnPoll *, TarnPollCbFn, void *) {}
void PollRef(ITarnPoll *) {}
// PollRef fills both of the first two slots: the object is static, so there is nothing to count or
// free. Registering reports success and does no more, which leaves a test to run pending callbacks
// with Tarn_ProcessCallbacks.
ITarnPoll gPoll = {PollRef, PollRef, PollRegister, PollUnregister, PollRegisterTimer,
                   PollUnregisterTimer};

// Gives each test a fresh database with a policy installed in it, a plain context that reads and
// writes the tree without a session behind it, and a temporary directory for files whose modes
// decide the rights.
class ZirSPTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The log is opened once per process: later fixtures find a file name already set and skip
      // this. Its directory is made apart from dir_, so TearDown leaves it in place for the tests
      // that follow.
      if (Log_GetFileName() == nullptr) {
         logPath_ = MakeDir() + "/zir.log";
         Log_InitEx(logPath_.c_str(), NULL, NULL, "ZirTest", "1.0", TRUE, FALSE, 0, 100000000, 0,
                    FALSE, 0);
         // Some tests look for particular lines in the log, so lines must not be held back for
         // coming too often.
         Log_DisableThrottling();
         Log_SetQuietWarnings(TRUE);
      }
      root_ = geteuid() == 0;
      owner_ = root_ ? "daemon" : SelfName();
      ASSERT_FALSE(owner_.empty());
      // The tests set the owner against "nobody" as two different users. Run as nobody, both
      // sessions would have the same rights, and expectations such as 7 for the owner and 0 for
      // the other could not both hold.
      ASSERT_NE(owner_, "nobody");
      dir_ = MakeDir();
      // mkdtemp makes the directory with mode 0700. Other users need to search it, or "nobody"
      // would have no right even on a 0644 file inside, as the "closed" directory in the first
      // test shows.
      ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
      MakeDb(&db_, &plain_);
      sp_ = Zir_SPAlloc(db_, NULL, NULL);
      ASSERT_NE(nullptr, sp_);
      // The reference taken here covers the handover to the database. After the Release below the
      // fixture holds none of its own, so sp_ is good for as long as db_ is, and must not be used
      // after Tarn_ReleaseDb.
      sp_->AddRef(sp_);
      ASSERT_EQ(kOk, Tarn_SetSecPolicy(db_, sp_));
      sp_->Release(sp_);
   }

   void TearDown() override
   {
      // The context goes before the database it was allocated from, and releasing the database
      // also lets go of the policy.
      Tarn_FreeCtx(plain_);
      Tarn_ReleaseDb(db_);
      std::string cmd = "rm -rf '" + dir_ + "'";
      (void)system(cmd.c_str());
   }

   // mkdtemp writes the chosen name into its argument, hence the local array instead of a string
   // literal. A failure gives an empty string.
   static std::string MakeDir()
   {
      char tmpl[] = "/tmp/zirspXXXXXX";
      const char *d = mkdtemp(tmpl);
      return d != nullptr ? d : "";
   }

   // The results go out through pointers because the ASSERT macros return from the function they
   // stand in and so need it to be void.
   static void MakeDb(TarnDb **db, TarnCtx **plain)
   {
      ASSERT_EQ(kOk, Tarn_AllocDb(db));
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, *db, "/", 1));
      VmSchema_DeclVMHS(&b);
      // The block collects the outcome of the declarations, so one look at b.ret after
      // VmSchema_DeclVMHS covers them.
      ASSERT_GE(b.ret, 0);
      ASSERT_EQ(kOk, Tarn_AllocCtx(*db, plain));
   }

   /* A remote instance of db (host "/host2/#h/") that loaded its /access/vmuser/; db holds it. */
   static void LoadRemote(TarnDb *db, ITarnSecPolicy **out)
   {
      ITarnSecPolicy *remote = Zir_SPAlloc(db, NULL, NULL);
      ASSERT_NE(nullptr, remote);
      remote->AddRef(remote);
      ASSERT_EQ(kOk, Tarn_SetSecPolicy(db, remote));
      remote->Release(remote);
      // A new instance acts as the local one until told otherwise, so it is switched before it
      // loads. It also needs a host id, because without one even a get of "/" is refused. *out is
      // set last, so callers wrap this function in ASSERT_NO_FATAL_FAILURE before they use the
      // pointer.
      Zir_SPSetPolicyLoc(remote, FALSE);
      Zir_SPSetHostId(remote, "/host2/#h/");
      Zir_SPLoadAccessRules(remote);
      *out = remote;
   }

   // OWNER is the account in owner_. ROOT can be had only when the tests run as root.
   enum Owner { OWNER, ROOT };

   /* A file (or directory) with this owner and mode; "" when it cannot be made. */
   std::string MakeFile(const std::string &name, mode_t mode, Owner owner = OWNER,
                        gid_t group = (gid_t)-1, bool isDir = false)
   {
      std::string p = dir_ + "/" + name;
      if (isDir) {
         mkdir(p.c_str(), 0755);
      } else {
         // The content is written before the final mode is set: with 0400 or 0066 in place, an
         // ordinary user could not open the file for writing.
         std::ofstream(p) << "config.version = \"8\"\n";
      }
      if (root_) {
         // Uid 1 has to be the "daemon" account that owner_ names when running as root; otherwise
         // the owner's session would be judged as a stranger to its own files.
         uid_t uid = owner == ROOT ? 0 : 1;
         // An explicit group wins over the default one. For "rootgrp0660" the file gets uid 0 and
         // gid 1, so daemon reaches it through the group bits alone.
         gid_t gid = group != (gid_t)-1 ? group : (owner == ROOT ? 0 : 1);
         if (chown(p.c_str(), uid, gid) != 0) {
            return "";
         }
      } else if (owner == ROOT || group != (gid_t)-1) {
         // An ordinary user cannot give files away, so the caller gets an empty string and is
         // expected to skip the case.
         return "";
      }
      // chmod comes last and is not subject to the umask, so the file ends up with the mode asked
      // for, whatever the umask of the run.
      chmod(p.c_str(), mode);
      return p;
   }

   // Reads an integer the policy published for a session. The start value -99 is one that no test
   // expects, so a read that leaves it untouched shows up as a failed comparison.
   int32_t Published(int32_t session, const std::string &key)
   {
      int32_t v = -99;
      Tarn_GetInt(plain_, ("/access/vmuser/user/#" + std::to_string(session) + "/" + key).c_str(),
                  &v);
      return v;
   }

   // pos counts the VMs in the order they were added, from 0. It is not the last argument of
   // Zir_SPAddVM, which is the VM's key below vms/list.
   int32_t VmRightsOf(int32_t session, int32_t pos)
   {
      return Published(session, "vmList/#" + std::to_string(pos) + "/vmRights");
   }

   // Asks the policy directly, without going through a database context. The action is a plain int
   // so the case tables can use short names for it. The two ids handed back play no part in these
   // tests.
   TarnRet Access(const char *subject, const std::string &path, int action,
                  const char *value = nullptr)
   {
      TarnSecId a = 0, b = 0;
      return sp_->GetSecAccess(sp_, subject, path.c_str(), (TarnAction)action, value, &a, &b);
   }

   // The tests need the inner structure for its ctx, the context on which the policy's own
   // callbacks are run.
   ZirSecPolicy *View() { return (ZirSecPolicy *)sp_; }

   bool root_ = false;
   std::string owner_;
   std::string dir_;
   // Set only in the fixture that opened the log. The others ask Log_GetFileName().
   std::string logPath_;
   TarnDb *db_ = nullptr;
   TarnCtx *plain_ = nullptr;
   ITarnSecPolicy *sp_ = nullptr;
};

TEST_F(ZirSPTest, VmRightsFollowOwnerGroupAndOtherBits)
{
   // The rows show read access giving 3, read and write giving 7, and neither giving 0. For a
   // root-owned file both test accounts count as others unless the group matches, so "root0644"
   // gives 3 to each.
   struct Row {
      const char *name;
      mode_t mode;
      Owner owner;
      bool daemonGroup;
      int ownerRights;
      int otherRights;
   } rows[] = {
      {"own0600", 0600, OWNER, false, 7, 0},
      {"own0400", 0400, OWNER, false, 3, 0},
      {"own0644", 0644, OWNER, false, 7, 3},
      {"own0066", 0066, OWNER, false, 0, 7},   /* owner bits apply to the owner alone */
      {"root0644", 0644, ROOT, false, 3, 3},
      {"root0600", 0600, ROOT, false, 0, 0},
      {"rootgrp0660", 0660, ROOT, true, 7, 0},
   };
   Zir_SPSetHostId(sp_, "/host2/#h/");
   // Rows that need root are skipped in an ordinary run, so each VM is kept with the row it came
   // from and k counts only the VMs really added. That keeps the positions free of gaps.
   std::vector<std::pair<int32_t, const Row *>> vms;
   int k = 0;
   for (const Row &r : rows) {
      std::string p = MakeFile(r.name, r.mode, r.owner, r.daemonGroup ? 1 : (gid_t)-1);
      if (p.empty()) {
         continue;  /* needs root */
      }
      ASSERT_EQ(kOk, Zir_SPAddVM(sp_, p.c_str(), ("/vm/#v" + std::to_string(k)).c_str(), NULL,
                                 std::to_string(k).c_str()));
      vms.emplace_back(k++, &r);
   }
   /* A readable file below a directory the other user cannot search. */
   std::string sub = MakeFile("closed", 0700, OWNER, (gid_t)-1, true);
   std::ofstream(sub + "/inner.ryx") << "x\n";
   // The file's own bits would give the other user 3. The 0700 directory above it is what brings
   // that down to 0 at the end of this test.
   ASSERT_EQ(0, chmod((sub + "/inner.ryx").c_str(), 0644));
   if (root_) {
      ASSERT_EQ(0, chown((sub + "/inner.ryx").c_str(), 1, 1));
   }
   ASSERT_EQ(kOk, Zir_SPAddVM(sp_, (sub + "/inner.ryx").c_str(), "/vm/#inner", NULL, "99"));
   // This VM's published position is the next in order of adding, not the "99" it was given: 4 in
   // an ordinary run, where four rows could be made, and 7 as root.
   int32_t innerPos = k;

   int32_t sOwner = Zir_SPCreateUserSession(sp_, owner_.c_str(), NULL);
   int32_t sOther = Zir_SPCreateUserSession(sp_, "nobody", NULL);
   int32_t sRoot = Zir_SPCreateUserSession(sp_, "root", NULL);
   // An account the system does not know still gets a session. It has no right on the VMs, and the
   // same hostRights of 1 as an ordinary user.
   int32_t sUnknown = Zir_SPCreateUserSession(sp_, "no-such-account-zir", NULL);
   for (const auto &v : vms) {
      EXPECT_EQ(v.second->ownerRights, VmRightsOf(sOwner, v.first)) << v.second->name;
      EXPECT_EQ(v.second->otherRights, VmRightsOf(sOther, v.first)) << v.second->name;
      EXPECT_EQ(7, VmRightsOf(sRoot, v.first)) << v.second->name;
      EXPECT_EQ(0, VmRightsOf(sUnknown, v.first)) << v.second->name;
   }
   EXPECT_EQ(7, VmRightsOf(sOwner, innerPos));
   EXPECT_EQ(0, VmRightsOf(sOther, innerPos));
   EXPECT_EQ(1, Published(sOwner, "hostRights"));
   EXPECT_EQ(4, Published(sRoot, "hostRights"));
   EXPECT_EQ(1, Published(sUnknown, "hostRights"));
   EXPECT_TRUE(Zir_SPIsPrivUser(sp_, "root", NULL));
   EXPECT_FALSE(Zir_SPIsPrivUser(sp_, owner_.c_str(), NULL));

   /* The management-server user is privileged only while active. */
   Zir_SPSetKroUser(sp_, "nobody");
   EXPECT_EQ(nullptr, Zir_SPGetKroUser(sp_));
   EXPECT_FALSE(Zir_SPIsPrivUser(sp_, "nobody", NULL));
   Zir_SPSetKroUserActive(sp_, TRUE);
   // This name is compared without being freed, unlike the ones from Zir_SPGetUsername, which the
   // caller has to free.
   EXPECT_STREQ("nobody", Zir_SPGetKroUser(sp_));
   EXPECT_TRUE(Zir_SPIsPrivUser(sp_, "nobody", NULL));
}

// Opens a new session after each change of the file and reads that session's hostRights. The
// create right adds 2 to what the account has anyway: 1 becomes 3 for the file's owner, and 4
// becomes 6 for root.
TEST_F(ZirSPTest, CreateRightNeedsAWritableCreateAccessFile)
{
   int32_t s0 = Zir_SPCreateUserSession(sp_, owner_.c_str(), NULL);
   EXPECT_EQ(1, Published(s0, "hostRights"));  /* no file configured: no create right */
   Zir_SPSetCreateAccessFile(sp_, (dir_ + "/missing").c_str());
   int32_t s1 = Zir_SPCreateUserSession(sp_, owner_.c_str(), NULL);
   EXPECT_EQ(1, Published(s1, "hostRights"));
   Zir_SPSetCreateAccessFile(sp_, MakeFile("create", 0600).c_str());
   int32_t s2 = Zir_SPCreateUserSession(sp_, owner_.c_str(), NULL);
   // Mode 0600 leaves the other user without write access to the create file, so this session
   // stays at 1 although a file is configured.
   int32_t s3 = Zir_SPCreateUserSession(sp_, "nobody", NULL);
   int32_t s4 = Zir_SPCreateUserSession(sp_, "root", NULL);
   EXPECT_EQ(3, Published(s2, "hostRights"));
   EXPECT_EQ(1, Published(s3, "hostRights"));
   EXPECT_EQ(6, Published(s4, "hostRights"));
}

// Adds what the access decisions need: three VM files with different modes, one file that belongs
// to no VM, a create file the owner can write, and open sessions for owner, other and root. VMs
// come in only with AddVms, so a test can look at the state before it.
class ZirSPDecisionTest : public ZirSPTest {
protected:
   void SetUp() override
   {
      ZirSPTest::SetUp();
      // An ASSERT in the base SetUp returns from that function alone. Without this check the code
      // below would go on with a policy that may be null.
      if (HasFatalFailure()) {
         return;
      }
      reader_ = MakeFile("reader.ryx", 0400);    /* owner 3, other 0 */
      writer_ = MakeFile("writer.ryx", 0600);    /* owner 7, other 0 */
      shared_ = MakeFile("shared.ryx", 0644);    /* owner 7, other 3 */
      spare_ = MakeFile("spare.ryx", 0600);      /* known to no VM */
      Zir_SPSetCreateAccessFile(sp_, MakeFile("create", 0600).c_str());
      // The ids are kept as decimal text, the form in which the policy takes a subject. The first
      // free id is handed out, so these are "0", "1" and "2".
      sOwner_ = std::to_string(Zir_SPCreateUserSession(sp_, owner_.c_str(), NULL));
      sOther_ = std::to_string(Zir_SPCreateUserSession(sp_, "nobody", NULL));
      sRoot_ = std::to_string(Zir_SPCreateUserSession(sp_, "root", NULL));
   }

   // The sessions are already open here, the reverse of the order in the first test, so adding a
   // VM has to work out the rights of existing sessions as well.
   void AddVms()
   {
      Zir_SPSetHostId(sp_, "/host2/#h/");
      ASSERT_EQ(kOk, Zir_SPAddVM(sp_, reader_.c_str(), "/vm/#a", NULL, "1"));
      // "5" is this VM's key below vms/registeredvms and "2" its key below vms/list. The third VM
      // gets list key "10" next to the first one's "1", so that matching a key by its beginning
      // alone would be noticed.
      ASSERT_EQ(kOk, Zir_SPAddVM(sp_, writer_.c_str(), "/vm/#b", "5", "2"));
      ASSERT_EQ(kOk, Zir_SPAddVM(sp_, shared_.c_str(), "/vm/#Cc", NULL, "10"));
   }

   std::string reader_, writer_, shared_, spare_;
   std::string sOwner_, sOther_, sRoot_;
};

// Without a host id even root's session is refused, also below /access/vmuser/, where it may write
// later on. A null subject stands for no session at all and is let through regardless.
TEST_F(ZirSPDecisionTest, NothingIsGrantedBeforeTheHostIdIsSet)
{
   for (const std::string *s : {&sOwner_, &sOther_, &sRoot_}) {
      EXPECT_EQ(kNo, Access(s->c_str(), "/", TARN_ACTION_GET)) << *s;
      EXPECT_EQ(kNo, Access(s->c_str(), "/access/vmuser/krouser/", TARN_ACTION_SET, "x")) << *s;
   }
   EXPECT_EQ(kOk, Access(nullptr, "/appdata/x/", TARN_ACTION_SET, "x"));
   AddVms();
   EXPECT_EQ(kOk, Access(sOwner_.c_str(), "/", TARN_ACTION_GET));
}

TEST_F(ZirSPDecisionTest, HostAndVmPathsAreDecidedByRightsAndMasks)
{
   AddVms();
   const char *o = sOwner_.c_str();
   const char *n = sOther_.c_str();
   const char *r = sRoot_.c_str();
   const int G = TARN_ACTION_GET, S = TARN_ACTION_SET, U = TARN_ACTION_UNSET;
   // Rights behind the table: on #a the owner has 3 and the other 0, on #b 7 and 0, on #Cc 7 and
   // 3. Host rights are 3, 1 and 6 for owner, other and root. So setCfgState is refused to the
   // owner on #a, where 3 is not enough, and granted on #b with 7; createVM needs the 2 that the
   // owner's 3 holds and the other's 1 lacks.
   struct Case {
      const char *subject;
      const char *path;
      int action;
      const char *value;
      TarnRet want;
   } cases[] = {
      /* host object */
      {o, "/", G, nullptr, kOk},
      {n, "/foo/", G, nullptr, kOk},
      {o, "/foo/", S, "x", kNo},
      {r, "/foo/", S, "x", kNo},
      {r, "/appdata/x/", G, nullptr, kNo},
      {nullptr, "/appdata/x/", S, "x", kOk},
      {o, "/access/vmuser/x/", G, nullptr, kNo},
      {o, "/access/vmuser/cmd/##1/op/", S, "createSession", kNo},
      {r, "/access/vmuser/x/", S, "x", kOk},
      {o, "/host2/#h/setup/sslSettings/port/", G, nullptr, kOk},
      {o, "/host2/#h/setup/sslSettings/port/", S, "1", kNo},
      {r, "/host2/#h/setup/sslSettings/port/", S, "1", kOk},
      {o, "/host2/#h/settingsState/x/", U, nullptr, kNo},
      {r, "/host2/#h/settingsState/x/", U, nullptr, kOk},
      {o, "/host2/#h/users/x/", G, nullptr, kNo},
      {n, "/host2/#h/util/vm/cmd/##2/op/createVM/in/file/", S, "f", kNo},
      {o, "/host2/#h/util/vm/cmd/##2/op/createVM/in/file/", S, "f", kOk},
      {o, "/host2/#h/util/disk/cmd/##2/op/createDisk/in/file/", S, "f", kOk},
      /* deleting a disk asks no less than making one */
      {n, "/host2/#h/util/disk/cmd/##2/op/deleteDisk/in/file/", S, "f", kNo},
      {o, "/host2/#h/util/disk/cmd/##2/op/deleteDisk/in/file/", S, "f", kOk},
      /* nor does naming the folders that go with it */
      {n, "/host2/#h/util/disk/cmd/##2/op/deleteDisk/in/madeDir/", S, "d", kNo},
      {o, "/host2/#h/util/disk/cmd/##2/op/deleteDisk/in/madeDir/", S, "d", kOk},
      {r, "/host2/#h/util/vm/cmd/##2/op/createVMCfg/in/file/", S, "f", kOk},
      /* a VM's own subtree */
      {o, "/vm/#a/x/", G, nullptr, kOk},
      {n, "/vm/#a/x/", G, nullptr, kNo},
      {o, "/vm/#a/x/", S, "v", kOk},
      {o, "/vm/#a/ryx/rawCfgState/k/", S, "v", kNo},
      {o, "/vm/#b/ryx/rawCfgState/k/", S, "v", kOk},
      {o, "/vm/#a/ryx/cfgState/req/#3/val/x/", S, "v", kNo},
      {o, "/vm/#a/ryx/cfgState/x/", S, "v", kOk},
      {o, "/vm/#a/cmd/##5/op/", S, "powerOn", kOk},
      {o, "/vm/#a/cmd/##5/op/", S, "setCfgState", kNo},
      {o, "/vm/#a/cmd/##5/op/", S, "createSnapshot", kNo},
      {o, "/vm/#a/cmd/##5/op/", S, "snapshotClone", kNo},
      {o, "/vm/#a/cmd/##5/op/", S, "encryptVM", kNo},
      {o, "/vm/#b/cmd/##5/op/", S, "setCfgState", kOk},
      {o, "/vm/#a/cmd/##/op/", S, "powerOn", kNo},   /* key of "#" only */
      {n, "/vm/#Cc/cmd/##5/op/", S, "powerOn", kOk},
      {n, "/vm/#Cc/cmd/##5/op/", S, "removeSnapshot", kNo},
      /* prefixes match exactly and by whole key */
      {o, "/vm/#Cc/x/", S, "v", kOk},
      {o, "/vm/#cc/x/", S, "v", kNo},   /* unknown VM: the host's "/" row */
      {n, "/vm/#cc/x/", G, nullptr, kOk},
      {n, "/host2/#h/vms/list/#10/name/", G, nullptr, kOk},
      {n, "/host2/#h/vms/list/#1/name/", G, nullptr, kNo},
      {n, "/host2/#h/vms/list/#3/name/", G, nullptr, kNo},
      {n, "/host2/#h/vms/list/#10/name/", S, "v", kNo},
      {o, "/host2/#h/vms/registeredvms/#5/x/", G, nullptr, kOk},
      {n, "/host2/#h/vms/registeredvms/#5/x/", G, nullptr, kNo},
      {n, "/stats/vm/#Cc/cpu/", G, nullptr, kOk},
      {n, "/stats/vm/#a/cpu/", G, nullptr, kNo},
      /* registering needs the configure right on that file */
      {o, "/host2/#h/vms/cmd/##3/op/register/in/cfgPath/", S, writer_.c_str(), kOk},
      {o, "/host2/#h/vms/cmd/##3/op/register/in/cfgPath/", S, reader_.c_str(), kNo},
      {o, "/host2/#h/util/vm/cmd/##3/op/deleteVM/in/cfgPath/", S, spare_.c_str(), kOk},
      {n, "/host2/#h/vms/cmd/##3/op/unregister/in/cfgPath/", S, spare_.c_str(), kNo},
      {r, "/host2/#h/vms/cmd/##3/op/unregister/in/cfgPath/", S, spare_.c_str(), kOk},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.want, Access(c.subject, c.path, c.action, c.value))
         << (c.subject ? c.subject : "(none)") << " " << c.path << " " << c.action << " "
         << (c.value ? c.value : "");
   }

   /* A remote instance decides by the masks, except for the value-only check. */
   Zir_SPSetPolicyLoc(sp_, FALSE);
   EXPECT_EQ(kNo, Access(o, "/vm/#a/cmd/##5/op/", S, "setCfgState"));
   EXPECT_EQ(kOk, Access(o, "/vm/#a/cmd/##5/op/", S, "powerOn"));
   // The table above has the same request refused, because the local instance looks at the right
   // on the file named in the value, and the owner has only 3 on it. Here the path alone decides.
   EXPECT_EQ(kOk, Access(o, "/host2/#h/vms/cmd/##3/op/register/in/cfgPath/", S, reader_.c_str()));
   // Back to the local setting, the one the fixture started with.
   Zir_SPSetPolicyLoc(sp_, TRUE);
}

TEST_F(ZirSPDecisionTest, SubjectsMustBeDecimalIdsOfOpenSessions)
{
   AddVms();
   // Several of these would pass for session 0, which is open, if read loosely: "0x0", "+0", " 0"
   // and "0 " by a lenient parser, and 4294967296, which is 2 to the 32nd, by cutting it to 32
   // bits. "7" is well formed but no session has that id.
   for (const char *bad : {"", "abc", "0x0", "+0", " 0", "0 ", "-1", "1a", "99999999999", "7",
                           "4294967296"}) {
      EXPECT_EQ(kNo, Access(bad, "/", TARN_ACTION_GET)) << "'" << bad << "'";
   }
   // Leading zeros do no harm: "00" is still session 0.
   EXPECT_EQ(kOk, Access(("0" + sOwner_).c_str(), "/", TARN_ACTION_GET));
   EXPECT_EQ(nullptr, Zir_SPGetUsername(sp_, "x1"));
   EXPECT_EQ(nullptr, Zir_SPGetUsername(sp_, "42"));
   char *name = Zir_SPGetUsername(sp_, sOther_.c_str());
   EXPECT_STREQ("nobody", name);
   free(name);
}

TEST_F(ZirSPDecisionTest, SecureContextsAreRefusedByTheDatabase)
{
   AddVms();
   TarnCtx *user = nullptr;
   TarnCtx *priv = nullptr;
   // A secure context carries a session id as its subject, and the database puts its reads and
   // writes to the installed policy.
   ASSERT_EQ(kOk, Tarn_AllocCtx_Secure(db_, sOwner_.c_str(), &user));
   ASSERT_EQ(kOk, Tarn_AllocCtx_Secure(db_, sRoot_.c_str(), &priv));
   EXPECT_EQ(kNo, Tarn_Set(user, "/access/vmuser/krouser", "evil"));
   EXPECT_EQ(kOk, Tarn_Set(priv, "/access/vmuser/krouser", "kro"));
   char buf[64] = "";
   // The two checks together accept an error no lower than the permission one, or some other
   // result that is not success. They do not pin the code the database picks for a refused read.
   EXPECT_GE(Tarn_Get(user, "/access/vmuser/hostId", buf, sizeof buf), kNo);
   EXPECT_NE(kOk, Tarn_Get(user, "/access/vmuser/hostId", buf, sizeof buf));
   // The same read works for root's session, which shows that the node exists and that the user's
   // failure came from the policy.
   EXPECT_EQ(kOk, Tarn_Get(priv, "/access/vmuser/hostId", buf, sizeof buf));
   EXPECT_STREQ("/host2/#h/", buf);
   Tarn_FreeCtx(user);
   Tarn_FreeCtx(priv);
}

TEST_F(ZirSPDecisionTest, PrivilegedSessionsAreJudgedAsTheSessionTheyActFor)
{
   AddVms();
   // Builds a transaction of one or two linked updates: the command, and if onBehalf is given, the
   // node naming the session it is for. Both updates start zeroed, so the last one's next pointer
   // ends the chain.
   auto run = [&](const std::string &subject, const char *op, const char *onBehalf) {
      TarnUpdate u[2] = {};
      u[0].action = TARN_ACTION_SET;
      u[0].path = "/vm/#a/cmd/##7/op/";
      u[0].value = op;
      if (onBehalf != nullptr) {
         u[0].next = &u[1];
         u[1].action = TARN_ACTION_SET;
         u[1].path = "/vm/#a/cmd/##7/user/";
         u[1].value = onBehalf;
      }
      TarnSecId sid = 0;
      return sp_->GetTransSecAccess(sp_, subject.c_str(), &sid, (TarnUpdateInfo *)&u[0]);
   };
   EXPECT_EQ(kOk, run(sRoot_, "setCfgState", nullptr));
   EXPECT_EQ(kNo, run(sRoot_, "setCfgState", sOwner_.c_str()));  /* owner has rights 3 on #a */
   EXPECT_EQ(kOk, run(sRoot_, "powerOn", sOwner_.c_str()));
   EXPECT_EQ(kNo, run(sRoot_, "powerOn", sOther_.c_str()));
   // A name that is no session id refuses the command. It does not fall back to root's own rights,
   // which would have allowed it.
   EXPECT_EQ(kNo, run(sRoot_, "powerOn", "bogus"));
   /* A non-privileged session's user node changes nothing. */
   EXPECT_EQ(kNo, run(sOther_, "powerOn", sRoot_.c_str()));
   // The owner has 3 on #a and the session named has 0, yet the command passes: the named session
   // counts only when the sender is privileged. For the same reason, naming root gained the other
   // user nothing just above.
   EXPECT_EQ(kOk, run(sOwner_, "powerOn", sOther_.c_str()));
   EXPECT_EQ(kNo, run("9", "powerOn", nullptr));
}

TEST_F(ZirSPDecisionTest, PrivateUsersAndListsOfUsersAndVms)
{
   AddVms();
   std::string later = MakeFile("later.ryx", 0644);
   // A private user may be set for a file that is no VM yet. The setting is accepted and kept, but
   // the getter returns null until the VM is added.
   EXPECT_TRUE(Zir_SPSetVMPrivateUser(sp_, later.c_str(), owner_.c_str()));
   EXPECT_EQ(nullptr, Zir_SPGetVMPrivateUser(sp_, later.c_str()));
   ASSERT_EQ(kOk, Zir_SPAddVM(sp_, later.c_str(), "/vm/#later", NULL, "20"));
   char *priv = Zir_SPGetVMPrivateUser(sp_, later.c_str());
   EXPECT_STREQ(owner_.c_str(), priv);
   free(priv);
   EXPECT_EQ(kOk, Access(sOwner_.c_str(), "/vm/#later/x/", TARN_ACTION_SET, "v"));
   EXPECT_EQ(kNo, Access(sOther_.c_str(), "/vm/#later/x/", TARN_ACTION_GET));  /* 0644, but private */
   EXPECT_EQ(kOk, Access(sRoot_.c_str(), "/vm/#later/x/", TARN_ACTION_SET, "v"));

   // The other user's list holds the shared VM alone: the reader and writer files give 0, and
   // later.ryx is private to the owner. The paths are copied into strings before the list is
   // freed.
   DblLnkLst_Links *vms = Zir_SPGetVmList(sp_, atoi(sOther_.c_str()));
   std::vector<std::string> cfgs;
   DblLnkLst_Links *cur;
   DblLnkLst_ForEach(cur, vms) {
      cfgs.push_back(DblLnkLst_Container(cur, ZirVmList, l)->cfg);
   }
   Zir_SPFreeVmList(vms);
   EXPECT_EQ(std::vector<std::string>{shared_}, cfgs);
   DblLnkLst_Links *users = Zir_SPGetUserList(sp_, shared_.c_str());
   // A known VM gives a list even when nobody is in it, and the caller frees it. A file that is no
   // VM gives null, as the last check on user lists shows.
   ASSERT_NE(nullptr, users);
   EXPECT_TRUE(DblLnkLst_IsEmpty(users));  /* the local instance marks everyone getsAdmin */
   Zir_SPFreeUserList(users);
   EXPECT_EQ(nullptr, Zir_SPGetUserList(sp_, "/nowhere.ryx"));

   Zir_SPRemoveVM(sp_, shared_.c_str());
   EXPECT_EQ(kNo, Access(sOwner_.c_str(), "/vm/#Cc/x/", TARN_ACTION_SET, "v"));
   // Here 1 is the answer for a node that is not set. The shared VM was added third, so its
   // position is 2, and removal has to clear both the VM's record and its entry in the sessions'
   // lists.
   EXPECT_EQ(1, Tarn_IsSet(plain_, "/access/vmuser/vm/#2/"));
   EXPECT_EQ(1, Tarn_IsSet(plain_, ("/access/vmuser/user/#" + sOther_ + "/vmList/#2/").c_str()));
   Zir_SPRemoveVM(sp_, shared_.c_str());  /* unknown now: only logged */
}

// Ids start at 0, and a freed id is given out again before a higher one: with session 1 still
// open, the last call gets 0. Destroying an id that is free, beyond the open ones or negative is
// an invalid argument.
TEST_F(ZirSPTest, SessionIdsAreReusedAndUnknownSessionsAreRefused)
{
   EXPECT_EQ(0, Zir_SPCreateUserSession(sp_, owner_.c_str(), NULL));
   EXPECT_EQ(1, Zir_SPCreateUserSession(sp_, "nobody", NULL));
   EXPECT_EQ(1, Published(0, "isLocalUser"));
   EXPECT_EQ(kOk, Zir_SPDestroyUserSession(sp_, 0));
   EXPECT_EQ(1, Tarn_IsSet(plain_, "/access/vmuser/user/#0/"));
   EXPECT_EQ(TARN_E_INVALID_ARG, Zir_SPDestroyUserSession(sp_, 0));
   EXPECT_EQ(TARN_E_INVALID_ARG, Zir_SPDestroyUserSession(sp_, 17));
   EXPECT_EQ(TARN_E_INVALID_ARG, Zir_SPDestroyUserSession(sp_, -3));
   EXPECT_EQ(0, Zir_SPCreateUserSession(sp_, "root", NULL));
}

// Globals, because the callbacks are plain functions. They outlive a test, so the test that uses
// them clears them first.
std::vector<int32_t> gCreated, gDeleted;
void OnCreate(int32_t id, void *) { gCreated.push_back(id); }
void OnDelete(int32_t id, void *) { gDeleted.push_back(id); }

TEST_F(ZirSPTest, SessionCommandsAreExecutedAndForgetThePassword)
{
   gCreated.clear();
   gDeleted.clear();
   Zir_SPSetSessionCreateCb(sp_, OnCreate, nullptr);
   Zir_SPSetSessionDeleteCb(sp_, OnDelete, nullptr);
   ASSERT_EQ(kOk, Zir_SPPollRegister(sp_, &gPoll));
   const char *secret = "pw-Zq81x-never-logged";
   // The log is shared by the whole run, so the search for the password covers only what is
   // written from here on.
   size_t logStart = ReadAll(Log_GetFileName()).size();

   // Posts one command element. The index is made, filled in and committed in a single
   // transaction, so the policy sees the command with its arguments and not half of it. Returns
   // the element's absolute path with a closing slash, ready for names to be added.
   auto post = [&](auto fill) {
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(kOk, Tarn_BeginTransaction(plain_));
      EXPECT_EQ(kOk, Tarn_NewArrayIndex(plain_, "/access/vmuser/cmd/##", rel));
      EXPECT_EQ(kOk, Tarn_GetAbsPath(plain_, rel, abs));
      std::string e = abs;
      if (e.back() != '/') {
         e += '/';
      }
      fill(e);
      EXPECT_EQ(kOk, Tarn_EndTransaction(plain_, TRUE));
      // gPoll does not call back, so the policy's pending callbacks are run here. By the time this
      // returns the command has been carried out and the caller can check its effects at once.
      Tarn_ProcessCallbacks(View()->ctx);
      return e;
   };
   std::string c1 = post([&](const std::string &e) {
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op").c_str(), "createSession"));
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op/createSession/in/username").c_str(), "nobody"));
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op/createSession/in/passwd").c_str(), secret));
   });
   char *name = Zir_SPGetUsername(sp_, "0");
   EXPECT_STREQ("nobody", name);
   free(name);
   // A session opened by command is not marked as a local user, while one made by a direct call to
   // Zir_SPCreateUserSession is.
   EXPECT_EQ(0, Published(0, "isLocalUser"));
   EXPECT_EQ(std::vector<int32_t>{0}, gCreated);
   // Carrying out the command also removes the password from the tree, where it would otherwise
   // stay readable next to the command.
   EXPECT_NE(kOk, Tarn_IsSet(plain_, (c1 + "op/createSession/in/passwd").c_str()));

   post([&](const std::string &e) {   /* no user name: nothing made */
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op").c_str(), "createSession"));
   });
   post([&](const std::string &e) {   /* negative and unknown ids: nothing destroyed */
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op").c_str(), "destroySession"));
      EXPECT_EQ(kOk, Tarn_SetInt(plain_, (e + "op/destroySession/in/id").c_str(), -1));
   });
   post([&](const std::string &e) {
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op").c_str(), "destroySession"));
      EXPECT_EQ(kOk, Tarn_SetInt(plain_, (e + "op/destroySession/in/id").c_str(), 12));
   });
   // After one command without a name and two with ids that match no session, there is still just
   // the first creation and no deletion.
   EXPECT_EQ(std::vector<int32_t>{0}, gCreated);
   EXPECT_TRUE(gDeleted.empty());
   post([&](const std::string &e) {
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op").c_str(), "destroySession"));
      EXPECT_EQ(kOk, Tarn_SetInt(plain_, (e + "op/destroySession/in/id").c_str(), 0));
   });
   EXPECT_EQ(std::vector<int32_t>{0}, gDeleted);
   EXPECT_EQ(nullptr, Zir_SPGetUsername(sp_, "0"));
   Zir_SPPollUnregister(sp_, &gPoll);

   std::string log = ReadAll(Log_GetFileName());
   EXPECT_EQ(std::string::npos, log.find(secret, logStart));
}

// Copies the published tree into a second database and loads a remote instance from it. Each
// question goes to both instances and the answers are compared with each other; what the right
// answer is was settled by the tests above.
TEST_F(ZirSPDecisionTest, ARemoteCopyLoadedFromThePublishedTreeDecidesAlike)
{
   AddVms();
   // Set before the copy, so the name travels with the tree. The remote instance is then made
   // active by its own call before its getter is asked for the name.
   Zir_SPSetKroUser(sp_, "kro");
   TarnDb *db2 = nullptr;
   TarnCtx *plain2 = nullptr;
   MakeDb(&db2, &plain2);
   ASSERT_GE(TarnUtil_CopyTree(plain_, plain2, "/access/vmuser/", "/access/vmuser/"), 0);
   ITarnSecPolicy *remote = nullptr;
   ASSERT_NO_FATAL_FAILURE(LoadRemote(db2, &remote));

   struct Case { const std::string *s; const char *path; int action; const char *value; } cases[] = {
      {&sOwner_, "/vm/#a/x/", TARN_ACTION_SET, "v"},
      {&sOwner_, "/vm/#a/cmd/##1/op/", TARN_ACTION_SET, "setCfgState"},
      {&sOwner_, "/vm/#b/cmd/##1/op/", TARN_ACTION_SET, "setCfgState"},
      {&sOther_, "/vm/#a/x/", TARN_ACTION_GET, nullptr},
      {&sOther_, "/host2/#h/vms/list/#10/name/", TARN_ACTION_GET, nullptr},
      {&sOther_, "/host2/#h/vms/list/#1/name/", TARN_ACTION_GET, nullptr},
      {&sRoot_, "/access/vmuser/x/", TARN_ACTION_SET, "v"},
      {&sOwner_, "/access/vmuser/x/", TARN_ACTION_SET, "v"},
   };
   for (const Case &c : cases) {
      TarnSecId a = 0, b = 0;
      EXPECT_EQ(Access(c.s->c_str(), c.path, c.action, c.value),
                remote->GetSecAccess(remote, c.s->c_str(), c.path, (TarnAction)c.action, c.value,
                                     &a, &b))
         << *c.s << " " << c.path;
   }
   char *name = Zir_SPGetUsername(remote, sOwner_.c_str());
   EXPECT_STREQ(owner_.c_str(), name);
   free(name);
   Zir_SPSetKroUserActive(remote, TRUE);
   EXPECT_STREQ("kro", Zir_SPGetKroUser(remote));
   // Removing a VM the instance does not know must be harmless here too.
   Zir_SPRemoveVM(remote, "/never/added.ryx");
   Tarn_FreeCtx(plain2);
   Tarn_ReleaseDb(db2);
}

}  // namespace

namespace {

TEST_F(ZirSPTest, ARemoteInstanceLoadsAnEmptyTree)
{
   TarnDb *db2 = nullptr;
   TarnCtx *plain2 = nullptr;
   MakeDb(&db2, &plain2);
   ITarnSecPolicy *remote = nullptr;
   ASSERT_NO_FATAL_FAILURE(LoadRemote(db2, &remote));
   ASSERT_EQ(kOk, Zir_SPPollRegister(remote, &gPoll));
   TarnSecId a = 0, b = 0;
   // With no session loaded, even "0", the first id given out elsewhere, may not read "/".
   EXPECT_EQ(kNo, remote->GetSecAccess(remote, "0", "/", TARN_ACTION_GET, nullptr, &a, &b));
   Zir_SPPollUnregister(remote, &gPoll);
   Tarn_FreeCtx(plain2);
   Tarn_ReleaseDb(db2);
}

/*
 * A publisher's record the copy cannot use is left out, and the rest of
 * the tree still loads: session 1 and VM #a are sound in every case.
 */
TEST_F(ZirSPTest, ARemoteCopyLeavesOutRecordsItCannotUse)
{
   struct Case {
      const char *name;
      // Most records lack one node or hold one bad value. The far position and the far id,
      // 2000000000, still fit in 32 bits, so they are turned down for being out of range and not
      // for overflowing. The hostRights of 64 lies outside the bits 1, 2 and 4 seen in the tests
      // above.
      std::vector<std::pair<const char *, const char *>> rows;   /* below /access/vmuser/ */
      bool session2;                                              /* a session 2 is there */
   } cases[] = {
      {"vm without cfg", {{"vm/#2/vmPath", "/vm/#b"}, {"vm/#2/pos", "2"}}, false},
      {"vm without pos", {{"vm/#2/cfg", "/b.ryx"}, {"vm/#2/vmPath", "/vm/#b"}}, false},
      {"vm path without key", {{"vm/#2/cfg", "/b.ryx"}, {"vm/#2/vmPath", "/vm/b"}, {"vm/#2/pos", "2"}},
       false},
      {"vm path ending in /", {{"vm/#2/cfg", "/b.ryx"}, {"vm/#2/vmPath", "/vm/#b/"}, {"vm/#2/pos", "2"}},
       false},
      {"far vm position", {{"vm/#2/cfg", "/b.ryx"}, {"vm/#2/vmPath", "/vm/#b"}, {"vm/#2/pos", "2000000000"}},
       false},
      {"session without name", {{"user/#2/userId", "2"}, {"user/#2/hostRights", "1"}}, false},
      {"session without id", {{"user/#2/username", "b"}, {"user/#2/hostRights", "1"}}, false},
      {"far session id", {{"user/#2/username", "b"}, {"user/#2/userId", "2000000000"}}, false},
      {"session of unknown rights", {{"user/#2/username", "b"}, {"user/#2/userId", "2"},
                                     {"user/#2/hostRights", "64"}}, false},
      /* Rights not published are none, not the declared -1. */
      {"session without rights", {{"user/#2/username", "b"}, {"user/#2/userId", "2"},
                                  {"user/#2/vmList/#1/pos", "1"}}, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TarnDb *db2 = nullptr;
      TarnCtx *plain2 = nullptr;
      // Each case gets a database of its own, so no record from an earlier one can stand in for
      // the part that is left out.
      MakeDb(&db2, &plain2);
      const std::pair<const char *, const char *> sound[] = {
         {"vm/#1/cfg", "/a.ryx"}, {"vm/#1/vmPath", "/vm/#a"}, {"vm/#1/pos", "1"},
         {"user/#1/username", "a"}, {"user/#1/userId", "1"}, {"user/#1/hostRights", "1"},
         {"user/#1/vmList/#1/pos", "1"}, {"user/#1/vmList/#1/vmRights", "7"},
      };
      // These rows are the same in each case. If one bad record made the whole load fail, session
      // 1 would lose its access and the first check below would show it.
      for (const auto &r : sound) {
         ASSERT_EQ(kOk, Tarn_Set(plain2, (std::string("/access/vmuser/") + r.first).c_str(), r.second));
      }
      for (const auto &r : c.rows) {
         ASSERT_EQ(kOk, Tarn_Set(plain2, (std::string("/access/vmuser/") + r.first).c_str(), r.second));
      }
      ITarnSecPolicy *remote = nullptr;
      ASSERT_NO_FATAL_FAILURE(LoadRemote(db2, &remote));
      TarnSecId a = 0, b = 0;
      EXPECT_EQ(kOk, remote->GetSecAccess(remote, "1", "/vm/#a/", TARN_ACTION_GET, nullptr, &a, &b));
      EXPECT_EQ(kOk, remote->GetSecAccess(remote, "1", "/host2/#h/util/", TARN_ACTION_GET, nullptr, &a, &b));
      DblLnkLst_Links *users = Zir_SPGetUserList(remote, "/b.ryx");
      EXPECT_EQ(nullptr, users) << "VM #b is not loaded";
      Zir_SPFreeUserList(users);
      char *name = Zir_SPGetUsername(remote, "2");
      // Only the last case leaves session 2 in place. In the others the name must be null, which
      // means the record was skipped as a whole.
      EXPECT_EQ(c.session2, name != nullptr);
      free(name);
      // Session 2 is refused whether it was left out or loaded without rights. Read as a mask, the
      // declared default of -1 has every bit set and would grant everything.
      EXPECT_EQ(kNo, remote->GetSecAccess(remote, "2", "/vm/#a/", TARN_ACTION_GET, nullptr, &a, &b));
      EXPECT_EQ(kNo, remote->GetSecAccess(remote, "2", "/host2/#h/util/", TARN_ACTION_GET, nullptr, &a, &b));
      Tarn_FreeCtx(plain2);
      Tarn_ReleaseDb(db2);
   }
}

}  // namespace


namespace {

// Puts the fixture's own policy on the requesting side, where sessions are opened by posting a
// command to the tree and waiting for an executor to answer.
class ZirSPRemoteTest : public ZirSPTest {
protected:
   void SetUp() override
   {
      ZirSPTest::SetUp();
      Zir_SPSetPolicyLoc(sp_, FALSE);
      Zir_SPSetHostId(sp_, "/host2/#h/");
      // The timeout is a global shared by the whole program. It is saved here and put back in
      // TearDown, so a test that shortens it does not change the wait of those after it.
      oldTimeout_ = gZirSPCmdTimeoutUs;
   }
   void TearDown() override
   {
      gZirSPCmdTimeoutUs = oldTimeout_;
      ZirSPTest::TearDown();
   }

   /* The first command element, "" when there is none. */
   static std::string FirstCommand(TarnCtx *ctx)
   {
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      // Asking for the sibling after the open index "##" yields the first element. The path comes
      // back relative to the context, so it is made absolute and given a closing slash.
      if (Tarn_GetNextSibling(ctx, "/access/vmuser/cmd/##", rel) != TARN_S_OK ||
          Tarn_GetAbsPath(ctx, rel, abs) != TARN_S_OK) {
         return "";
      }
      std::string e = abs;
      return e.back() == '/' ? e : e + "/";
   }

   uint32_t oldTimeout_ = 0;
};

TEST_F(ZirSPRemoteTest, RequesterGetsTheExecutorsIdAndDropsThePassword)
{
   const char *secret = "pw-remote-Kd93-never-logged";
   size_t logStart = ReadAll(Log_GetFileName()).size();
   // Shared by both threads, hence atomic. seenPasswd is a plain string, because it is read only
   // after the join.
   std::atomic<bool> stop{false};
   std::string seenPasswd;
   // Plays the answering side on a thread of its own, since the request blocks the calling thread
   // until it is answered. It also has its own context instead of sharing plain_.
   std::thread executor([&]() {
      TarnCtx *ctx = nullptr;
      if (Tarn_AllocCtx(db_, &ctx) != TARN_S_OK) {
         return;
      }
      // Looks up to 1000 times at 10 ms apart, about ten seconds, so the thread ends even if no
      // command turns up.
      for (int i = 0; i < 1000 && !stop; i++) {
         std::string e = FirstCommand(ctx);
         char op[32] = "";
         if (!e.empty() && Tarn_Get(ctx, (e + "op").c_str(), op, sizeof op) == TARN_S_OK &&
             strcmp(op, "createSession") == 0) {
            char pw[64] = "";
            Tarn_Get(ctx, (e + "op/createSession/in/passwd").c_str(), pw, sizeof pw);
            seenPasswd = pw;
            // The id and the status go in together. Written separately, the requester could see
            // "done" before the id is there.
            Tarn_BeginTransaction(ctx);
            Tarn_SetInt(ctx, (e + "op/createSession/out/id").c_str(), 5);
            Tarn_Set(ctx, (e + "status").c_str(), "done");
            Tarn_EndTransaction(ctx, TRUE);
            break;
         }
         usleep(10000);
      }
      Tarn_FreeCtx(ctx);
   });
   EXPECT_EQ(5, Zir_SPCreateRemoteUserSession(sp_, "nobody", secret));
   // Ends the executor early when the request came back without its answer, so that the join need
   // not wait for the loop to run out.
   stop = true;
   executor.join();
   EXPECT_EQ(secret, seenPasswd);
   EXPECT_EQ("", FirstCommand(plain_)) << "the command goes, its password with it";
   EXPECT_EQ(std::string::npos, ReadAll(Log_GetFileName()).find(secret, logStart));
}

TEST_F(ZirSPRemoteTest, UnansweredRequestsTimeOut)
{
   // 1.5 seconds in microseconds, in place of the 300 seconds the policy waits by itself.
   gZirSPCmdTimeoutUs = 1500000;
   size_t logStart = ReadAll(Log_GetFileName()).size();
   EXPECT_EQ(-1, Zir_SPCreateRemoteUserSession(sp_, "nobody", "pw"));
   std::string log = ReadAll(Log_GetFileName()).substr(logStart);
   EXPECT_NE(std::string::npos, log.find("SP: Cmd timed out: 1500000"));
   EXPECT_NE(std::string::npos, log.find("SP: Create remote session failed"));
   EXPECT_EQ("", FirstCommand(plain_)) << "the command goes, its password with it";
   // Posting a logout counts as success although nobody answers it. It comes after the check for
   // an empty command list because it leaves an element of its own there.
   EXPECT_TRUE(Zir_SPDestroyRemoteUserSession(sp_, 3));
}

/*
 * A destroySession is not waited for: its element goes with the next
 * command once it has its answer.  Commands still waiting for their answer
 * stay, and so does an answered login, whose requester is yet to read it.
 */
TEST_F(ZirSPRemoteTest, AnsweredLogoutsGoWithTheNextCommand)
{
   // Puts a command element straight into the tree, as other requesters and the executor would
   // have left it. A null status means the command is not answered yet.
   auto element = [&](const char *op, const char *status) {
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(kOk, Tarn_BeginTransaction(plain_));
      EXPECT_EQ(kOk, Tarn_NewArrayIndex(plain_, "/access/vmuser/cmd/##", rel));
      EXPECT_EQ(kOk, Tarn_GetAbsPath(plain_, rel, abs));
      std::string e = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
      EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "op").c_str(), op));
      if (status != nullptr) {
         EXPECT_EQ(kOk, Tarn_Set(plain_, (e + "status").c_str(), status));
      }
      EXPECT_EQ(kOk, Tarn_EndTransaction(plain_, TRUE));
      return e;
   };
   const struct {
      const char *op, *status;
      bool stays;
   } cases[] = {
      { "destroySession", "done", false },
      { "destroySession", "error", false },
      { "destroySession", nullptr, true },
      { "createSession", nullptr, true },
      { "createSession", "done", true },
   };
   std::vector<std::string> elems;
   for (const auto &c : cases) {
      elems.push_back(element(c.op, c.status));
   }
   // Only a new command clears away old ones, so this logout is what sets off the removal checked
   // below.
   EXPECT_TRUE(Zir_SPDestroyRemoteUserSession(sp_, 3));
   for (size_t i = 0; i < elems.size(); i++) {
      EXPECT_EQ(cases[i].stays ? kOk : TARN_S_FALSE, Tarn_IsSet(plain_, (elems[i] + "op").c_str()))
         << cases[i].op << " " << (cases[i].status != nullptr ? cases[i].status : "unanswered");
   }
   int32_t n = 0;
   ASSERT_EQ(kOk, Tarn_GetArraySize(plain_, "/access/vmuser/cmd/##", &n));
   // Five were put in, the two answered logouts are gone, and one was added: 5 - 2 + 1 = 4.
   EXPECT_EQ(4, n) << "the three that stay, and the logout just posted";
}

TEST_F(ZirSPRemoteTest, ARequestWithItsOwnWaitEndsThenAndSaysSo)
{
   /* Looks every millisecond instead of every second. */
   Zir_SPSetWaitCB(sp_, [](int32_t *left) {
      // The callback does the waiting and the counting: each call sleeps and takes one from what
      // is left, stopping at 0.
      usleep(1000);
      *left = *left > 1 ? *left - 1 : 0;
   });
   TarnRet why = TARN_S_OK;
   size_t logStart = ReadAll(Log_GetFileName()).size();
   // The monotonic clock is used so that a change of the system time during the wait cannot spoil
   // the measurement.
   struct timespec t0, t1;
   clock_gettime(CLOCK_MONOTONIC, &t0);
   // The fourth argument is this request's own limit in microseconds. The reason for the failure
   // comes back through the last one, since the return value is a plain -1.
   EXPECT_EQ(-1, Zir_SPCreateRemoteUserSessionEx(sp_, "nobody", "pw", 1000, &why));
   clock_gettime(CLOCK_MONOTONIC, &t1);
   EXPECT_EQ(TARN_E_TIMEOUT, why);
   Zir_SPSetWaitCB(sp_, NULL);
   EXPECT_LT(t1.tv_sec - t0.tv_sec, 2) << "its own wait, not the policy's";
   EXPECT_NE(std::string::npos, ReadAll(Log_GetFileName()).find("SP: Cmd timed out: 1000", logStart));
   EXPECT_EQ(300000000u, gZirSPCmdTimeoutUs) << "the policy's own wait is left as it was";
}

}  // namespace
