/*
 * VM process launch against the stand-in VM process (tests/peers/ryxStub,
 * found through QARSEN_RYX_FULLPATH): argument vector and start string,
 * the connection as a Tarn pipe, the failures that must leave no child
 * behind, the daemon socket directory and the SELinux form.
 */
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "misc/util.h"
#include "tarn/tarnCnx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/msg.h"
#include "vmhostsvcs/tests/launchLineFuzzBody.h"
#include "vmhsTestUtil.h"

namespace {

// A path already set in the environment wins, and an empty one counts as unset. The fallback is
// also stored in the environment, so code that reads the variable later finds the same program.
std::string
RyxPath()
{
   const char *p = getenv("QARSEN_RYX_FULLPATH");
   if (p == nullptr || *p == '\0') {
      setenv("QARSEN_RYX_FULLPATH", VMHS_RYXSTUB_PATH, 1);
      p = VMHS_RYXSTUB_PATH;
   }
   return p;
}

std::string
TakeStr(char *s)
{
   // Takes ownership of s. A null becomes "<null>", so a comparison fails with readable text
   // instead of building a string from a null pointer.
   std::string r = s != nullptr ? s : "<null>";
   free(s);
   return r;
}

/* What the stand-in wrote with --record=FILE. */
struct Record {
   std::vector<std::string> args;
   std::map<std::string, std::string> env;
   pid_t pid = -1;
};

Record
ReadRecord(const std::string &file)
{
   // A file that was never written gives an empty record with pid -1, which the callers' checks on
   // pid or argument count then catch.
   Record r;
   std::ifstream f(file);
   std::string line;
   while (std::getline(f, line)) {
      if (line.compare(0, 4, "arg ") == 0) {
         r.args.push_back(line.substr(4));
      } else if (line.compare(0, 4, "env ") == 0) {
         size_t eq = line.find('=');
         // For "env HOME=/x" the equals sign is at 8, so the name is the 4 characters from 4 and
         // the value starts at 9. Only the first equals sign splits, so a value may contain more
         // of them.
         r.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
      } else if (line.compare(0, 4, "pid ") == 0) {
         r.pid = atoi(line.c_str() + 4);
      }
   }
   return r;
}

/* True when this process has no child left, reaped or running. */
bool
NoChildren()
{
   // waitpid returns 0 for a child still running and a pid for one that ended unreaped, so both
   // give false; only ECHILD proves that there is none.
   return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

/* True once pid has ended: reaped here, or already by the launcher's own waiter. */
bool
ReapWithin(pid_t pid, int ms)
{
   for (int64_t end = peers::NowMs() + ms; peers::NowMs() < end; usleep(10000)) {
      // The call does not block, so the loop looks about every 10 ms until the time is up. ECHILD
      // counts as success because the launcher's waiter may have collected the child first.
      pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
         return true;
      }
   }
   return false;
}

/* The stand-in ends once its peer leaves; killed when it does not, so no later test sees it. */
bool
EndsWithin(pid_t pid, int ms)
{
   if (ReapWithin(pid, ms)) {
      return true;
   }
   // The blocking wait after the kill reaps the process, which keeps it out of a later NoChildren
   // check. The result is still false, so the test that left it running fails.
   kill(pid, SIGKILL);
   waitpid(pid, nullptr, 0);
   return false;
}

double
CpuSeconds()
{
   struct rusage ru;
   getrusage(RUSAGE_SELF, &ru);
   return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
          (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The callback takes no argument, so the count has to be a global; a test resets it before use.
int idleCalls;
void CountIdle() { idleCalls++; }

/*
 * An instance with the user's preferences (a launch limit that a loaded
 * machine meets: the silent peer's case sets a short one) and, in daemon
 * mode (the default here), the temporary directory in a fresh root.
 */
struct LaunchTest : vmhstest::VmhsFixture {
   peers::TempDir tmp;
   std::string savedHome, savedTmp;
   // Resolved while the fixture is constructed, so the environment variable is set before SetUp
   // starts an instance.
   std::string program = RyxPath();

   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON; }

   void SetUp() override
   {
      savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
      savedTmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
      ASSERT_EQ(mkdir((tmp / "tmp").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "home/.qarsen").c_str(), 0700), 0);
      // The file and HOME both have to be in place before Preference_Init below, so that the
      // user's preferences come from the temporary home.
      std::ofstream(tmp / "home/.qarsen/preferences") << "vmhs.launchTimeout = 20\n";
      setenv("HOME", (tmp / "home").c_str(), 1);
      /* The user's directory is made once per process: only daemon mode follows TMPDIR here. */
      if ((Flags() & VMHS_FLAG_DAEMON) != 0) {
         setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
      }
      // Pointing the host defaults at a file that does not exist keeps the machine's own settings
      // out of the tests.
      Preference_SetHostDefaultsFile((tmp / "absent").c_str());
      CommonState_Init();
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      std::ofstream(Cfg()) << "config.version = \"8\"\n";
      // The base fixture comes last, so it runs with the home, preferences and configuration file
      // already prepared; TearDown takes things down in the opposite order.
      VmhsFixture::SetUp();
   }

   void TearDown() override
   {
      VmhsFixture::TearDown();
      Preference_Exit();
      Msg_Reset(FALSE);
      Msg_Exit();
      CommonState_Exit();
      Preference_SetHostDefaultsFile(NULL);
      setenv("HOME", savedHome.c_str(), 1);
      // SetUp stores an unset TMPDIR as an empty string, so empty means that the variable has to
      // be removed again.
      if (savedTmp.empty()) {
         unsetenv("TMPDIR");
      } else {
         setenv("TMPDIR", savedTmp.c_str(), 1);
      }
   }

   std::string Cfg() { return tmp / "a.ryx"; }

   std::string Key()
   {
      // The key ties a launch together: it names the socket, is passed as vm= in the start string
      // and selects the VM's node below /vm/.
      return TakeStr(TarnVmCfg_HashConfigFile(Cfg().c_str(), vmhs->hostId));
   }

   TarnRet Launch(const std::vector<std::string> &extra, ITarnPipe **pipe, Bool selinux = FALSE,
                  Bool topBit = FALSE, const std::string &prog = "")
   {
      std::vector<char *> args;
      for (const auto &a : extra) {
         // The pointers refer to the strings in extra, which outlive the call; the null added
         // after the loop ends the vector as in argv.
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      return VMHSVMExecRYX(vmhs, (prog.empty() ? program : prog).c_str(), args.data(),
                           Cfg().c_str(), selinux, topBit, pipe);
   }
};

struct LaunchUserTest : LaunchTest {
   // Without daemon mode SetUp leaves TMPDIR alone, and the socket is expected below
   // Util_GetSafeTmpDir instead of the daemon directory.
   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER; }
};

TEST_F(LaunchUserTest, StartsWithVectorAndServesTheVmTree)
{
   std::string rec = tmp / "rec";
   ITarnPipe *pipe = nullptr;
   ASSERT_EQ(Launch({ "--record=" + rec, "x y" }, &pipe), TARN_S_OK);
   ASSERT_NE(pipe, nullptr);

   std::string key = Key();
   std::string sock = TakeStr(Util_GetSafeTmpDir(TRUE)) + "/ryx" + key;
   Record r = ReadRecord(rec);
   // The caller's arguments come right after the program, then the launcher's own, with the
   // configuration path last. "x y" must arrive as one argument, which shows that no shell splits
   // the line.
   std::vector<std::string> want = { program, "--record=" + rec, "x y", "-G", "-@",
                                     "pipe=" + sock + ";vm=" + key, Cfg() };
   EXPECT_EQ(r.args, want);
   ASSERT_GT(r.pid, 0);

   char cnx[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, cnx), TARN_S_OK);
   // The test gives up its own reference once the connection has been added; the subscription
   // below still works over the pipe.
   pipe->Release(pipe);
   std::string ryx = "/vm/#" + key + "/ryx/";
   ASSERT_EQ(TarnCnx_Subscribe(db, cnx, ryx.c_str(), ryx.c_str()), TARN_S_OK);
   EXPECT_EQ(Get(ryx + "execState/val"), "poweredOn");

