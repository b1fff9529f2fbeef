/*
 * Managed VMs, teams and hot fixes: managing and unmanaging around the
 * removal worker, the configuration file's write lock against another
 * process, what loading a configuration puts into the VM tree, locked
 * (encrypted) configurations, and the instance's shut-down.
 */
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../../../tests/peers/peerUtil.h"
#include "dict/dictionary.h"
#include "keySafe/keySafe.h"
#include "snapshot/tests/snapshotLockChild.h"
#include "vmhostsvcs/vmhsVMInt.h"
#include "vmhsTestUtil.h"

namespace {

using peers::NoDacOverride;

// Base of the tests here: it gives each one a scratch folder, short ways to write and manage
// configurations, and a launcher that only takes notes. Tests change state through the VMHS_ calls
// and check it in the tree with Get, in the instance's own lists, and from a second process
// (LockChild) that tries to take a file's write lock.
struct ManageTest : vmhstest::VmhsFixture {
   peers::TempDir tmp;
   int launches = 0;
   std::string launchedVm, launchedCfg;
   int launchedValue = 0;
   // The launch callback is a plain function with no pointer to the test, so it finds the fixture
   // here. It is set before the base SetUp and cleared only after the base TearDown, so a launch
   // during either still has somewhere to record.
   static ManageTest *current;

   VMHSLaunchFn Launcher() const override { return RecordLaunch; }
   void SetUp() override
   {
      current = this;
      VmhsFixture::SetUp();
   }
   void TearDown() override
   {
      VmhsFixture::TearDown();
      current = nullptr;
   }

