/*
 * The host's identity and setup/ values from a host configuration in a
 * fresh home directory: where the VM process programs come from, the
 * product and help values, SELinux, the mode without per-user files and
 * the disk library's tuning options.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "../../../tests/peers/peerUtil.h"
#include "disklib/diskLib.h"
#include "misc/url.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "uuid/uuid.h"
#include "vmhsTestUtil.h"

namespace {

/* Restores an environment variable on scope exit. */
struct SavedEnv {
   std::string name, value;
   // Tells a variable that was unset from one that was set to an empty string, so the destructor
   // can put back either state.
   bool had;
   explicit SavedEnv(const char *n) : name(n), had(getenv(n) != nullptr)
   {
      if (had) {
         // The value is copied because the pointer from getenv may stop being valid once the
         // variable is changed.
         value = getenv(n);
      }
   }
   ~SavedEnv()
   {
      if (had) {
         setenv(name.c_str(), value.c_str(), 1);
      } else {
         unsetenv(name.c_str());
      }
   }
};

/* No SMBIOS tables: the host id comes from the fallback, not from this machine. */
long NoSmbiosTable(void *, const char *, uint64_t, void *, size_t) { return -1; }

// Releases an option's string unless it is still the built-in one, which was not allocated.
// Pointers are compared, not text, so a configured value that happens to equal the default is
// still freed.
void
FreeOption(char **field, char *builtIn)
{
   if (*field != builtIn) {
      free(*field);
   }
}

/*
 * Each test starts instances with Start(config, flags); the host
 * configuration is the fresh home's ~/.qarsen/config.
 */
struct SetupTest : vmhstest::VmhsFixture {
   peers::TempDir tmp;
   // Both variables are recorded when the fixture is constructed, before SetUp changes them, and
   // put back when it is destroyed, after TearDown.
   SavedEnv home{ "HOME" }, ryx{ "QARSEN_RYX_FULLPATH" };
   uint32_t flags = VMHS_FLAG_SINGLE_USER;

   uint32_t Flags() const override { return flags; }

   // Prepares the surroundings without calling the base SetUp. The instance reads its
   // configuration as it starts, so that step is left to Start, which writes the file first.
   void SetUp() override
   {
      ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "home/.qarsen").c_str(), 0700), 0);
      setenv("HOME", (tmp / "home").c_str(), 1);
      keepHome = true;   /* the host configuration lives in this home */
      // A value from the caller's environment would otherwise decide the program paths.
      unsetenv("QARSEN_RYX_FULLPATH");
      UUID_SetSmbiosReader(NoSmbiosTable, nullptr);
      Log_Init((tmp / "test.log").c_str(), NULL, "setup");
   }

   // The instance is stopped before the log is closed and the table reader is reset, because it
   // may use both while it runs.
   void TearDown() override
   {
      Stop();
      Log_Exit();
      UUID_SetSmbiosReader(nullptr, nullptr);
      // These options are global to the process and a start changes them, so they return to the
      // defaults before the next test. The three strings are released first, since the structure
      // assignment overwrites their pointers.
      DiskLibMiscOptions &o = diskLibMiscOptions;
      const DiskLibMiscOptions &d = defaultDiskLibMiscOptions;
      FreeOption(&o.tmpShrinkDefragExtension, d.tmpShrinkDefragExtension);
      FreeOption(&o.defaultSimpleAioMgr, d.defaultSimpleAioMgr);
      FreeOption(&o.defaultUnbufAioMgr, d.defaultUnbufAioMgr);
      o = d;
   }

   // The order matters: the file has to be written and flags set before the base SetUp starts the
   // instance, which takes its flags from Flags().
   void Start(const std::string &config, uint32_t f = VMHS_FLAG_SINGLE_USER)
   {
      std::ofstream(tmp / "home/.qarsen/config") << config;
      flags = f;
      VmhsFixture::SetUp();
   }

   // May run more than once in a test, since TearDown calls it again after a test that stops its
   // own instances. Clearing the pointers keeps them from dangling until the next start.
   void Stop()
   {
      VmhsFixture::TearDown();
      db = nullptr;
      poll = nullptr;
      client = nullptr;
   }

   // Flushes first, so that buffered messages are in the file when it is read.
   std::string LogText()
   {
      Log_Flush();
      return peers::ReadFile(tmp / "test.log");
   }

   static std::string HostPath(const char *id)
   {
      char buf[TARN_PATH_SIZE];
      EXPECT_EQ(TarnVmCfg_GetHostPath(id, buf), TARN_S_OK);
      return buf;
   }
};

