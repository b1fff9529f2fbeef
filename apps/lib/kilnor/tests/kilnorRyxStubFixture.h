/*
 * A VM handle of the started library (kilnorVMFixture.h) bound to a
 * subtree of its own, which a test answers as the host would, and the
 * stand-in VM process (lib/vmhostsvcs/tests/peers/ryxStub) for it: started
 * by a local launch or by the test, its run link in a temporary run
 * directory, its configured replies in "replies" and what it received
 * read back from its record file.  Also the python3 struct check that
 * message bodies are compared with.
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORRYXSTUBFIXTURE_H
#define QARSEN_KILNOR_TESTS_KILNORRYXSTUBFIXTURE_H

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "kilnor/kilnorVMPower.h"
#include "kilnorVMFixture.h"
#include "user/hostinfo.h"

namespace kilnortest {

/* The stand-in beside this test binary's build tree. */
inline std::string
RyxStubPath()
{
   if (getenv("QARSEN_TEST_BINDIR") != nullptr) {
      return peers::BinDir() + "/lib/vmhostsvcs/tests/peers/ryxStub";
   }
   char exe[4096];
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   std::string self = n > 0 ? std::string(exe, (size_t)n) : std::string(".");
   for (int i = 0; i < 4; i++) {   /* <build>/apps/lib/kilnor/kilnor_tests */
      self = self.substr(0, self.rfind('/'));
   }
   return self + "/lib/vmhostsvcs/tests/peers/ryxStub";
}

inline bool
WaitFor(const std::function<bool()> &cond, int ms = 20000)
{
   for (int64_t end = peers::NowMs() + ms; peers::NowMs() < end; usleep(5000)) {
      if (cond()) {
         return true;
      }
   }
   return cond();
}

/* Lower-case hex of n bytes, as the stand-in records bodies. */
inline std::string
Hex(const uint8_t *p, size_t n)
{
   std::string out;
   char b[3];
   for (size_t i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", p[i]);
      out += b;
   }
   return out;
}

/* What python3's struct makes of a script's expression (hex of the bytes). */
inline std::string
PythonHex(const std::string &expr)
{
   std::string cmd = "python3 -c 'import struct,sys; sys.stdout.write((" + expr + ").hex())'";
   std::string out;
   FILE *p = popen(cmd.c_str(), "r");
   char buf[4096];
   size_t n;
   while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   if (p != nullptr) {
      pclose(p);
   }
   return out;
}

/* The lines of a stand-in's record file (none when it is not there yet). */
inline std::vector<std::string>
ReadLines(const std::string &file)
{
   std::vector<std::string> out;
   std::ifstream f(file);
   for (std::string line; std::getline(f, line);) {
      out.push_back(line);
   }
   return out;
}

/* The command entry (with its op set) below vmPath's "cmd/", "" when none. */
inline std::string
CommandEntryBelow(TarnCtx *ctx, const std::string &vmPath)
{
   char at[TARN_PATH_SIZE] = "";
   char next[TARN_PATH_SIZE] = "";
   std::string cmd = vmPath + "cmd/";
   for (TarnRet r = Tarn_GetFirstChild(ctx, cmd.c_str(), at); r == 0 && at[0] != '\0';
        r = Tarn_GetNextSibling(ctx, at, next), memcpy(at, next, sizeof at)) {
      std::string e = at;
      if (e.back() != '/') {
         e += '/';
      }
      if (Tarn_IsSet(ctx, (e + "op").c_str()) == 0) {
         return e;
      }
   }
   return "";
}

/*
 * Starts the stand-in program for cfg as the host's launch would and waits
 * for its socket link.  record, when given, is its record file; extraEnv
 * ("NAME=value") is set for it alone.  *outPid is set whenever it forked.
 */
inline bool
StartRyxStub(const std::string &program, const std::string &cfg, pid_t *outPid,
             const std::string &record = "", const std::string &extraEnv = "")
{
   pid_t pid = fork();
   if (pid < 0) {
      return false;
   }
   if (pid == 0) {
      if (!record.empty()) {
         setenv("QARSEN_RYXSTUB_CTLRECORD", record.c_str(), 1);
      }
      if (!extraEnv.empty()) {
         putenv(strdup(extraEnv.c_str()));
      }
      execl(program.c_str(), program.c_str(), "-q", "-x", cfg.c_str(), (char *)nullptr);
      _exit(127);
   }
   *outPid = pid;
   char *link = QsnAuthdHashCfg(cfg.c_str());
   if (link == nullptr) {
      return false;
   }
   std::string l = link;
   free(link);
   return WaitFor([&] { return access((l + "/testAutomation-fd").c_str(), F_OK) == 0; });
}

struct RyxStubFixture : VMFixture {
   std::string cfg;              /* the VM's configuration, opened as vm */
   std::string vmPath;           /* the subtree of the VM opened last */
   std::string runDir, record, replies;
   KilnorHandle vm = 0;
   KilnorVM *vmRecord = nullptr;
   std::vector<pid_t> ownStubs;   /* started here rather than by a launch */