   // Replaces any file of that name and returns its full path. The unnamed stream is destroyed at
   // the end of its statement, so the text is written out and the file closed before a caller
   // hands the path on.
   std::string Write(const std::string &name, const std::string &text)
   {
      std::string p = tmp / name;
      std::ofstream(p) << text;
      return p;
   }
   // The name doubles as the display name. The version picks the kind of VM: "7" is the older form
   // with undo points, "8" the one with snapshots.
   std::string Cfg(const std::string &name = "vm.ryx", const std::string &version = "8")
   {
      return Write(name, "config.version = \"" + version + "\"\ndisplayName = \"" + name +
                            "\"\n");
   }
   // Checks the result against expect without ending the test, and returns the VM's tree path. The
   // buffer starts empty, so a call that writes no path yields "" rather than stray bytes.
   std::string Manage(const std::string &cfg, TarnRet expect = TARN_S_OK, uint32_t flags = 0,
                      int value = 0)
   {
      char path[TARN_PATH_SIZE] = "";
      EXPECT_EQ(expect, VMHS_ManageVM(vmhs, cfg.c_str(), flags, value, path)) << cfg;
      return path;
   }
   /* Runs the removal worker once, through the loop when the instance watches its queue. */
   void RunRemovals()
   {
      // With a watched queue the loop has to dispatch the worker; without one nothing would ever
      // run it, so it is called directly.
      if (vmhs->wakeQInit) {
         Pump();
      } else {
         VMHSProcessRemovals(vmhs);
      }
   }
   std::string LastError()
   {
      // lastError is null while there is no error, and a std::string must not be built from a null
      // pointer.
      const char *e = vmhs->lastError;
      return e != nullptr ? e : "";
   }
   static TarnRet RecordLaunch(VMHS *, const char *vmPath, const char *cfgPath, int value)
   {
      current->launches++;
      current->launchedVm = vmPath;
      current->launchedCfg = cfgPath;
      current->launchedValue = value;
      // Fails on purpose after recording: the launch test still expects TARN_S_OK from managing,
      // which shows that a failed launch is not passed on.
      return TARN_E_FAIL;
   }
};
ManageTest *ManageTest::current = nullptr;

struct MultiUserManageTest : ManageTest {
   // Without the single-user flag the owner of a configuration is looked up and no write lock is
   // taken on it.
   uint32_t Flags() const override { return 0; }
};

TEST_F(ManageTest, ManagingTwiceKeepsOneEntryAndLoadsTheTree)
{
   std::string cfg = Cfg();
   std::string vmPath = Manage(cfg);
   ASSERT_FALSE(vmPath.empty());
   char again[TARN_PATH_SIZE];
   // The same file spelled with "/./" must lead to the same tree path, so paths are brought to one
   // form before they are compared.
   ASSERT_EQ(TARN_S_OK, VMHS_GetVMPath(vmhs, (tmp.path + "/./vm.ryx").c_str(), again));
   EXPECT_EQ(vmPath, again);

   EXPECT_EQ("ok", Get(vmPath + "cfgStatus"));
   EXPECT_EQ("1", Get(vmPath + "present"));
   EXPECT_EQ("0", Get(vmPath + "ryxMounted"));
   EXPECT_EQ(cfg, Get(vmPath + "cfgPath"));
   EXPECT_EQ("stopped", Get(vmPath + "status"));
   EXPECT_EQ("8", Get(vmPath + "ryx/cfgVersion"));
   EXPECT_EQ("0", Get(vmPath + "ryx/readOnlyCfg"));
   EXPECT_EQ(root, Get(vmPath + "host"));
   /* Single-user consoles do not look owners up. */
   EXPECT_EQ("", Get(vmPath + "user/username"));

   // TARN_S_FALSE is the answer for a file that is already managed. The doubled slash is one more
   // spelling of the same file, so the list must stay at one entry.
   EXPECT_EQ(vmPath, Manage(tmp.path + "//vm.ryx", TARN_S_FALSE));
   EXPECT_EQ(1u, vmhs->vms.size());
   VMHSManagedVM *vm = VMHSFindVM(vmhs, vmPath.c_str());
   ASSERT_NE(nullptr, vm);
   EXPECT_EQ(cfg, vm->cfgPath);
   EXPECT_EQ(nullptr, VMHSFindVM(vmhs, "/vm/#nothing/"));

   // A missing file name is an invalid argument, while a missing instance or an unknown VM path is
   // only TARN_S_FALSE, meaning there was nothing to do.
   EXPECT_EQ(TARN_E_INVALID_ARG, VMHS_ManageVM(vmhs, NULL, 0, 0, NULL));
   EXPECT_EQ(TARN_E_INVALID_ARG, VMHS_GetVMPath(vmhs, NULL, again));
   EXPECT_EQ(TARN_S_FALSE, VMHS_GetVMPath(NULL, cfg.c_str(), again));
   EXPECT_EQ(TARN_S_FALSE, VMHS_UnmanageVM(vmhs, "/vm/#nothing/", TRUE));
}

TEST_F(ManageTest, ManagingAgainBeforeTheWorkerRanKeepsEntryAndTree)
{
   std::string cfg = Cfg();
   std::string vmPath = Manage(cfg);
   VMHSManagedVM *vm = VMHSFindVM(vmhs, vmPath.c_str());
   // A marker set by hand: nothing in this configuration says "suspended", so finding the value
   // later proves that the tree was not loaded a second time.
   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (vmPath + "ryx/execState/val").c_str(), "suspended"));

   // Unmanaging only marks the entry; the worker removes it later. Managing the file again in
   // between takes the mark back, and returns TARN_S_OK rather than TARN_S_FALSE because the VM
   // was on its way out.
   ASSERT_EQ(TARN_S_OK, VMHS_UnmanageVM(vmhs, vmPath.c_str(), TRUE));
   Manage(cfg, TARN_S_OK);
   RunRemovals();
   // The pointer itself must match: the old entry was kept, not freed and replaced by an equal
   // one.
   EXPECT_EQ(vm, VMHSFindVM(vmhs, vmPath.c_str()));
   EXPECT_FALSE(vm->removePending);
   /* Nothing was reloaded. */
   EXPECT_EQ("suspended", Get(vmPath + "ryx/execState/val"));
   EXPECT_EQ("ok", Get(vmPath + "cfgStatus"));
   {
      // The lock must have been held all along, so another process cannot get it. The inner scope
      // ends this child before the removal below is tested with a new one.
      LockChild other({ { cfg, false } });
      EXPECT_FALSE(other.locked_);
   }

   /* Removal with the subtree: the entry, its tree and the lock go. */
   ASSERT_EQ(TARN_S_OK, VMHS_UnmanageVM(vmhs, vmPath.c_str(), TRUE));
   RunRemovals();
   EXPECT_EQ(nullptr, VMHSFindVM(vmhs, vmPath.c_str()));
   EXPECT_EQ("", Get(vmPath + "cfgPath"));
   EXPECT_EQ("", Get(vmPath + "cfgStatus"));
   LockChild other({ { cfg, false } });
   EXPECT_TRUE(other.locked_);
}