TEST_F(SetupTest, ProgramPathSources)
{
   // The rows show which source wins. With nothing set, both paths lie under the built-in library
   // directory; libdir moves both; the two fullpath settings override libdir; and the environment
   // variable overrides ryx.fullpath. It affects the release path alone: in the last row the debug
   // path stays at the built-in location.
   struct Case {
      const char *env;      /* QARSEN_RYX_FULLPATH, or NULL */
      const char *config;
      const char *release;
      const char *debug;
      const char *libdir;
      /* Where the messages of a failed start say the two paths come from. */
      const char *releaseFrom, *debugFrom;
   } cases[] = {
      { NULL, "", "/usr/lib/qarsen-console/bin/qarsen-ryx",
        "/usr/lib/qarsen-console/bin-debug/qarsen-ryx", "/usr/lib/qarsen-console",
        "the library directory /usr/lib/qarsen-console followed by /bin/qarsen-ryx, as no "
        "configuration file has the setting \"libdir\"",
        "the library directory /usr/lib/qarsen-console followed by /bin-debug/qarsen-ryx" },
      { NULL, "libdir = \"/opt/q\"\n", "/opt/q/bin/qarsen-ryx", "/opt/q/bin-debug/qarsen-ryx",
        "/opt/q", "the setting \"libdir\" of @config followed by /bin/qarsen-ryx",
        "the setting \"libdir\" of @config followed by /bin-debug/qarsen-ryx" },
      { NULL, "libdir = \"/opt/q\"\nryx.fullpath = \"/a/ryx\"\nryx.debug.fullpath = \"/a/ryxd\"\n",
        "/a/ryx", "/a/ryxd", "/opt/q", "the setting \"ryx.fullpath\" of @config",
        "the setting \"ryx.debug.fullpath\" of @config" },
      { "/opt/x/ryx", "ryx.fullpath = \"/a/ryx\"\n", "/opt/x/ryx",
        "/usr/lib/qarsen-console/bin-debug/qarsen-ryx", "/usr/lib/qarsen-console",
        "the environment variable QARSEN_RYX_FULLPATH", "as no configuration file has the setting" },
   };
   const std::string config = tmp / "home/.qarsen/config";
   // The configuration's path is known only at run time, so the table writes "@config" and this
   // puts the real path in its place. The 7 is the length of that marker.
   auto said = [&config](std::string text) {
      size_t at = text.find("@config");
      return at == std::string::npos ? text : text.replace(at, 7, config);
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.config);
      if (c.env != NULL) {
         setenv("QARSEN_RYX_FULLPATH", c.env, 1);
      } else {
         // Clears the variable explicitly, so a row without one does not depend on the rows before
         // it.
         unsetenv("QARSEN_RYX_FULLPATH");
      }
      Start(c.config);
      EXPECT_EQ(Get(root + "setup/ryxFilePath/release"), c.release);
      EXPECT_EQ(Get(root + "setup/ryxFilePath/debug"), c.debug);
      EXPECT_EQ(Get(root + "setup/libdirPath"), c.libdir);
      std::string from[2] = { VmhsHostSetup_RyxOrigin(vmhs, FALSE, c.release),
                              VmhsHostSetup_RyxOrigin(vmhs, TRUE, c.debug) };
      // The expected texts are fragments of the origin message, so they are searched for and not
      // compared as a whole.
      EXPECT_NE(from[0].find(said(c.releaseFrom)), std::string::npos) << from[0];
      EXPECT_NE(from[1].find(said(c.debugFrom)), std::string::npos) << from[1];
      /* A path the set-up did not write has no origin of its own. */
      EXPECT_EQ(VmhsHostSetup_RyxOrigin(vmhs, TRUE, "/elsewhere/qarsen-ryx"), "");
      Stop();
   }
   // Read after the loop, as the log file covers all the starts of this test.
   EXPECT_NE(LogText().find("Using QARSEN_RYX_FULLPATH=/opt/x/ryx\n"), std::string::npos);
}