   EXPECT_EQ(Tarn_RemoveConnection(db, cnx), TARN_S_OK);
   EXPECT_TRUE(EndsWithin(r.pid, 10000)) << "the stand-in ends when its peer leaves";
}

/* Each of these ends without a pipe and without a child left behind. */
TEST_F(LaunchTest, FailuresLeaveNoChild)
{
   // A Unix socket path on Linux holds at most 107 characters plus the terminator. The 100 letters
   // and the daemon directory's name pass that on their own, whatever the length of the temporary
   // path.
   std::string longDir = tmp / "tmp/" + std::string(100, 'd');
   ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
   struct Case {
      const char *name;
      std::vector<std::string> extra;
      std::string prog;
      std::string tmpDir;
      TarnRet want;
      bool cfgGone = false;
   } cases[] = {
      { "missing program", {}, tmp / "no-such-ryx", "", TARN_E_LAUNCH_PEER_FAILED },
      { "early exit", { "--exit" }, "", "", TARN_E_LAUNCH_PEER_FAILED },
      { "socket path too long", {}, "", longDir, TARN_E_CANNOT_CONNECT_TO_PEER },
      { "silent peer hits the limit", { "--never-listen" }, "", "", TARN_E_CANNOT_CONNECT_TO_PEER },
      // The VM program ends at once without its configuration; so does the stand-in.
      { "configuration gone", {}, "", "", TARN_E_LAUNCH_PEER_FAILED, true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      if (c.cfgGone) {
         // No later step writes the file again, so this case has to stay the last in the table.
         ASSERT_EQ(unlink(Cfg().c_str()), 0);
      }
      // Set for every case, so the overlong directory of one does not carry over to the next.
      setenv("TMPDIR", c.tmpDir.empty() ? (tmp / "tmp").c_str() : c.tmpDir.c_str(), 1);
      // Only the silent peer waits for the limit; the others end by their
      // own event, however long a loaded machine takes to start the program.
      Preference_SetLong(c.extra == std::vector<std::string>{ "--never-listen" } ? 1 : 20,
                         "vmhs.launchTimeout");
      // The pointer starts out non-null, so the check below proves that a failed launch clears it.
      ITarnPipe *pipe = reinterpret_cast<ITarnPipe *>(1);
      int64_t t0 = peers::NowMs();
      EXPECT_EQ(Launch(c.extra, &pipe, FALSE, FALSE, c.prog), c.want);
      EXPECT_EQ(pipe, nullptr);
      // The bound leaves room for the silent peer's limit of 1, but catches another case that
      // waits out its limit of 20 instead of ending by its own event.
      EXPECT_LT(peers::NowMs() - t0, 8000);
      EXPECT_TRUE(NoChildren());
   }
}

TEST_F(LaunchTest, LatePeerIsReachedWithoutSpinning)
{
   std::string rec = tmp / "rec";
   idleCalls = 0;
   VMHS_SetIdleCallback(vmhs, CountIdle);
   Preference_SetLong(20, "vmhs.launchTimeout");
   ITarnPipe *pipe = nullptr;
   int64_t t0 = peers::NowMs();
   double cpu0 = CpuSeconds();
   ASSERT_EQ(Launch({ "--record=" + rec, "--listen-after=1200" }, &pipe, FALSE, TRUE), TARN_S_OK);
   double cpu = CpuSeconds() - cpu0;
   int64_t wall = peers::NowMs() - t0;
   EXPECT_GE(wall, 1200);
   // At 1200 ms of wall time this allows 0.3 s of CPU time, while a loop that retried without
   // sleeping would use nearly all of it.
   EXPECT_LT(cpu, 0.25 * wall / 1000.0) << "cpu " << cpu << " s in " << wall << " ms";
   EXPECT_GT(idleCalls, 0);

   Record r = ReadRecord(rec);
   // The indexes below count back from the end in unsigned arithmetic, so a shorter vector would
   // wrap around.
   ASSERT_GE(r.args.size(), 3u);
   EXPECT_EQ(r.args[r.args.size() - 3], "-@") << "no -G with the top management bit";
   std::string sock = tmp / "tmp/vmhsdaemon-" + std::to_string(geteuid()) + "/ryx" + Key();
   EXPECT_EQ(r.args[r.args.size() - 2], "pipe=" + sock + ";vm=" + Key());
   struct passwd *pw = getpwuid(getuid());
   ASSERT_NE(pw, nullptr);
   EXPECT_EQ(r.env["USER"], pw->pw_name);
   // SetUp pointed HOME at the temporary directory, so the account's directory here cannot simply
   // have been inherited from the test.
   EXPECT_EQ(r.env["HOME"], pw->pw_dir) << "the daemon child gets the user's own home";
   EXPECT_EQ(r.env["SHELL"], pw->pw_shell);

   pipe->Release(pipe);
   EXPECT_TRUE(EndsWithin(r.pid, 10000));
}

TEST_F(LaunchTest, DaemonDirSkipsWhatIsNotPrivate)
{
   // The expected names are this base, followed by the base with -0, -1 and so on for each
   // candidate passed over.
   std::string base = tmp / "tmp/vmhsdaemon-" + std::to_string(geteuid());
   std::string other = tmp / "tmp/target";
   struct Case {
      const char *name;
      std::function<void()> make;
      std::string want;
   } cases[] = {
      { "created", [] {}, base },
      { "existing private", [&] { mkdir(base.c_str(), 0700); }, base },
      { "set-group-id ignored", [&] { mkdir(base.c_str(), 0700); chmod(base.c_str(), 02700); }, base },
      { "mode 0755", [&] { mkdir(base.c_str(), 0755); chmod(base.c_str(), 0755); }, base + "-0" },
      { "sticky", [&] { mkdir(base.c_str(), 0700); chmod(base.c_str(), 01700); }, base + "-0" },
      { "link", [&] { mkdir(other.c_str(), 0700); EXPECT_EQ(symlink(other.c_str(), base.c_str()), 0); }, base + "-0" },
      { "other owner then 0755", [&] {
           // Two candidates in a row are unusable, so the third name is expected. Only root can
           // give a directory away; otherwise mode 0750 stands in as the reason to skip the first.
           mkdir(base.c_str(), 0700);
           if (geteuid() == 0) {
              EXPECT_EQ(chown(base.c_str(), 4242, 4242), 0);
           } else {
              chmod(base.c_str(), 0750);
           }
           mkdir((base + "-0").c_str(), 0755);
           chmod((base + "-0").c_str(), 0755);
        }, base + "-1" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The star stands outside the quotes so that the shell expands it; each case then starts
      // from an empty directory.
      std::string clean = "rm -rf '" + tmp.path + "/tmp/'*";
      ASSERT_EQ(system(clean.c_str()), 0);
      c.make();
      EXPECT_EQ(TakeStr(GetSafeTmpDirDaemon()), c.want);
      struct stat st;
      // lstat does not follow links, so a symbolic link under the expected name would show its own
      // mode and fail the check below.
      ASSERT_EQ(lstat(c.want.c_str(), &st), 0);
      // The mask drops the set-group-id bit, which one of the cases leaves on an accepted
      // directory.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
   }

   /* All 101 names taken: none. */
   ASSERT_EQ(system(("rm -rf '" + tmp.path + "/tmp/'*").c_str()), 0);
   mkdir(base.c_str(), 0755);
   chmod(base.c_str(), 0755);
   // The base name and the suffixes 0 to 99 make the 101 names, all of them existing with mode
   // 0755.
   for (int i = 0; i < 100; i++) {
      std::string d = base + "-" + std::to_string(i);
      mkdir(d.c_str(), 0755);
      chmod(d.c_str(), 0755);
   }
   EXPECT_EQ(GetSafeTmpDirDaemon(), nullptr);
}

const char *fakeContext;

int
FakeGetCon(char **context)
{
   // A null fakeContext plays a system that cannot tell the context, reported through errno and
   // -1.
   if (fakeContext == nullptr) {
      errno = EINVAL;
      return -1;
   }
   *context = strdup(fakeContext);
   return 0;
}

TEST_F(LaunchTest, SelinuxExecutesTheConfigurationOnlyForTheProgram)
{
   // The replacement outlasts this test unless it is put back at the end. The checks in between
   // are all EXPECT, so none of them returns before that line.
   VMHSGetConFn old = VMHSLaunch_SetGetConFn(FakeGetCon);
   std::string rec = tmp / "rec";
   ITarnPipe *pipe = nullptr;
   Preference_SetLong(20, "vmhs.launchTimeout");   // each launch ends by its program's exit

   /* The file must name the configured program in its first line. */
   std::ofstream(Cfg()) << "#!/bin/sh\n";
   // In this form the configuration file itself is executed, so it needs the execute bit, which
   // stays set when the file is rewritten below.
   chmod(Cfg().c_str(), 0755);
   fakeContext = "staff_u:staff_r:staff_t:s0";
   EXPECT_EQ(Launch({ "--record=" + rec, "--exit" }, &pipe, TRUE), TARN_E_LAUNCH_PEER_FAILED);
   EXPECT_TRUE(NoChildren());
   // A launch that ran and exited early returns the same code, so only the absent record shows
   // that the program was never started.
   EXPECT_NE(access(rec.c_str(), F_OK), 0) << "nothing was run";

   std::ofstream(Cfg()) << "#! " << program << "\nconfig.version = \"8\"\n";
   fakeContext = nullptr;
   EXPECT_EQ(Launch({ "--record=" + rec, "--exit" }, &pipe, TRUE), TARN_E_LAUNCH_PEER_FAILED)
      << "no SELinux context";
   EXPECT_NE(access(rec.c_str(), F_OK), 0);

   fakeContext = "staff_u:staff_r:staff_t:s0";
   // This time the program runs and ends because of --exit, so the error is the same as before but
   // a record is written.
   EXPECT_EQ(Launch({ "--record=" + rec, "--exit" }, &pipe, TRUE), TARN_E_LAUNCH_PEER_FAILED);
   EXPECT_TRUE(NoChildren());
   std::string sock = tmp / "tmp/vmhsdaemon-" + std::to_string(geteuid()) + "/ryx" + Key();
   /* The interpreter gets the file as its first argument; no program path in the vector. */
   std::vector<std::string> want = { program, Cfg(), "--record=" + rec, "--exit", "-G", "-@",
                                     "pipe=" + sock + ";vm=" + Key() +
                                     ";user=s0;useSELinux=true" };
   EXPECT_EQ(ReadRecord(rec).args, want);
   VMHSLaunch_SetGetConFn(old);
}

/* Seeded mutations of a configuration file's first line through the fuzz body. */
TEST(LaunchLineFuzz, OnlyTheProgramsOwnLineIsAccepted)
{
   peers::TempDir dir;
   std::string path = dir / "vm.ryx";
   std::ofstream(path) << "#!" LAUNCHLINE_FUZZ_PROGRAM "\n";
   // The unmodified line has to be accepted first; otherwise a check that refused everything could
   // go unnoticed.
   EXPECT_TRUE(VMHS_CfgStartsProgram(path.c_str(), LAUNCHLINE_FUZZ_PROGRAM));
   // The explicit length of 9 keeps the final zero byte in the set, where a plain C string would
   // end before it.
   peers::Mutator m = {0x9E3779B97F4A7C15ULL, 2, std::string("#! \t\r\n/x\0", 9)};
   peers::RunSeededMutations(LaunchLineFuzzSeeds(), 60, m, [&](const std::string &in) {
      LaunchLineFuzzOne(path, (const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