TEST_F(ManageTest, ConfigurationLockedByAnotherProcessIsRefused)
{
   std::string cfg = Cfg();
   // The odd spelling is deliberate: the error text must quote the path as the caller gave it, not
   // the tidied form kept in the entry.
   std::string given = tmp.path + "/./vm.ryx";
   char vmPath[TARN_PATH_SIZE];
   {
      LockChild other({ { cfg, false } });
      ASSERT_TRUE(other.locked_);
      ASSERT_EQ(TARN_E_MESSAGE, VMHS_ManageVM(vmhs, given.c_str(), 0, 0, vmPath));
      std::string text = LastError();
      EXPECT_NE(std::string::npos, text.find("Failed to obtain a write lock on the virtual "
                                             "machine's configuration file:\n" + given + "\n"))
         << text;
      EXPECT_NE(std::string::npos, text.find("may already be in use")) << text;
      EXPECT_TRUE(vmhs->vms.empty());
      // The tree path is filled in even when managing is refused, which lets the test look there
      // and find that nothing was left behind.
      EXPECT_EQ("", Get(std::string(vmPath) + "cfgStatus"));
   }
   /* Once the holder is gone the file is free again. */
   EXPECT_EQ(vmPath, Manage(given));
   // A later success also clears the error text of the refused attempt.
   EXPECT_EQ("", LastError());
}