TEST_F(SetupTest, IdentityProductHelpAndPolicyPath)
{
   std::ofstream(tmp / "policy") << "vms = \"/vm/\"\n";
   Start("hostId = \"host-1\"\nsecpolicy.fileName = \"" + tmp / "policy" + "\"\n");
   // The configured id replaces the one derived from the machine, and it also determines the
   // instance's place in the tree.
   EXPECT_EQ(root, HostPath("host-1"));
   EXPECT_STREQ(vmhs->hostId, "host-1");
   EXPECT_EQ(Get(root + "uuid"), "host-1");
   EXPECT_EQ(Get(root + "setup/secpolicyPath"), tmp / "policy");
   EXPECT_FALSE(vmhs->flags & VMHS_FLAG_SELINUX);

   EXPECT_EQ(Get(root + "setup/product/type"), "ktv-server");
   EXPECT_EQ(Get(root + "setup/product/name"), "Qarsen Host Console");
   EXPECT_EQ(Get(root + "setup/product/versionString"), "e.x.p build-22088");
   EXPECT_EQ(Get(root + "setup/product/versionDotted"), "e.x.p");
   EXPECT_EQ(Get(root + "setup/product/buildNum"), "22088");
   EXPECT_EQ(Get(root + "setup/product/uiVersion"), "6");

   int32_t topics = 0;
   ASSERT_EQ(Tarn_GetArraySize(client, (root + "setup/help/url/#").c_str(), &topics), TARN_S_OK);
   EXPECT_EQ(topics, 47);
   /* Every topic with a web page carries its address. */
   char elem[TARN_PATH_SIZE];
   // The walk starts at the array's placeholder, whose next sibling is the first element. Each
   // element found then becomes the starting point for the next step.
   std::string at = root + "setup/help/url/#/";
   int withAddress = 0;
   ASSERT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
   while (Tarn_GetNextSibling(client, at.c_str(), elem) == TARN_S_OK) {
      at = elem;
      int id = atoi(Get(at + "id").c_str());
      char *url = URL_Get(id, FALSE);
      // A topic without a page has an empty address. One topic of the 47 is like that, which gives
      // the 46 counted below.
      EXPECT_EQ(Get(at + "address"), url != NULL ? url : "") << id;
      EXPECT_NE(Get(at + "name"), "");
      withAddress += url != NULL;
      free(url);
   }
   EXPECT_EQ(withAddress, 46);
}

/* Without per-user files: no configuration, product or help; the flags still count. */
TEST_F(SetupTest, DaemonModeUsesDefaultsOnly)
{
   // The file sets both hostId and libdir, so the checks below would show it if either one were
   // read in this mode.
   Start("hostId = \"host-1\"\nlibdir = \"/opt/q\"\n", VMHS_FLAG_DAEMON | VMHS_FLAG_SELINUX);
   // The caller owns this string. With the table reader stubbed out it is the fallback id, the
   // same one the instance has to use.
   char *uuid = UUID_GetHostUUID();
   ASSERT_NE(uuid, nullptr);
   EXPECT_STREQ(vmhs->hostId, uuid);
   EXPECT_EQ(root, HostPath(uuid));
   free(uuid);
   EXPECT_EQ(Get(root + "setup/ryxFilePath/release"), "/usr/lib/qarsen-console/bin/qarsen-ryx");
   EXPECT_EQ(Get(root + "setup/useSELinux"), "1");
   // This result means that the lookup worked and found no value, which is different from an
   // error.
   EXPECT_EQ(Tarn_IsSet(client, (root + "setup/product/type").c_str()), TARN_S_FALSE);
   // Starts at -1 so that the 0 expected below must have been stored by the call.
   int32_t topics = -1;
   EXPECT_EQ(Tarn_GetArraySize(client, (root + "setup/help/url/#").c_str(), &topics), TARN_S_OK);
   EXPECT_EQ(topics, 0);
}