   void SetUp() override
   {
      VMFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      runDir = tmp / "run";
      record = tmp / "ctl.record";
      replies = tmp / "replies";
      ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "bin").c_str(), 0700), 0);
      ASSERT_EQ(symlink(RyxStubPath().c_str(), (tmp / "bin/qarsen").c_str()), 0);
      Cnx_SetRunDir(runDir.c_str());
      setenv("QARSEN_RYXSTUB_RUNDIR", runDir.c_str(), 1);
      setenv("QARSEN_RYXSTUB_CTLRECORD", record.c_str(), 1);
      setenv("QARSEN_RYXSTUB_REPLIES", replies.c_str(), 1);
      setenv("QARSEN_BINDIR", (tmp / "bin/").c_str(), 1);
      unsetenv("QARSEN_RYXSTUB_CTL");
      std::ofstream(replies) << "";
      cfg = Cfg();
      vm = OpenVM(cfg, &vmRecord);
      ASSERT_NE(vm, 0);
   }

   virtual uint32_t OpenOptions() const
   {
      return KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_ANY_VERSION;
   }

   void TearDown() override
   {
      for (pid_t pid : StubPids()) {
         kill(pid, SIGKILL);
      }
      for (pid_t pid : ownStubs) {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      }
      if (vm != 0) {
         Kilnor_ReleaseHandle(vm);
      }
      VMFixture::TearDown();
      for (const char *v : { "QARSEN_RYXSTUB_RUNDIR", "QARSEN_RYXSTUB_CTLRECORD",
                             "QARSEN_RYXSTUB_REPLIES", "QARSEN_BINDIR", "QARSEN_RYXSTUB_CTL" }) {
         unsetenv(v);
      }
   }

   /* A VM of path bound to a subtree of its own, which the test answers as the host would. */
   KilnorHandle OpenVM(const std::string &path, KilnorVM **outRecord)
   {
      static int counter = 0;   /* VM paths stay distinct across tests */
      vmPath = "/vm/#kstub" + std::to_string(++counter) + "/";
      SetTree({ { vmPath + "ryx/execState/val", "poweredOff" } });
      Opened o = Open(path.c_str(), OpenOptions(), nullptr, vmPath.c_str());
      EXPECT_EQ(o.err, KILNOR_OK);
      EXPECT_NE(KilnorHandle_Find(o.vm, KILNOR_HANDLETYPE_VM, (void **)outRecord), nullptr);
      return o.vm;
   }

   static KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      return job;
   }

   /* The job's error; it must name the VM.  The job is released. */
   KilnorError Result(KilnorHandle job)
   {
      if (!WaitJob(job)) {
         ADD_FAILURE() << "job not finished in " << kWaitMs << " ms";
         Kilnor_ReleaseHandle(job);
         return -1;
      }
      KilnorError code = KilnorJob_Wait(job);
      KilnorHandle about = 0;
      EXPECT_EQ(Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HANDLE, &about, 0), KILNOR_OK);
      EXPECT_EQ(about, vm);
      Kilnor_ReleaseHandle(about);
      Kilnor_ReleaseHandle(job);
      return code;
   }

   /* The stand-in. */

   std::vector<std::string> Lines() const
   {
      return ReadLines(record);
   }

   bool Recorded(const std::string &line)
   {
      return WaitFor([&] {
         std::vector<std::string> l = Lines();
         return std::find(l.begin(), l.end(), line) != l.end();
      });
   }

   std::vector<pid_t> StubPids()
   {
      std::vector<pid_t> pids;
      for (const std::string &l : Lines()) {
         if (l.compare(0, 12, "started pid=") == 0) {
            pids.push_back(atoi(l.c_str() + 12));
         }
      }
      return pids;
   }

   uint32_t State()
   {
      int32_t s = -1;
      EXPECT_EQ(Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_STATE, &s, 0), KILNOR_OK);
      return (uint32_t)s;
   }

   /* Starts the stand-in for cfg as the host's launch would and waits for its socket. */
   /* Waits for the stand-ins started here to end (they do after a power-off). */
   void ReapOwnStubs()
   {
      for (pid_t pid : ownStubs) {
         waitpid(pid, nullptr, 0);
      }
      ownStubs.clear();
   }

   void StartStub()
   {
      pid_t pid = 0;
      bool up = StartRyxStub(tmp / "bin/qarsen", cfg, &pid);
      if (pid > 0) {
         ownStubs.push_back(pid);
      }
      ASSERT_TRUE(up);
   }

   /* Powers on through a local launch of the stand-in; the VM then has its control socket. */
   void LaunchLocal()
   {
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_LOCAL, 0, job), KILNOR_OK);
      ASSERT_EQ(Result(job), KILNOR_OK);
      ASSERT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_ON) != 0; }));
      ASSERT_NE(vmRecord->controlSocket, nullptr);
   }

   /* The power-on command entry below the VM's "cmd/", "" when none. */
   std::string CommandEntry()
   {
      TarnCtx *ctx = NewCtx();
      std::string out = CommandEntryBelow(ctx, vmPath);
      Tarn_FreeCtx(ctx);
      return out;
   }
};

}  // namespace kilnortest

#endif