TEST_F(ManageTest, ALockThatCannotBeMadeTellsItsCauseNotInUse)
{
   /* A folder closed to the user, as another user's home is: no lock files can go there. */
   ASSERT_EQ(0, mkdir((tmp / "closed").c_str(), 0700));
   // All four files have to be written while the folder is still open; after the chmod below
   // nothing can be created in it.
   std::string unreadable = Write("closed/unreadable.ryx", "config.version = \"8\"\n");
   std::string readable = Write("closed/readable.ryx", "config.version = \"8\"\n");
   std::string left = Write("closed/left.ryx", "config.version = \"8\"\n");
   std::string leftByDead = Write("closed/leftByDead.ryx", "config.version = \"8\"\n");
   // Yields a process ID that belonged to a real process which has ended. The child leaves with
   // _exit so that it does not run the test program's exit handlers, and waitpid reaps it, as an
   // unreaped child would still count as existing.
   pid_t dead = fork();
   if (dead == 0) {
      _exit(0);
   }
   waitpid(dead, NULL, 0);
   // A local lock file's ID line: the pid alone.
   auto idLine = [](pid_t pid) {
      char line[16];
      // The ID is right-aligned in ten columns: 1234 becomes six spaces, "1234" and a newline.
      // That is 11 characters and the terminator, which fit the 16 bytes.
      snprintf(line, sizeof line, "%10d\n", (int)pid);
      return std::string(line);
   };
   Write("closed/left.ryx.WRITELOCK", idLine(getpid()));
   Write("closed/leftByDead.ryx.WRITELOCK", idLine(dead));
   const std::string closed = "the folder " + (tmp / "closed") + " cannot be written to (Permission denied)";
   // This file cannot even be read, so its case must report the failed open and never get as far
   // as the lock.
   ASSERT_EQ(0, chmod(unreadable.c_str(), 0));
   // Mode 0500 still lets the user list the folder and read its files, but not add or remove
   // entries. Lock files can therefore be neither made nor cleaned up.
   ASSERT_EQ(0, chmod((tmp / "closed").c_str(), 0500));
   // Each row is a file, the exact error text and the call that must produce it. The lambdas
   // capture nothing, so they convert to the plain function pointer. readable.ryx appears twice
   // because only the words "virtual machine's" and "package's" tell a VM from a team.
   const struct {
      std::string cfg, text;
      TarnRet (*manage)(VMHS *, const char *);
   } cases[] = {
      {unreadable, "Cannot open file \"" + unreadable + "\": Permission denied.\n",
       [](VMHS *v, const char *c) { return VMHS_ManageVM(v, c, 0, 0, NULL); }},
      {readable, "Failed to obtain a write lock on the virtual machine's configuration file:\n" + readable +
                    "\n\nIts lock file " + readable + ".WRITELOCK cannot be made: " + closed + ".\n",
       [](VMHS *v, const char *c) { return VMHS_ManageVM(v, c, 0, 0, NULL); }},
      {readable, "Failed to obtain a write lock on the package's configuration file:\n" + readable +
                    "\n\nIts lock file " + readable + ".WRITELOCK cannot be made: " + closed + ".\n",
       [](VMHS *v, const char *c) { return VMHS_ManageProj(v, c, 0, NULL); }},
      // A lock file left behind is named with who left it: this console, or one that ended.
      {left, "Failed to obtain a write lock on the virtual machine's configuration file:\n" + left +
                "\n\nIts lock file " + left + ".WRITELOCK, left by this console, cannot be removed: " +
                closed + ".\n",
       [](VMHS *v, const char *c) { return VMHS_ManageVM(v, c, 0, 0, NULL); }},
      {leftByDead, "Failed to obtain a write lock on the virtual machine's configuration file:\n" + leftByDead +
                      "\n\nIts lock file " + leftByDead + ".WRITELOCK, left by process " +
                      std::to_string(dead) + ", which has ended, cannot be removed: " + closed + ".\n",
       [](VMHS *v, const char *c) { return VMHS_ManageVM(v, c, 0, 0, NULL); }},
   };
   {
      // Root normally passes file mode checks, which would make every case succeed. The guard
      // gives up that privilege for this block; where root cannot do so, the test is skipped.
      NoDacOverride noOverride;
      if (geteuid() == 0 && !noOverride.ok) {
         chmod((tmp / "closed").c_str(), 0700);
         GTEST_SKIP() << "root that cannot give up overriding file modes";
      }
      for (const auto &c : cases) {
         EXPECT_EQ(TARN_E_MESSAGE, c.manage(vmhs, c.cfg.c_str())) << c.text;
         // The whole text is compared, so an extra "may already be in use" hint would fail the
         // case too.
         EXPECT_EQ(c.text, LastError());
      }
   }
   EXPECT_TRUE(vmhs->vms.empty());
   EXPECT_TRUE(vmhs->projs.empty());
   // Opened again because a user without the override could not delete the files inside while the
   // folder is closed to writing.
   ASSERT_EQ(0, chmod((tmp / "closed").c_str(), 0700));
}

// Covers a file that exists but does not parse, with an unclosed quote and control characters, and
// one that does not exist.
TEST_F(ManageTest, FailedLoadLeavesNothingBehind)
{
   std::string cfg = Write("bad.ryx", "this is not = a \"configuration\n\x01\x02");
   std::string missing = tmp / "missing.ryx";
   for (const std::string &p : { cfg, missing }) {
      char vmPath[TARN_PATH_SIZE];
      // Error codes are negative while TARN_S_OK and TARN_S_FALSE are not, so this accepts any
      // failure but neither success code.
      EXPECT_GT(0, VMHS_ManageVM(vmhs, p.c_str(), VMHS_MANAGE_LAUNCH, 0, vmPath)) << p;
      EXPECT_TRUE(vmhs->vms.empty());
      EXPECT_EQ("", Get(std::string(vmPath) + "cfgStatus"));
      // The lock has to be free after a failed load, even for the name that has no file behind it.
      LockChild other({ { p, false } });
      EXPECT_TRUE(other.locked_) << p;
   }
}

TEST_F(ManageTest, ReadOnlyConfigurationIsMarked)
{
   std::string cfg = Cfg();
   ASSERT_EQ(0, chmod(cfg.c_str(), 0444));
   std::string vmPath;
   {
      // Needed only while the VM is managed, since that is when write access is judged. The values
      // read afterwards come from the tree.
      NoDacOverride noOverride;
      if (geteuid() == 0 && !noOverride.ok) {
         GTEST_SKIP() << "root that cannot give up overriding file modes";
      }
      vmPath = Manage(cfg);
   }
   EXPECT_EQ("ok", Get(vmPath + "cfgStatus"));
   EXPECT_EQ("1", Get(vmPath + "ryx/readOnlyCfg"));
}