TEST_F(SetupTest, DiskLibraryOptionsAndPolicyWords)
{
   Start("disklib.sparse.gtWritePolicy = \"DELAYTOGT\"\n"
         "disklib.sparse.rgtWritePolicy = \"sometimes\"\n"
         "disklib.sparse.bigJobGTWritePolicy = \"periodic\"\n"
         "diskLib.maxUnsyncedWrites = \"7\"\n"
         "disk.locking = \"FALSE\"\n"
         "diskLib.tmpShrinkDefragExtension = \".shrink\"\n"
         "diskLib.vmhsDefaultSimpleAioMgr = \"Fast\"\n");
   const DiskLibMiscOptions &o = diskLibMiscOptions;
   // The policy words become numbers: DELAYTOGT gives 2 and periodic gives 4. The unknown word
   // "sometimes" gives 0, the value of noDelay, and leaves the warning checked at the end.
   EXPECT_EQ(o.gtWritePolicy, 2);
   EXPECT_EQ(o.rgtWritePolicy, 0);
   EXPECT_EQ(o.bigJobGTWritePolicy, 4);
   EXPECT_EQ(o.bigJobRGTWritePolicy, 1);   /* absent: unchanged */
   EXPECT_EQ(o.maxUnsyncedWrites, 7);
   EXPECT_FALSE(o.diskLocking);
   // No setting names this option, so the built-in value has to survive the load.
   EXPECT_EQ(o.flatAllocWriteSize, 128u);
   EXPECT_STREQ(o.tmpShrinkDefragExtension, ".shrink");
   // The setting's name differs from the field it fills. Its unbuffered counterpart is not
   // configured and keeps the built-in "Unbuf".
   EXPECT_STREQ(o.defaultSimpleAioMgr, "Fast");
   EXPECT_STREQ(o.defaultUnbufAioMgr, "Unbuf");
   EXPECT_NE(LogText().find("RYX Config: RGT metadata write policy 'sometimes' unknown, "
                            "assume 'noDelay'\n"),
             std::string::npos);
}

/* SELinux asked for by the host configuration: set up, and without its policy file no start. */
TEST_F(SetupTest, SELinuxFromTheConfigurationNeedsItsPolicy)
{
   // The start is expected to fail, so the test calls VMHS_Init itself instead of Start. It keeps
   // the database, poll and client in the fixture's members, where TearDown finds them.
   std::ofstream(tmp / "home/.qarsen/config") << "hostId = \"host-1\"\nuseSELinux = \"TRUE\"\n";
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   poll = TarnPollPlain_Create();
   ASSERT_EQ(Tarn_AllocCtx(db, &client), TARN_S_OK);
   char *errText = NULL;
   EXPECT_EQ(VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &vmhs, &errText),
             TARN_E_MESSAGE);
   EXPECT_EQ(vmhs, nullptr);
   ASSERT_NE(errText, nullptr);
   EXPECT_NE(std::string(errText).find("we need a security file on SELinux"), std::string::npos);
   free(errText);
   // The set-up had already written its values when the start failed, so the client can still read
   // them from the database.
   EXPECT_EQ(Get(HostPath("host-1") + "setup/useSELinux"), "1");
}

TEST_F(SetupTest, UnreadableConfigurationFailsTheStartWithItsText)
{
   // The second line has no "=", and the error text has to name that line.
   std::ofstream(tmp / "home/.qarsen/config") << "hostId = \"a\"\nnot an assignment\n";
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   poll = TarnPollPlain_Create();
   char *errText = NULL;
   EXPECT_EQ(VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &vmhs, &errText),
             TARN_E_MESSAGE);
   EXPECT_EQ(vmhs, nullptr);
   ASSERT_NE(errText, nullptr);
   EXPECT_NE(std::string(errText).find("line 2"), std::string::npos) << errText;
   free(errText);
}

}  // namespace