TEST_F(ManageTest, LaunchBitStartsTheProcessAfterLoading)
{
   std::string cfg = Cfg();
   // Managed under an untidy path so that the checks below can tell which form reaches the
   // launcher: it must be the one stored in the entry. 42 is just a value to recognise when it is
   // passed through.
   std::string vmPath = Manage(tmp.path + "/./vm.ryx", TARN_S_OK, VMHS_MANAGE_LAUNCH, 42);
   /* The launcher's own failure does not undo the management. */
   EXPECT_EQ(1, launches);
   EXPECT_EQ(vmPath, launchedVm);
   EXPECT_EQ(VMHSFindVM(vmhs, vmPath.c_str())->cfgPath, launchedCfg);
   // rfind with position 0 can match only at the start, so this tests that the path begins with
   // the scratch folder.
   EXPECT_EQ(0, launchedCfg.rfind(tmp.path, 0));
   EXPECT_EQ(42, launchedValue);
   EXPECT_EQ("ok", Get(vmPath + "cfgStatus"));
   VMHSManagedVM *vm = VMHSFindVM(vmhs, vmPath.c_str());
   ASSERT_NE(nullptr, vm);
   EXPECT_EQ(VMHS_MANAGE_LAUNCH, vm->manageFlags);
   EXPECT_EQ(42, vm->value);
   /* Already managed: no second launch. */
   Manage(cfg, TARN_S_FALSE, VMHS_MANAGE_LAUNCH, 42);
   // The opposite case: a VM that is new but comes without the launch bit. Neither call may add to
   // the count, which stays at 1.
   Manage(Cfg("other.ryx"), TARN_S_OK, 0, 1);
   EXPECT_EQ(1, launches);
}

TEST_F(ManageTest, LoadingShowsTheStoppedStateOfTheVM)
{
   std::string cfg = Cfg();
   std::string vmPath = Manage(cfg);
   /* A process that went away left "poweredOn" behind. */
   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (vmPath + "ryx/execState/val").c_str(), "poweredOn"));
   // Reloading corrects the execution state but must keep this number. 17 is set by hand so that a
   // reset would show.
   ASSERT_EQ(TARN_S_OK, Tarn_SetInt(client, (vmPath + "ryx/cfgState/val/generationNo").c_str(),
                                    17));
   ASSERT_EQ(TARN_S_OK, VMHS_ReloadConfigState(vmhs, cfg.c_str()));
   EXPECT_EQ("poweredOff", Get(vmPath + "ryx/execState/val"));
   EXPECT_EQ("17", Get(vmPath + "ryx/cfgState/val/generationNo"));

   /* While a process is mounted its tree is left alone. */
   VMHSManagedVM *vm = VMHSFindVM(vmhs, vmPath.c_str());
   // No process is really running; the state is set by hand to make the reload believe one is
   // mounted. It goes back to idle below so that shutting down does not meet a mounted VM.
   vm->state = VMHSVM_MOUNTED;
   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (vmPath + "ryx/execState/val").c_str(), "poweredOn"));
   ASSERT_EQ(TARN_S_OK, VMHS_ReloadConfigState(vmhs, cfg.c_str()));
   EXPECT_EQ("poweredOn", Get(vmPath + "ryx/execState/val"));
   vm->state = VMHSVM_IDLE;

   // The file exists and is well formed, but a reload works only on a VM that is already managed.
   EXPECT_EQ(TARN_E_INVALID_ARG, VMHS_ReloadConfigState(vmhs, Cfg("notManaged.ryx").c_str()));
}

TEST_F(ManageTest, LegacyVMShowsItsUndoPointState)
{
   std::string cfg = Cfg("old.ryx", "7");
   // Shares the base name of old.ryx, which is how it is found. Its content is mere text, so its
   // presence alone makes the VM show as suspended.
   Write("old.ryss", "suspended state");
   std::string vmPath = Manage(cfg);
   EXPECT_EQ("ok", Get(vmPath + "cfgStatus"));
   EXPECT_EQ("7", Get(vmPath + "ryx/cfgVersion"));
   EXPECT_EQ("suspended", Get(vmPath + "ryx/execState/val"));
   EXPECT_EQ("0", Get(vmPath + "ryx/caps/hasIndependentDisks"));
   EXPECT_EQ("0", Get(vmPath + "ryx/caps/forceAutoRevert"));

   /* Without the suspend file it is powered off again. */
   ASSERT_EQ(0, unlink((tmp / "old.ryss").c_str()));
   // The state is worked out anew at each load, so deleting the file shows only after a reload.
   ASSERT_EQ(TARN_S_OK, VMHS_ReloadConfigState(vmhs, cfg.c_str()));
   EXPECT_EQ("poweredOff", Get(vmPath + "ryx/execState/val"));
}

/* A configuration encrypted for the password by the dictionary writer. */
static void
WriteEncryptedCfg(const std::string &path, const std::string &text, const char *password)
{
   // A failed ASSERT in here returns from this helper alone; the calling test records the failure
   // and goes on.
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_Create(&ring));
   ASSERT_EQ(KEYSAFE_ERROR_SUCCESS, KeySafeUserRing_AddPassword(ring, password));
   Dictionary *d = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromString(d, text.c_str(), 0, FALSE));
   // The keys must be set before the write, as it is the dictionary's state at that moment that
   // decides whether the file comes out encrypted.
   ASSERT_TRUE(Dictionary_Rekey(d, ring));
   ASSERT_TRUE(Dictionary_Write(d, path.c_str()));
   Dictionary_Free(d);
   KeySafeUserRing_Destroy(ring);
}

/*
 * Version 7 keeps undo points, version 8 snapshots: the snapshot library
 * must open the configuration with the key the unlock found, or the VM
 * stays unusable.
 */
TEST_F(ManageTest, EncryptedConfigurationStaysLockedUntilUnlocked)
{
   for (const char *version : { "7", "8" }) {
      SCOPED_TRACE(version);
      std::string cfg = tmp / ("secret" + std::string(version) + ".ryx");
      WriteEncryptedCfg(cfg,
                        "config.version = \"" + std::string(version) +
                           "\"\nguestOS = \"other\"\ndisplayName = \"secret\"\n",
                        "open sesame");

      // Managing a locked configuration counts as success: the entry exists and its path is known,
      // but nothing read from the encrypted part, such as cfgVersion, may appear yet.
      std::string vmPath = Manage(cfg);
      EXPECT_EQ("locked", Get(vmPath + "cfgStatus"));
      EXPECT_EQ("passphrase", Get(vmPath + "cfgStatus/locked/reason"));
      EXPECT_EQ("1", Get(vmPath + "present"));
      EXPECT_EQ(cfg, Get(vmPath + "cfgPath"));
      EXPECT_EQ(TARN_S_FALSE, Tarn_IsSet(client, (vmPath + "ryx/cfgVersion").c_str()));

      // A wrong password must fail and change nothing, so that the right one can still be tried
      // afterwards.
      EXPECT_GT(0, VMHS_UnlockVM(vmhs, vmPath.c_str(), "wrong", NULL, NULL));
      EXPECT_EQ("locked", Get(vmPath + "cfgStatus"));
      EXPECT_EQ(TARN_S_FALSE, Tarn_IsSet(client, (vmPath + "ryx/cfgVersion").c_str()));

      ASSERT_EQ(TARN_S_OK, VMHS_UnlockVM(vmhs, vmPath.c_str(), "open sesame", NULL, NULL))
         << LastError();
      EXPECT_EQ("ok", Get(vmPath + "cfgStatus"));
      EXPECT_EQ(version, Get(vmPath + "ryx/cfgVersion"));
      // Unlocking twice is harmless: the second call has nothing to do and says so with
      // TARN_S_FALSE.
      EXPECT_EQ(TARN_S_FALSE, VMHS_UnlockVM(vmhs, vmPath.c_str(), "open sesame", NULL, NULL));

      // Only version 8 has snapshots. Taking one makes the program write the configuration again,
      // which tests that the key found by the unlock is also used for writing.
      if (strcmp(version, "8") == 0) {
         EXPECT_EQ("4", Get(vmPath + "snapshot/mru/maxItems"));
         /* A snapshot of the unlocked VM rewrites its configuration still encrypted. */
         std::string e = PostCmd(vmPath + "cmd/", "createSnapshot",
                                 { { "in/displayName", "first" } });
         ASSERT_TRUE(WaitStatus(e));
         EXPECT_EQ("done", Get(e + "status")) << Get(e + "status/error/errMsg");
         EXPECT_EQ("1", Get(e + "op/createSnapshot/out/snapshotUID"));
         // Two steps: snapshot/top holds the tree path of the newest snapshot, and the name is
         // read below that path.
         EXPECT_EQ("first", Get(Get(vmPath + "snapshot/top") + "displayName"));
         std::string text = peers::ReadFile(cfg);
         // guestOS was in the text that was encrypted, so finding the word in the file would mean
         // it had been written in the clear.
         EXPECT_EQ(std::string::npos, text.find("guestOS")) << text;
         Dictionary *d = Dictionary_Create();
         ASSERT_TRUE(Dictionary_Load(d, cfg.c_str(), 0));
         EXPECT_TRUE(Dictionary_IsEncrypted(d));
         Dictionary_Free(d);
         EXPECT_NE(std::string::npos,
                   peers::ReadFile(tmp / "secret8.rysd").find("snapshot0.displayName = \"first\""));
      }

      /* Once the worker freed the entry there is nothing to unlock. */
      ASSERT_EQ(TARN_S_OK, VMHS_UnmanageVM(vmhs, vmPath.c_str(), FALSE));
      RunRemovals();
      EXPECT_EQ(TARN_E_INVALID_ARG,
                VMHS_UnlockVM(vmhs, vmPath.c_str(), "open sesame", NULL, NULL));
      EXPECT_EQ("unmanaged", Get(vmPath + "cfgStatus"));
   }
}

TEST_F(ManageTest, UnmanageAllWaitsForWorkersAndLeavesTreesUnmanaged)
{
   std::string a = Cfg("a.ryx");
   std::string b = Cfg("b.ryx");
   std::string aPath = Manage(a);
   std::string bPath = Manage(b);
   std::string team = Write("t.rytm", "displayName = \"team\"\n");
   char teamPath[TARN_PATH_SIZE];
   ASSERT_EQ(TARN_S_OK, VMHS_ManageProj(vmhs, team.c_str(), 0, teamPath));

   // Static so that the lambda can reach it without a capture, which a plain function pointer
   // would not allow. Atomic because the worker sets it on another thread; it is reset below in
   // case the test runs more than once in a process.
   static std::atomic<bool> finished;
   finished = false;
   auto slow = [](TarnCtx *, const char *) {
      // Long enough that the command is normally still running when VMHS_UnmanageAll is called, so
      // the call really has to wait for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      finished = true;
   };
   ASSERT_EQ(TARN_S_OK, VMHSWorker_StartCmd(vmhs, (root + "util/file/cmd/##1/op/ls/").c_str(), NULL,
                                            slow));
   // Read beforehand, because the instance may be freed once everything is unmanaged and must not
   // be looked at after that.
   bool watched = vmhs->wakeQInit;
   VMHS_UnmanageAll(vmhs);
   EXPECT_TRUE(finished);
   if (watched) {
      // VMHS_UnmanageAll waits for commands but leaves the entries to the removal worker, so the
      // loop runs until the VM managed last is shown as unmanaged.
      EXPECT_TRUE(RunUntil([&] { return Get(bPath + "cfgStatus") == "unmanaged"; }));
   } else {
      VMHSProcessRemovals(vmhs);
   }
   vmhs = nullptr;   /* the removal worker freed it */
   EXPECT_EQ("unmanaged", Get(aPath + "cfgStatus"));
   EXPECT_EQ("unmanaged", Get(bPath + "cfgStatus"));
   EXPECT_EQ(a, Get(aPath + "cfgPath"));
   for (const std::string &p : { a, b, team }) {
      LockChild other({ { p, false } });
      EXPECT_TRUE(other.locked_) << p;
   }
   // A null instance must be accepted as nothing to do.
   VMHS_UnmanageAll(NULL);
}

TEST_F(ManageTest, TeamsAndHotFixes)
{
   // Lets teams and hot fixes go through the same steps: how to manage and unmanage one, how its
   // tree path begins and how its lock error starts. The hot fix call takes one more argument, so
   // a lambda fills that in with NULL to match the common signature.
   struct Case {
      const char *name;
      TarnRet (*manage)(VMHS *, const char *, int, char *);
      TarnRet (*unmanage)(VMHS *, const char *);
      const char *prefix;
      const char *inUse;
   };
   const Case cases[] = {
      { "t.rytm", VMHS_ManageProj, VMHS_UnmanageProj, "/proj/#",
        "Failed to obtain a write lock on the package's configuration file:\n" },
      { "h.ryhf",
        [](VMHS *v, const char *file, int flags, char *path) {
           return VMHS_ManageHotFix(v, file, flags, NULL, path);
        },
        VMHS_UnmanageHotFix, "/hotfix/#",
        "Failed to obtain a write lock on the hot fix's configuration file:\n" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string file = Write(c.name, "displayName = \"x\"\n");
      char path[TARN_PATH_SIZE];
      EXPECT_EQ(TARN_E_INVALID_ARG, c.manage(vmhs, "", 0, path));
      EXPECT_EQ(TARN_E_INVALID_ARG, c.manage(vmhs, NULL, 0, path));
      {
         LockChild other({ { file, false } });
         ASSERT_TRUE(other.locked_);
         EXPECT_EQ(TARN_E_MESSAGE, c.manage(vmhs, file.c_str(), 0, path));
         EXPECT_NE(std::string::npos, LastError().find(c.inUse + file + "\n")) << LastError();
      }
      ASSERT_EQ(TARN_S_OK, c.manage(vmhs, file.c_str(), 3, path));
      EXPECT_EQ(0, std::string(path).rfind(c.prefix, 0)) << path;
      EXPECT_EQ(TARN_S_FALSE, c.manage(vmhs, file.c_str(), 3, path));
      EXPECT_EQ(TARN_S_OK, c.unmanage(vmhs, path));
      // The worker has not run since the unmanage, so this takes back a pending removal, as with
      // VMs: TARN_S_OK, not TARN_S_FALSE.
      EXPECT_EQ(TARN_S_OK, c.manage(vmhs, file.c_str(), 3, path));
      EXPECT_EQ(TARN_S_OK, c.unmanage(vmhs, path));
      RunRemovals();
      // Now the worker has dropped the entry, and its old path is simply unknown.
      EXPECT_EQ(TARN_S_FALSE, c.unmanage(vmhs, path));
      LockChild other({ { file, false } });
      EXPECT_TRUE(other.locked_);
   }
   EXPECT_TRUE(vmhs->projs.empty());
   EXPECT_TRUE(vmhs->hotfixes.empty());

   char path[TARN_PATH_SIZE];
   std::string missing = tmp / "missing.rytm";
   EXPECT_EQ(TARN_E_MESSAGE, VMHS_ManageProj(vmhs, missing.c_str(), 0, path));
   EXPECT_EQ("The project file could not be found.\n", LastError());
   EXPECT_TRUE(vmhs->projs.empty());
   // A team file that was not found must not leave its lock behind either.
   LockChild other({ { missing, false } });
   EXPECT_TRUE(other.locked_);
}

TEST_F(MultiUserManageTest, OwnerOfTheConfigurationIsShown)
{
   std::string cfg = Cfg();
   uid_t owner = getuid();
   // Only root can give the file away. If that works, the expected owner differs from the user
   // running the test, which shows that the name comes from the file and not from the process;
   // otherwise both are the same user.
   if (owner == 0 && chown(cfg.c_str(), 65534, 65534) == 0) {
      owner = 65534;
   }
   struct passwd *pw = getpwuid(owner);
   ASSERT_NE(nullptr, pw);
   // Copied at once: getpwuid returns storage that a later lookup may overwrite, and managing the
   // VM does such a lookup.
   std::string name = pw->pw_name;
   std::string vmPath = Manage(cfg);
   EXPECT_EQ(name, Get(vmPath + "user/username"));
   /* No write lock without a single user. */
   LockChild other({ { cfg, false } });
   EXPECT_TRUE(other.locked_);
}

}  // namespace
